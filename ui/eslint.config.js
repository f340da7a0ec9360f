// Lint rules of the pages: the recommended JavaScript rules and React's rules
// of hooks (with the dependencies of every effect and callback) over everything the pages, their tests and their tools hold.
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';

// The raw native call is for src/platform alone.
const RAW_CALL = {
  group: ['**/platform/index.js', '**/platform'],
  importNames: ['invoke'],
  message: 'Call a named function of src/platform instead of a command by its name.',
};

// One no-restricted-imports entry per folder; a later entry replaces an
// earlier one for the files both match, so each holds the raw-call rule too.
function folderRules(folders) {
  return folders.map(({ files, ignores, forbidden }) => ({
    files,
    ...(ignores ? { ignores } : {}),
    rules: { 'no-restricted-imports': ['error', { patterns: [RAW_CALL, ...forbidden] }] },
  }));
}

export default [
  { ignores: ['dist*/**', 'node_modules/**', 'public/**', 'tests/**/dist*/**'] },
  js.configs.recommended,
  {
    files: ['**/*.{js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
      globals: { ...globals.browser },
    },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // Components are used in JSX, which this rule does not see.
      'no-unused-vars': ['error', { argsIgnorePattern: '^[A-Z_]', varsIgnorePattern: '^[A-Z_]', caughtErrors: 'none' }],
    },
  },
  // Components and hooks reach the native side through the named functions
  // of src/platform, never by a command's name; and the pages' folders import
  // downwards only: main/ and dialogs/ over runs/ and signin/, all of them
  // over controls/ (the shared controls), protocol/ and platform/.
  ...folderRules([
    { files: ['src/**'], ignores: ['src/platform/**'], forbidden: [] },
    {
      files: ['src/runs/**', 'src/signin/**'],
      forbidden: [
        {
          group: ['**/dialogs/**', '**/main/**'],
          message: 'runs/ and signin/ import controls/, not the dialogs or the main window.',
        },
      ],
    },
    {
      files: ['src/dialogs/**'],
      forbidden: [{ group: ['**/main/**'], message: 'Dialogs import controls/, not the main window.' }],
    },
    {
      files: ['src/controls/**'],
      forbidden: [
        {
          group: ['**/dialogs/**', '**/main/**', '**/runs/**', '**/signin/**'],
          message: 'The shared controls import nothing of the pages that use them.',
        },
      ],
    },
  ]),
  {
    // Tests, benchmarks, the build's configuration and tools run in Node as
    // well as in the browser.
    files: ['tests/**', 'bench/**', 'tools/**', 'config/**', '*.config.js', 'src/**/*.test.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
];

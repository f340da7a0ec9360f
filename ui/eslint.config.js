// Lint rules of the pages: the recommended JavaScript rules and React's rules
// of hooks (with the dependencies of every effect and callback) over everything the pages, their tests and their tools hold.
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';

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
  {
    // Components and hooks reach the native side through the named functions
    // of src/platform, never by a command's name.
    files: ['src/**'],
    ignores: ['src/platform/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/platform/index.js', '**/platform'],
              importNames: ['invoke'],
              message: 'Call a named function of src/platform instead of a command by its name.',
            },
          ],
        },
      ],
    },
  },
  {
    // Tests, benchmarks, the build's configuration and tools run in Node as
    // well as in the browser.
    files: ['tests/**', 'bench/**', 'tools/**', 'config/**', '*.config.js', 'src/**/*.test.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
];

// Lint rules of the shell's page API (desktop/platform/linux/gtk/page_api.js),
// injected into every page as a classic script: the recommended rules. Run
// from the repository's top folder (`npm run lint` does).
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    files: ['desktop/platform/linux/gtk/page_api.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals: { ...globals.browser } },
  },
];

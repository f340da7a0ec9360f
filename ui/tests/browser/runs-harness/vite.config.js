// Builds the run-dialog test page with the pages' own plugins and policy.
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { resolve } from 'node:path';

const ui = resolve(import.meta.dirname, '../../..');

export default defineConfig({
  root: import.meta.dirname,
  publicDir: resolve(ui, 'public'),
  plugins: [react(), tailwindcss()],
  base: '/',
  build: { outDir: resolve(ui, 'dist-runs-harness'), emptyOutDir: true, assetsInlineLimit: 0 },
});

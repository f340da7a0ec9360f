// Builds the run-dialog test page and serves it from loopback as the pages
// are served, with the pages' content-security policy.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildSettings, contentSecurityPolicy } from '../../../config/settings.js';
import { serve } from './global-setup.js';

const UI = join(import.meta.dirname, '../../..');
const OUT = join(UI, 'dist-runs-harness');

export default async function setup(project) {
  execFileSync(
    'npx',
    [
      'vite',
      'build',
      '--config',
      'tests/browser/runs-harness/vite.config.js',
      '--mode',
      'development',
      '--logLevel',
      'warn',
    ],
    { cwd: UI, stdio: 'inherit', env: { ...process.env, NODE_ENV: 'development' } },
  );
  writeFileSync(join(OUT, '.content-security-policy'), contentSecurityPolicy(buildSettings({})) + '\n');
  const server = await serve(OUT);
  project.provide('qmRunsHarnessUrl', `http://127.0.0.1:${server.address().port}`);
  return () => server.close();
}

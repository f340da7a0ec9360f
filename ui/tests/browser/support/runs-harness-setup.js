// Builds the run-dialog test page and serves it from loopback with the
// pages' content-security policy.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { buildSettings, contentSecurityPolicy } from '../../../config/settings.js';

const UI = join(import.meta.dirname, '../../..');
const OUT = join(UI, 'dist-runs-harness');
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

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
  const csp = contentSecurityPolicy(buildSettings({}));
  const server = createServer((req, res) => {
    let path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (path === '/') path = '/index.html';
    const file = join(OUT, path);
    let ok = file.startsWith(OUT);
    try {
      ok = ok && statSync(file).isFile();
    } catch {
      ok = false;
    }
    if (!ok) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': csp,
      'Cache-Control': 'no-store',
    });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  project.provide('qmRunsHarnessUrl', `http://127.0.0.1:${server.address().port}`);
  return () => server.close();
}

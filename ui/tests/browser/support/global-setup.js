// Builds the pages twice (the shipped build and one with React's
// development checks) and serves both from loopback, as the program serves
// its assets: the path itself, else with ".html", else with "/index.html",
// else the main page; every answer carries the pages' content-security policy.
// Fails at once, before building, when the shell's outbox program that the
// bridge double drives has not been built.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { outboxPipeProgram } from './outbox-pipe.js';

const UI = join(import.meta.dirname, '../../..');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

export function build(outDir, mode) {
  if (process.env.QM_UI_SKIP_BUILD && existsSync(join(UI, outDir, 'index.html'))) return;
  execFileSync('npx', ['vite', 'build', '--mode', mode, '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: UI,
    stdio: 'inherit',
    env: { ...process.env, NODE_ENV: mode === 'development' ? 'development' : 'production' },
  });
}

function isFile(p) {
  try {
    return statSync(p).isFile();
  } catch {
    return false;
  }
}

export function serve(root) {
  const csp = readFileSync(join(root, '.content-security-policy'), 'utf8').trim();
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const candidates = [path, path + '.html', join(path, 'index.html'), '/index.html'];
    const hit = candidates.map((c) => join(root, c)).find((c) => c.startsWith(root) && isFile(c));
    res.writeHead(200, {
      'Content-Type': TYPES[extname(hit)] || 'application/octet-stream',
      'Content-Security-Policy': csp,
      'X-Content-Type-Options': 'nosniff',
      'Cache-Control': 'no-store',
    });
    res.end(readFileSync(hit));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export default async function setup(project) {
  outboxPipeProgram();
  build('dist', 'production');
  build('dist-dev', 'development');
  const prod = await serve(join(UI, 'dist'));
  const dev = await serve(join(UI, 'dist-dev'));
  project.provide('qmPagesUrlProd', `http://127.0.0.1:${prod.address().port}`);
  project.provide('qmPagesUrl', `http://127.0.0.1:${dev.address().port}`);
  return async () => {
    prod.close();
    dev.close();
  };
}

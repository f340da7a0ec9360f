// Draws the toolbar pictures: renders each SVG of ui/art in chromium and
// writes it as a PNG of the SVG's own size into ui/public.
//   node tools/draw-pictures.mjs
import { chromium } from 'playwright-core';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const ui = join(import.meta.dirname, '..');
const browser = await chromium.launch({
  executablePath: process.env.QM_CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
for (const f of readdirSync(join(ui, 'art')).filter((n) => n.endsWith('.svg'))) {
  const svg = readFileSync(join(ui, 'art', f), 'utf8');
  const [, w, h] = /width="(\d+)" height="(\d+)"/.exec(svg);
  const page = await browser.newPage({ viewport: { width: +w, height: +h } });
  await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
  await page.screenshot({ path: join(ui, 'public', f.replace(/\.svg$/, '.png')), omitBackground: true });
  await page.close();
}
await browser.close();

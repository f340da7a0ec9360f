// The splash page: starts the engine at load and hands over to the main
// window 4000 ms later, whatever the engine start does meanwhile.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openPage, startBrowser } from './support/harness.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

describe('splash page', () => {
  test.each([
    ['resolves', () => null, null],
    ['rejects', () => Promise.reject('engine missing'), 'Init sidecar failed: engine missing'],
    ['never answers', () => new Promise(() => {}), null],
  ])('init_sidecar %s: the switch comes 4000 ms after load', async (_name, init, warning) => {
    const s = await openPage(browser, { path: '/splash.html', clock: true, commands: { init_sidecar: init } });
    await expect.poll(() => s.double.callsOf('init_sidecar').length).toBe(1);
    await s.page.clock.runFor(3999);
    await s.double.flush();
    expect(s.double.callsOf('transition_to_main_window')).toHaveLength(0);
    await s.page.clock.runFor(1);
    await expect.poll(() => s.double.callsOf('transition_to_main_window').length).toBe(1);
    expect(await s.page.title()).toBe('Starting...');
    expect(s.consoleWith('Splash: Started timer...').length).toBe(1);
    expect(s.consoleWith('Splash: Pre-warming backend sidecar...').length).toBe(1);
    expect(s.consoleWith('Splash: Transitioning to Main Window').length).toBe(1);
    if (warning) expect(s.consoleWith(warning, 'warning').length).toBe(1);
    // The picture fills the 700 x 450 page; the page shows no text.
    await s.page.setViewportSize({ width: 700, height: 450 });
    const box = await s.page.locator('img[alt=splash]').boundingBox();
    expect(box).toEqual({ x: 0, y: 0, width: 700, height: 450 });
    expect((await s.page.locator('body').innerText()).trim()).toBe('');
    await s.close();
  });
});

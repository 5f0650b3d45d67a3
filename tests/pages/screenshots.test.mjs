// Screenshots of every page in both languages at the window's browser size (600 x 368), for review.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setup, openRoute, SCREENSHOT_DIR } from './pagesHarness.mjs';

let env;
before(async () => { env = await setup(); fs.mkdirSync(SCREENSHOT_DIR, { recursive: true }); });
after(async () => { await env.teardown(); });

// Page states worth seeing: the plain page, plus the states the host's calls produce.
const SHOTS = [
  { name: 'loading', route: 'loading' },
  { name: 'newver', route: 'newver' },
  { name: 'newver-mini', route: 'loading', then: 'newver', setup: "setdftype('rar','mini')" },
  { name: 'download', route: 'download', call: "changeDownProcress('download','66')" },
  { name: 'download-finished', route: 'download', call: "changeDownProcress('install','100')" },
  { name: 'setting', route: 'setting' },
  { name: 'info-post', route: 'info', call: "showInfo('error','post')" },
  { name: 'info-nodisk', route: 'info', call: "showInfo('error','nodisk')" },
  { name: 'info-uptodate', route: 'info', call: "showInfo('error','uptodate')" },
  { name: 'info-verify', route: 'info', call: "showInfo('error','verify')" },
  { name: 'info-stale', route: 'info', call: "showInfo('error','stale')" },
];

for (const language of ['en-US', 'zh-CN']) {
  test(`screenshots of every page in ${language}`, async () => {
    for (const shot of SHOTS) {
      const page = await env.newPage({ language });
      await openRoute(page, env.base, shot.route);
      if (shot.setup) await page.evaluate(shot.setup);
      if (shot.then) {
        await page.evaluate((r) => { window.location.hash = '#/' + r; }, shot.then);
        await page.waitForFunction((t) => document.title === t, shot.then);
      }
      if (shot.call) await page.evaluate(shot.call);
      // Every image of the page has loaded with its real size.
      const broken = await page.evaluate(() => [...document.images].filter((i) => !i.complete || i.naturalWidth === 0).map((i) => i.src));
      assert.deepEqual(broken, [], `${shot.name}: images`);
      // No text sticks out of the 600-pixel wide view.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(overflow <= 600, `${shot.name}: page is ${overflow} px wide`);
      // Every visible element with an id (the host's click targets among them) lies inside the view.
      const outside = await page.evaluate(() => [...document.querySelectorAll('#container [id]')]
        .filter((e) => e.offsetParent !== null && e.offsetHeight > 0)
        .filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > innerHeight || r.right > innerWidth || r.top < 0; })
        .map((e) => e.id));
      assert.deepEqual(outside, [], `${shot.name}: clipped`);
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${shot.name}-${language}.png`) });
      assert.deepEqual(page.errors, [], shot.name);
      await page.close();
    }
  });
}

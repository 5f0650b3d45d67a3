// The page set in an engine like the browser control's legacy document mode: no ES5 built-ins,
// no JSON, document mode 7. Every route must still reach its title with its texts, and the
// functions the host calls must run without a script error, in both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, openRoute, switchRoute, runCases } from './pagesHarness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env.teardown(); });

// Runs in the page before its own scripts. Function.prototype.bind stays: the test driver's
// own scripts in the page need it.
function legacyEngine() {
  const gone = [
    [Array.prototype, ['forEach', 'map', 'filter', 'some', 'every', 'reduce', 'reduceRight', 'indexOf', 'lastIndexOf']],
    [Array, ['isArray']],
    [String.prototype, ['trim', 'trimLeft', 'trimRight', 'trimStart', 'trimEnd']],
    [Object, ['keys', 'create', 'getPrototypeOf', 'getOwnPropertyNames', 'getOwnPropertyDescriptor', 'defineProperties',
      'freeze', 'isFrozen', 'seal', 'isSealed', 'preventExtensions', 'isExtensible']],
    [Date, ['now']],
    [Date.prototype, ['toISOString', 'toJSON']],
  ];
  // The router takes its polling path for engines of document mode 7 and below.
  Object.defineProperty(document, 'documentMode', { value: 7, configurable: true });
  for (let i = 0; i < gone.length; i++) {
    for (let j = 0; j < gone[i][1].length; j++) delete gone[i][0][gone[i][1][j]];
  }
  delete Object.defineProperty;
  delete window.JSON;
}

// Each case: the route, what the host does on the way (a route shown first and its calls, then
// the calls on the route itself), and an element whose text shows that the page was
// initialised and translated, per language.
const CASES = [
  { route: 'loading', calls: ["setdftype('exe','mini')"], element: '#loadingInfo',
    en: 'Connecting, please wait...', zh: '亲，正在准备网络连接，请稍候……' },
  { route: 'newver', from: 'loading', fromCalls: ["setdftype('rar','mini')"], element: '#newver_btn_update',
    en: 'Install Now', zh: '立即安装' },
  { route: 'download', calls: ["changeDownProcress('download','60')", "changeDownProcress('download','100')"],
    element: '#work_processText', en: 'Extracting, please wait...', zh: '亲，正在解压，请稍候……' },
  { route: 'setting', element: 'label[for=radio_auto]', en: 'Update automatically (recommended)', zh: '自动安装更新（推荐）' },
  { route: 'info', calls: ["showInfo('error','post')"], element: '#info_title',
    en: 'Sorry, the upgrade failed...', zh: '抱歉，更新失败了...' },
];

for (const [language, column] of [['en-US', 'en'], ['zh-CN', 'zh']]) {
  test(`every route in the legacy engine (${language})`, async () => {
    await runCases(CASES, async (c) => {
      const name = `${language} ${c.route}`;
      const page = await env.newPage({ language, init: legacyEngine });
      try {
        if (c.from) {
          await openRoute(page, env.base, c.from);
          for (const call of c.fromCalls) await page.evaluate(call);
          await switchRoute(page, c.route);
        } else {
          await openRoute(page, env.base, c.route);
        }
        for (const call of c.calls || []) await page.evaluate(call);
      } catch (e) {
        throw new Error(`${name}: ${e.message.split('\n')[0]}; script errors: ${page.errors.join('; ')}`);
      }
      assert.deepEqual(await page.evaluate(() => [typeof [].forEach, typeof ''.trim, typeof JSON, document.documentMode]),
        ['undefined', 'undefined', 'undefined', 7], `${name}: the engine is not the legacy one`);
      assert.equal(await page.locator(`#container ${c.element}`).textContent(), c[column], name);
      assert.deepEqual(page.errors, [], name);
      await page.close();
    });
  });
}

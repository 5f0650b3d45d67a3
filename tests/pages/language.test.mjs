// Language choice and translation: one bundle file chosen from the browser language, missing keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, openRoute, switchRoute, runCases, ROUTES } from './pagesHarness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env.teardown(); });

const CHINESE = { bundle: '/i18n/Messages_zh-cn.properties', loading: '亲，正在准备网络连接，请稍候……', button: '立即升级' };
const ENGLISH = { bundle: '/i18n/Messages_en.properties', loading: 'Connecting, please wait...', button: 'Upgrade Now' };

const LANGUAGES = [
  ['zh-CN', CHINESE], ['zh-cn', CHINESE], ['ZH-CN', CHINESE],
  ['zh-TW', ENGLISH], ['zh', ENGLISH], ['zh_CN', ENGLISH], ['en-US', ENGLISH], ['de', ENGLISH], ['C', ENGLISH], ['', ENGLISH],
];

test('the browser language chooses exactly one bundle file', async () => {
  await runCases(LANGUAGES, async ([language, expected]) => {
    const page = await env.newPage({ language });
    await openRoute(page, env.base, 'loading');
    assert.equal(await page.locator('#loadingInfo').textContent(), expected.loading, language);
    await switchRoute(page, 'newver');
    assert.equal(await page.locator('#newver_btn_update').textContent(), expected.button, language);
    const bundles = page.requests.filter((p) => p.startsWith('/i18n/'));
    assert.deepEqual([...new Set(bundles)], [expected.bundle], language);
    assert.deepEqual(page.errors, [], language);
    await page.close();
  });
});

test('every translated element of every page shows bundle text, never a key', async () => {
  for (const language of ['en-US', 'zh-CN']) {
    const page = await env.newPage({ language });
    await page.goto(`${env.base}home.html`);
    for (const route of ROUTES) {
      await switchRoute(page, route);
      const untranslated = await page.evaluate(() => $('[trans]').filter(function () {
        const shown = this.tagName === 'INPUT' ? this.value : $(this).text();
        return shown === '' || shown === $(this).attr('trans');
      }).map(function () { return $(this).attr('trans'); }).get());
      assert.deepEqual(untranslated, [], `${language} ${route}`);
    }
  }
});

test('a key missing from the bundle shows the key itself', async () => {
  const page = await env.newPage();
  await openRoute(page, env.base, 'loading');
  const shown = await page.evaluate(() => {
    $('#container').append('<div id="t1" trans="no_such_key"></div><button id="t2" trans="constructor"></button>'
      + '<input id="t3" trans="button_close">');
    translateElement(document.getElementById('container'));
    return [$('#t1').html(), $('#t2').text(), $('#t3').val(), getText('__proto__'), getText('button_close')];
  });
  assert.deepEqual(shown, ['no_such_key', 'constructor', 'Close', '__proto__', 'Close']);
});

test('a bundle that cannot be loaded makes every translated element show its key', async () => {
  const page = await env.newPage();
  await page.route('**/i18n/**', (route) => route.fulfill({ status: 404, body: '' }));
  await openRoute(page, env.base, 'loading');
  assert.equal(await page.locator('#loadingInfo').textContent(), 'loading_connecting');
  await switchRoute(page, 'setting');
  assert.equal(await page.locator('#btn_setting_next').textContent(), 'button_setting');
  assert.equal(await page.locator('label[for=radio_auto]').textContent(), 'setting_update_choiceAuto');
  assert.deepEqual(page.errors, []);
});

// The functions the host calls in the shell page: setdftype, changeDownProcress, showInfo.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, openRoute, switchRoute, progressState, runCases } from './pagesHarness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env.teardown(); });

// Calls made in order on a freshly loaded shell page, and the flags [g_exefileType, g_miniType] after them.
const SETDFTYPE = [
  { name: 'nothing called', calls: [], flags: [0, 0] },
  { name: 'archive, mini', calls: [['rar', 'mini']], flags: [0, 1] },
  { name: 'executable later keeps mini', calls: [['rar', 'mini'], ['exe', '']], flags: [1, 1] },
  { name: 'executable, background', calls: [['exe', '']], flags: [1, 0] },
  { name: 'flags never go back to 0', calls: [['exe', 'mini'], ['rar', ''], ['', '']], flags: [1, 1] },
  { name: 'case matters', calls: [['EXE', 'Mini']], flags: [0, 0] },
  { name: 'arguments swapped', calls: [['mini', 'exe']], flags: [0, 0] },
];

test('setdftype flag table', async () => {
  const page = await env.newPage();
  for (const c of SETDFTYPE) {
    await page.goto('about:blank');
    await page.goto(`${env.base}home.html`);
    const flags = await page.evaluate((calls) => {
      for (const [kind, mode] of calls) setdftype(kind, mode);
      return [g_exefileType, g_miniType];
    }, c.calls);
    assert.deepEqual(flags, c.flags, c.name);
  }
});

// The new-version page as the host sees it: setdftype on the loading page, then the route.
const NEWVER = [
  { name: 'not mini', setdf: "setdftype('rar','')", button: 'Upgrade Now', tips: 'A new version of Orvane is available' },
  { name: 'mini', setdf: "setdftype('rar','mini')", button: 'Install Now', tips: 'Install the new version of Orvane now.' },
  { name: 'mini, executable', setdf: "setdftype('exe','mini')", button: 'Install Now', tips: 'Install the new version of Orvane now.' },
  { name: 'no setdftype (background mode)', setdf: '', button: 'Upgrade Now', tips: 'A new version of Orvane is available' },
];

test('new-version page texts follow the mini flag and the skip link is hidden', async () => {
  await runCases(NEWVER, async (c) => {
    const page = await env.newPage();
    await openRoute(page, env.base, 'loading');
    if (c.setdf) await page.evaluate(c.setdf);
    await switchRoute(page, 'newver');
    assert.equal(await page.locator('#newver_btn_update').textContent(), c.button, c.name);
    assert.equal(await page.locator('#newver_text_tips').textContent(), c.tips, c.name);
    assert.equal(await page.locator('#newver_link_ignore').isVisible(), false, c.name);
    assert.equal(await page.locator('#newver_link_detail').isVisible(), true, c.name);
    // After the text change the button still reports itself when clicked.
    await page.evaluate(() => { window.clicked = []; document.addEventListener('click', (e) => window.clicked.push(e.target.id), true); });
    await page.click('#newver_btn_update');
    assert.deepEqual(await page.evaluate(() => window.clicked), ['newver_btn_update'], c.name);
    await page.close();
  });
});

const DOWNLOADING = { en: 'Downloading, please wait...' };
const EXTRACTING = 'Extracting, please wait...';
const INSTALLING = 'Installing, please wait...';
const FINISHED = 'Installation complete';
const running = (value, text) => ({
  value, label: `${value}%`, text, barVisible: true, textVisible: true, finishVisible: false, animating: true });
// Finished: the bar gives way to the text, which the user can read, and the animation has stopped.
const done = (text) => ({
  value: 100, label: '100%', text, barVisible: false, textVisible: true, finishVisible: true, animating: false });

// Each case: package kind, the calls in order, the state of the progress page after the last one.
const PROGRESS = [
  { name: 'archive: fresh page', kind: 'rar', calls: [], expect: { ...running(0, DOWNLOADING.en), label: '0%' } },
  { name: 'archive: download 33 -> 16', kind: 'rar', calls: [['download', '33']], expect: running(16, DOWNLOADING.en) },
  { name: 'archive: download 99 -> 49', kind: 'rar', calls: [['download', '99']], expect: running(49, DOWNLOADING.en) },
  { name: 'archive: download 100 -> 50', kind: 'rar', calls: [['download', '100']], expect: running(50, EXTRACTING) },
  { name: 'archive: unpress 40 -> 54', kind: 'rar', calls: [['unpress', '40']], expect: running(54, EXTRACTING) },
  { name: 'archive: unpress 100 -> 60', kind: 'rar', calls: [['unpress', '100']], expect: running(60, INSTALLING) },
  { name: 'archive: install 80 -> 92', kind: 'rar', calls: [['install', '80']], expect: running(92, INSTALLING) },
  { name: 'archive: install 100 finishes', kind: 'rar', calls: [['install', '100']], expect: done(FINISHED) },
  { name: 'archive: whole run', kind: 'rar',
    calls: [['download', '0'], ['download', '50'], ['download', '100'], ['unpress', '10'], ['unpress', '80'],
      ['unpress', '100'], ['install', '10'], ['install', '80'], ['install', '100']], expect: done(FINISHED) },
  { name: 'executable: download 50 -> 40', kind: 'exe', calls: [['download', '50']], expect: running(40, DOWNLOADING.en) },
  { name: 'executable: download 99 -> 79', kind: 'exe', calls: [['download', '99']], expect: running(79, DOWNLOADING.en) },
  { name: 'executable: download 100 -> 80', kind: 'exe', calls: [['download', '100']], expect: running(80, EXTRACTING) },
  { name: 'executable: unpress 50 -> 90', kind: 'exe', calls: [['unpress', '50']], expect: running(90, EXTRACTING) },
  { name: 'executable: unpress 100 finishes, still extracting', kind: 'exe', calls: [['unpress', '100']], expect: done(EXTRACTING) },
  { name: 'executable: install 100 finishes', kind: 'exe', calls: [['install', '100']], expect: done(EXTRACTING) },
  { name: 'unknown phase shows 0', kind: 'rar', calls: [['download', '60'], ['extract', '100']], expect: running(0, DOWNLOADING.en) },
  { name: 'phase names are case-sensitive', kind: 'exe', calls: [['download', '60'], ['Download', '100']], expect: running(0, DOWNLOADING.en) },
  { name: 'number text that is no number shows 0', kind: 'rar', calls: [['download', '60'], ['download', 'abc']], expect: running(0, DOWNLOADING.en) },
  { name: 'number text with trailing characters', kind: 'rar', calls: [['download', '42%']], expect: running(21, DOWNLOADING.en) },
];

test('changeDownProcress table for both package kinds', async () => {
  await runCases(PROGRESS, async (c) => {
    const page = await env.newPage();
    await openRoute(page, env.base, 'loading');
    await page.evaluate((kind) => setdftype(kind, ''), c.kind);
    await switchRoute(page, 'download');
    await page.evaluate((calls) => { for (const [phase, n] of calls) changeDownProcress(phase, n); }, c.calls);
    assert.deepEqual(await progressState(page), c.expect, c.name);
    assert.deepEqual(page.errors, [], c.name);
    await page.close();
  });
});

test('changeDownProcress before the progress page is shown does not break the page', async () => {
  const page = await env.newPage();
  await openRoute(page, env.base, 'newver');
  await page.evaluate(() => changeDownProcress('download', '50'));
  await switchRoute(page, 'download');
  assert.deepEqual(await progressState(page), running(0, DOWNLOADING.en));
  assert.deepEqual(page.errors, []);
});

// showInfo(type, reason) on the error page: [info_title, info] afterwards, in both languages.
const SHOWINFO = [
  { type: 'error', reason: 'post', en: ['Sorry, the upgrade failed...', 'Your network may have a problem, or the server is busy. Please try again later.'],
    zh: ['抱歉，更新失败了...', '可能是因为您的网络中断，或者服务器繁忙，建议您稍后尝试。'] },
  { type: 'error', reason: 'download', en: ['Sorry, the upgrade failed...', 'Your network may have a problem, or the server is busy. Please try again later.'],
    zh: ['抱歉，更新失败了...', '可能是因为您的网络中断，或者服务器繁忙，建议您稍后尝试。'] },
  { type: 'error', reason: 'nodisk', en: ['Sorry, the upgrade failed...', 'There is not enough free disk space for the download. Please free some space and try again.'],
    zh: ['抱歉，更新失败了...', '磁盘空间不足，无法下载更新。请清理磁盘空间后再试。'] },
  { type: 'error', reason: 'uptodate', en: ['Orvane is up to date', 'You already have the latest version of Orvane. There is nothing to update.'],
    zh: ['Orvane已是最新版本', '您使用的已是最新版本的Orvane，暂时无需更新。'] },
  { type: 'error', reason: 'verify', en: ['Sorry, the upgrade failed...', 'The update could not be verified and was not installed.'],
    zh: ['抱歉，更新失败了...', '无法验证此更新，更新未安装。'] },
  { type: 'error', reason: 'stale', en: ['Orvane may not be up to date', 'Orvane could not confirm that it is up to date. The update service may be out of date or unreachable; try again later.'],
    zh: ['无法确认Orvane是否为最新版本', 'Orvane无法确认当前是否为最新版本。更新服务可能已过期或无法访问，请稍后再试。'] },
  { type: 'error', reason: 'install', en: ['Sorry, the installation failed...', 'Your network may have a problem, or the server is busy. Please try again later.'],
    zh: ['抱歉，安装失败了...', '可能是因为您的网络中断，或者服务器繁忙，建议您稍后尝试。'] },
  { type: 'error', reason: '', en: ['Sorry, the installation failed...', 'Your network may have a problem, or the server is busy. Please try again later.'],
    zh: ['抱歉，安装失败了...', '可能是因为您的网络中断，或者服务器繁忙，建议您稍后尝试。'] },
  { type: 'warning', reason: 'post', en: ['', ''], zh: ['', ''] },
  { type: 'Error', reason: 'post', en: ['', ''], zh: ['', ''] },
];

for (const [language, column] of [['en-US', 'en'], ['zh-CN', 'zh']]) {
  test(`showInfo table (${language})`, async () => {
    await runCases(SHOWINFO, async (c) => {
      const page = await env.newPage({ language });
      await openRoute(page, env.base, 'info');
      await page.evaluate(([t, r]) => showInfo(t, r), [c.type, c.reason]);
      const shown = [await page.locator('#info_title').textContent(), await page.locator('#info').textContent()];
      assert.deepEqual(shown, c[column], `${c.type}/${c.reason}`);
      await page.close();
    });
  });
}

test('showInfo with "warning" leaves texts shown earlier unchanged', async () => {
  const page = await env.newPage();
  await openRoute(page, env.base, 'info');
  await page.evaluate(() => { showInfo('error', 'nodisk'); showInfo('warning', 'post'); });
  assert.equal(await page.locator('#info').textContent(),
    'There is not enough free disk space for the download. Please free some space and try again.');
});

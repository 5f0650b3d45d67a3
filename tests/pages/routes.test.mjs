// Routing of the shell page: each route shows its page, initialises it and then reports its title.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, openRoute, switchRoute, waitForTitle, ROUTES } from './pagesHarness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env.teardown(); });

// An element that only the initialised page has, per route.
const MARKERS = {
  loading: '#loadingInfo',
  newver: '#newver_btn_update',
  download: '#work_progressbar.ui-progressbar',
  setting: '#radio_auto',
  info: '#btn_info_close',
};

test('each route shows its page and sets its title only once the page is fully shown', async () => {
  const page = await env.newPage();
  await page.goto(`${env.base}home.html`);
  // Every change of the title, with the state of the container at that moment.
  await page.evaluate(() => {
    window.titleLog = [];
    new MutationObserver(() => {
      const c = document.getElementById('container');
      window.titleLog.push({
        title: document.title,
        opacity: getComputedStyle(c).opacity,
        display: getComputedStyle(c).display,
        html: c.innerHTML.length,
      });
    }).observe(document.querySelector('title'), { childList: true, characterData: true, subtree: true });
  });
  for (const route of ROUTES) {
    const started = Date.now();
    await switchRoute(page, route);
    const elapsed = Date.now() - started;
    assert.ok(elapsed >= 1000, `${route}: title after ${elapsed} ms, before both fades had run`);
    assert.equal(await page.locator(`#container ${MARKERS[route]}`).count(), 1, `${route}: page content`);
  }
  const log = await page.evaluate(() => window.titleLog);
  assert.deepEqual(log.map((e) => e.title), ROUTES);
  for (const e of log) {
    assert.equal(e.opacity, '1', `${e.title}: container still fading`);
    assert.equal(e.display, 'block', `${e.title}: container hidden`);
    assert.ok(e.html > 0, `${e.title}: container empty`);
  }
  assert.deepEqual(page.errors, []);
});

test('an address that already carries a route is handled when the shell page loads', async () => {
  const page = await env.newPage();
  await openRoute(page, env.base, 'setting');
  assert.equal(await page.locator('#container #btn_setting_next').count(), 1);
  assert.ok(page.url().endsWith('home.html#/setting'));
});

test('a link to "#" changes neither the page nor the title', async () => {
  const page = await env.newPage();
  await openRoute(page, env.base, 'newver');
  const before = await page.locator('#container').innerHTML();
  await page.click('#newver_link_detail');
  await page.waitForTimeout(1500);  // longer than a page switch would take
  assert.equal(await page.title(), 'newver');
  assert.equal(await page.locator('#container').innerHTML(), before);
  assert.equal(await page.locator('#container').evaluate((c) => getComputedStyle(c).opacity), '1');
});

test('hash fragments that are no route leave the shown page alone', async () => {
  const page = await env.newPage();
  await openRoute(page, env.base, 'loading');
  const before = await page.locator('#container').innerHTML();
  for (const hash of ['#/', '#x', '#/nosuchpage', '#/../home']) {
    await page.evaluate((h) => { window.location.hash = h; }, hash);
  }
  await page.waitForTimeout(1500);
  assert.equal(await page.title(), 'loading');
  assert.equal(await page.locator('#container').innerHTML(), before);
  assert.ok(!page.requests.some((p) => /nosuchpage|\/\.\./.test(p)), page.requests.join(' '));
});

test('a page file that cannot be loaded leaves the container empty and still sets the title', async () => {
  const page = await env.newPage();
  await page.route('**/newver.html', (route) => route.fulfill({ status: 404, body: '' }));
  await openRoute(page, env.base, 'loading');
  await switchRoute(page, 'newver');
  assert.equal((await page.locator('#container').innerHTML()).trim(), '');
  assert.deepEqual(page.errors, []);
  // The shell keeps working: the next route shows its page.
  await switchRoute(page, 'info');
  assert.equal(await page.locator('#container #btn_info_close').count(), 1);
});

test('a page whose initialisation fails still reports its route, and the error is not lost', async () => {
  const page = await env.newPage();
  await openRoute(page, env.base, 'loading');
  await page.evaluate(() => { ROUTE_INIT.setting = function () { throw new Error('initialisation failed'); }; });
  await switchRoute(page, 'setting');
  assert.equal(await page.locator('#container #btn_setting_next').count(), 1);
  assert.ok(page.errors.some((e) => e.includes('initialisation failed')), page.errors.join(' '));
  // The next route is shown as usual.
  await switchRoute(page, 'info');
  assert.equal(await page.locator('#container #btn_info_close').count(), 1);
});

test('route changes keep the shell page and its script state', async () => {
  const page = await env.newPage();
  await openRoute(page, env.base, 'loading');
  await page.evaluate(() => { setdftype('exe', 'mini'); window.marker = 42; });
  await switchRoute(page, 'newver');
  await switchRoute(page, 'download');
  assert.deepEqual(await page.evaluate(() => [g_exefileType, g_miniType, window.marker]), [1, 1, 42]);
  assert.equal(page.requests.filter((p) => p.endsWith('/home.html')).length, 1);
});

test('a click on a styled and translated button reports the button itself', async () => {
  // The host acts on the id of the clicked element; the jQuery UI markup inside a button has none.
  const page = await env.newPage();
  await openRoute(page, env.base, 'loading');
  await page.evaluate(() => { document.addEventListener('click', (e) => window.clicked.push(e.target.id), true); });
  const buttons = { newver: ['newver_btn_update'], setting: ['btn_setting_next'], info: ['btn_info_close'] };
  for (const [route, ids] of Object.entries(buttons)) {
    await switchRoute(page, route);
    for (const id of ids) {
      await page.evaluate(() => { window.clicked = []; });
      await page.click('#' + id);
      assert.deepEqual(await page.evaluate(() => window.clicked), [id], `${route}: ${id}`);
      assert.ok(await page.locator('#' + id).evaluate((b) => b.classList.contains('ui-button')), `${id} styled`);
    }
  }
  await waitForTitle(page, 'info');
});

test('the progress page starts the banner rotator once, also when it is shown again', async () => {
  const page = await env.newPage();
  await openRoute(page, env.base, 'loading');
  await page.evaluate(() => {
    window.cleared = [];
    const clear = window.clearInterval;
    window.clearInterval = (id) => { window.cleared.push(id); clear(id); };
  });
  await switchRoute(page, 'download');
  const first = await page.evaluate(() => window.g_bannerTimer);
  assert.ok(first, 'rotator timer running');
  await switchRoute(page, 'loading');
  await switchRoute(page, 'download');
  const [second, cleared] = await page.evaluate(() => [window.g_bannerTimer, window.cleared]);
  assert.ok(second && second !== first, 'rotator restarted');
  assert.ok(cleared.includes(first), 'the earlier timer was stopped');
  assert.deepEqual(page.errors, []);
});

test('banner rotator: arrows step with wrap-around, hovering a slide pauses the rotation', async () => {
  // The shipped progress page keeps its banner commented out; this fixture gives it four slides.
  const page = await env.newPage();
  await openRoute(page, env.base, 'download');
  const state = () => page.evaluate(() => ({
    index: g_bannerIndex,
    front: $('#banner_list li').map(function () { return $(this).css('z-index'); }).get().indexOf('2'),
    running: g_bannerTimer !== null,
  }));
  await page.evaluate(() => {
    $('#container').append('<div id="banner"><a id="preleft" href="#">&lt;</a><ul id="banner_list">'
      + '<li>1</li><li>2</li><li>3</li><li>4</li></ul><a id="preright" href="#">&gt;</a></div>');
    $('#banner_list li').css('position', 'relative');
    initBanner();
  });
  assert.deepEqual(await state(), { index: 0, front: 0, running: true });
  await page.click('#preleft');
  assert.deepEqual(await state(), { index: 3, front: 3, running: true });
  await page.click('#preright');
  await page.click('#preright');
  assert.deepEqual(await state(), { index: 1, front: 1, running: true });
  await page.hover('#banner_list li:nth-child(2)');
  assert.equal((await state()).running, false);
  await page.mouse.move(590, 10);
  assert.equal((await state()).running, true);
  assert.equal(await page.title(), 'download', 'the arrows do not change the route');
  assert.deepEqual(page.errors, []);
});

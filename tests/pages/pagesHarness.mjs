// Shared harness of the page-set tests: a loopback static server over the staged page set and
// Debian's Chromium driven by playwright-core.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const PAGES_DIR = process.env.PAGES_DIR;
export const SCREENSHOT_DIR = process.env.SCREENSHOT_DIR || path.join(process.cwd(), 'test-output', 'pages');
export const ROUTES = ['loading', 'newver', 'download', 'setting', 'info'];
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'application/javascript', '.css': 'text/css',
  '.png': 'image/png', '.gif': 'image/gif', '.properties': 'text/plain; charset=utf-8',
};

// Serves PAGES_DIR on 127.0.0.1 at a port the OS assigns. Names are matched exactly, as on
// the case-sensitive file system the updater runs from.
export async function startServer() {
  if (!PAGES_DIR || !fs.existsSync(path.join(PAGES_DIR, 'home.html'))) {
    throw new Error(`PAGES_DIR (${PAGES_DIR}) does not hold the staged page set`);
  }
  const root = path.resolve(PAGES_DIR);
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.resolve(root, '.' + rel);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}/`;
  return { base, close: () => new Promise((resolve) => server.close(resolve)) };
}

export async function startBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Everything one test file needs: server, browser, and a page factory with an optional
// browser language and an optional script run before the page's own (after the language is
// set). Requests of each page are recorded in page.requests (paths only).
export async function setup() {
  const server = await startServer();
  const browser = await startBrowser();
  const contexts = [];
  async function newPage({ language = 'en-US', init = null } = {}) {
    const context = await browser.newContext({ viewport: { width: 600, height: 368 }, locale: 'en-US' });
    contexts.push(context);
    // The exact language text, without the browser's own normalisation of the locale.
    await context.addInitScript((lang) => {
      Object.defineProperty(Navigator.prototype, 'language', { get: () => lang, configurable: true });
    }, language);
    if (init) await context.addInitScript(init);
    const page = await context.newPage();
    page.requests = [];
    page.errors = [];
    page.on('request', (r) => page.requests.push(new URL(r.url()).pathname));
    page.on('pageerror', (e) => page.errors.push(String(e)));
    return page;
  }
  async function teardown() {
    for (const c of contexts) await c.close();
    await browser.close();
    await server.close();
  }
  return { base: server.base, newPage, teardown };
}

// Loads home.html afresh (script state back to its start) on a route and waits until the
// route's page has reported its title.
export async function openRoute(page, base, route) {
  await page.goto('about:blank');  // a goto that changes only the fragment would not reload
  await page.goto(`${base}home.html#/${route}`);
  await waitForTitle(page, route);
}

// Changes the route inside the loaded shell page and waits for the new title.
export async function switchRoute(page, route) {
  await page.evaluate((r) => { window.location.hash = '#/' + r; }, route);
  await waitForTitle(page, route);
}

export async function waitForTitle(page, title) {
  await page.waitForFunction((t) => document.title === t, title, { timeout: 10000 });
}

// Bar value, texts and visibility of the progress page, and whether its loading animation runs.
export async function progressState(page) {
  return page.evaluate(() => ({
    value: $('#work_progressbar').progressbar('value'),
    label: $('.progress-label').text(),
    text: $('#work_processText').text(),
    barVisible: $('#work_progressbar').is(':visible'),
    textVisible: $('#work_processText').is(':visible'),
    finishVisible: $('#progress_btn_finish').is(':visible'),
    animating: getComputedStyle(document.querySelector('.loadinglogo')).backgroundImage.includes('ic_loading_01.gif'),
  }));
}

// Runs fn over the items, a few at a time (each in its own page); most of a page test is waiting
// for fades, so this shortens the run. The first failure is reported after all have finished.
export async function runCases(items, fn, limit = 6) {
  const queue = [...items];
  const failures = [];
  async function worker() {
    while (queue.length) {
      const item = queue.shift();
      try { await fn(item); } catch (e) { failures.push(e); }
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  if (failures.length) throw failures[0];
}

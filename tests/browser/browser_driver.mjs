// Debian's Chromium with the extension loaded, driven for the end-to-end test through the
// DevTools protocol (puppeteer-core, pointed at /usr/bin/chromium: nothing is downloaded).
//
//   node browser_driver.mjs
//
// Reads one JSON command per line on stdin and answers each with one JSON line on stdout:
//   {"req": N, "ok": true, "result": ...}  or  {"req": N, "ok": false, "error": "..."}
//
// Commands ("op"):
//   launch {chromium, userDataDir, extension}   starts the browser; {extensionId}
//   open {url}                  the page, in the one tab the test uses, in front
//   evaluate {expression}       in the page; its value
//   fields {}                   every input's name and value in the page and its frames
//   waitForFields {username, password, timeoutMs}   until one frame has both values; {ms}
//   fill {username, password}   what the fill command does (Ctrl+Shift+L), from the extension's
//                               background: its answer, and {ms} from the command until it
//                               answered or, with the values given, until one frame shows both
//   openPopup {}                the toolbar popup, as a click on the button opens it
//   popup {}                    what the popup shows: {state, text, code, logins: [names],
//                               shortcut: its last line}
//   commands {}                 the extension's commands as the browser set them
//   popupWait {state, text, selector, timeoutMs}   until the popup shows that; then as popup
//   popupClick {selector}       clicks in the popup
//   popupScreenshot {path}      a PNG of the popup
//   forget {}                   the extension's stored association is removed
//   firefoxPopup {firefox, extension}   a Firefox of its own (headless, a fresh profile, this
//                               process's HOME) with the extension as a temporary add-on: what
//                               its popup shows, opened as a tab; Firefox is closed again
//   exit
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import puppeteer from 'puppeteer-core';

let browser = null;
let page = null;
let popupPage = null;
let extensionId = null;

function print(message) {
  process.stdout.write(`${JSON.stringify(message)}\n`);
}

async function worker() {
  const target = await browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith(`chrome-extension://${extensionId}/`),
    { timeout: 20000 });
  return target.worker();
}

async function launch({ chromium, userDataDir, extension }) {
  const args = [
    '--headless=new',
    `--user-data-dir=${userDataDir}`,
    `--disable-extensions-except=${extension}`,
    `--load-extension=${extension}`,
    '--disable-features=DisableLoadExtensionCommandLineSwitch',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--no-default-browser-check', '--disable-gpu',
    '--window-size=1000,800',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: false, // --headless=new above: the launcher adds nothing of its own
    ignoreDefaultArgs: ['--disable-extensions'],
    args,
    pipe: true,
  });
  const target = await browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith('chrome-extension://'),
    { timeout: 20000 });
  extensionId = new URL(target.url()).host;
  [page] = await browser.pages();
  if (!page) page = await browser.newPage();
  return { extensionId };
}

async function open({ url }) {
  await page.goto(url, { waitUntil: 'load' });
  await page.bringToFront();
  return null;
}

async function fields() {
  const all = [];
  for (const frame of page.frames()) {
    const inputs = await frame.$$eval('input', (list) => list.map((i) => ({ name: i.name, value: i.value })))
      .catch(() => []);
    all.push({ url: frame.url(), inputs });
  }
  return all;
}

async function waitForFields({ username, password, timeoutMs = 10000, started = performance.now() }) {
  const filled = (frame) => frame.evaluate((u, p) => {
    const values = [...document.querySelectorAll('input')].map((i) => i.value);
    return values.includes(u) && values.includes(p);
  }, username, password).catch(() => false);
  while (performance.now() - started < timeoutMs) {
    for (const frame of page.frames()) {
      if (await filled(frame)) return { ms: performance.now() - started };
    }
    await new Promise((resolve) => { setTimeout(resolve, 5); });
  }
  throw new Error(`the fields were not filled in ${timeoutMs} ms`);
}

async function fill({ username, password }) {
  await page.bringToFront();
  const background = await worker();
  const started = performance.now();
  const answer = await background.evaluate(() => globalThis.ostrel.fillBestMatch());
  if (username === undefined) return { answer, ms: performance.now() - started };
  return { answer, ...(await waitForFields({ username, password, started })) };
}

async function openPopup() {
  await page.bringToFront();
  // An earlier popup closes when the page comes to the front; one still open goes now.
  await popupPage?.close().catch(() => {});
  await (await worker()).evaluate(() => chrome.action.openPopup());
  const target = await browser.waitForTarget(
    (t) => t.url() === `chrome-extension://${extensionId}/popup.html`, { timeout: 10000 });
  popupPage = await target.asPage();
  await popupPage.waitForSelector('#state:not(:empty)', { timeout: 10000 });
  await popupPage.waitForSelector('#shortcut:not(:empty)', { timeout: 10000 });
  return popup();
}

async function popup() {
  return popupPage.evaluate(() => ({
    state: document.getElementById('state').textContent,
    text: document.getElementById('body').innerText,
    code: document.getElementById('pairingCode')?.textContent ?? null,
    logins: [...document.querySelectorAll('li .name')].map((n) => n.textContent),
    shortcut: document.getElementById('shortcut').textContent,
  }));
}

async function popupWait({ state, text, selector, timeoutMs = 10000 }) {
  await popupPage.waitForFunction((s, t, sel) => (!s || document.getElementById('state').textContent === s)
      && (!t || document.getElementById('body').innerText.includes(t))
      && (!sel || document.querySelector(sel)),
  { timeout: timeoutMs }, state ?? null, text ?? null, selector ?? null);
  return popup();
}

async function popupClick({ selector }) {
  await popupPage.click(selector);
  return null;
}

async function popupScreenshot({ path }) {
  const body = await popupPage.$('body');
  await body.screenshot({ path });
  return null;
}

async function forget() {
  await (await worker()).evaluate(() => chrome.storage.local.remove('association'));
  return null;
}

async function firefoxPopup({ firefox, extension }) {
  // The add-on's internal host name, fixed so that its popup's address is known.
  const uuid = '6b1e2f0a-3c4d-4e5f-8a9b-0c1d2e3f4a5b';
  const profile = await mkdtemp(join(tmpdir(), 'ostrel-firefox-'));
  const firefoxBrowser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: firefox,
    headless: true,
    userDataDir: profile,
    // WebDriver BiDi opens moz-extension:// pages only with this.
    args: ['--remote-allow-system-access'],
    extraPrefsFirefox: { 'extensions.webextensions.uuids': JSON.stringify({ 'browser@ostrel.app': uuid }) },
  });
  try {
    await firefoxBrowser.installExtension(extension);
    const tab = await firefoxBrowser.newPage();
    // The navigation into the add-on's process is never reported as finished: the popup's
    // own content says when it is there.
    tab.goto(`moz-extension://${uuid}/popup.html`).catch(() => {});
    await tab.waitForFunction(() => document.getElementById('state')?.textContent
        && document.getElementById('shortcut')?.textContent, { timeout: 20000 });
    return await tab.evaluate(() => ({
      state: document.getElementById('state').textContent,
      text: document.getElementById('body').innerText,
      shortcut: document.getElementById('shortcut').textContent,
    }));
  } finally {
    await firefoxBrowser.close();
    await rm(profile, { recursive: true, force: true });
  }
}

const commands = {
  launch,
  open,
  evaluate: ({ expression }) => page.evaluate(expression),
  fields,
  waitForFields,
  fill,
  openPopup,
  popup,
  popupWait,
  commands: async () => (await worker()).evaluate(() => chrome.commands.getAll()),
  popupClick,
  popupScreenshot,
  forget,
  firefoxPopup,
  exit: async () => {
    if (browser) await browser.close();
    browser = null;
    return null;
  },
};

const lines = createInterface({ input: process.stdin });
let queue = Promise.resolve();
lines.on('line', (line) => {
  queue = queue.then(async () => {
    let command;
    try {
      command = JSON.parse(line);
      const result = await commands[command.op](command);
      print({ req: command.req, ok: true, result: result ?? null });
    } catch (error) {
      print({ req: command?.req, ok: false, error: String(error?.message ?? error) });
    }
    if (command?.op === 'exit') process.exit(0);
  });
});
lines.on('close', () => {
  queue.then(async () => {
    if (browser) await browser.close();
    process.exit(0);
  });
});

// What the browser tests share: the preview started on a data folder of its own, Debian's
// chromium opened on it with the flags for this closed machine, the database file read and
// written from Python, a new counter set up through the wizard, a back-office screen opened
// from the search, the PIN pad, and the keys a scanner types.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

import { sharedBrowserAddress } from './shared_browser.mjs';

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
// Debian's own python3, which has the sqlite3 module: one that comes earlier on the PATH may be
// a version manager's shim, which costs a second of CPU each time it starts.
export const PYTHON = '/usr/bin/python3';
export const DATABASE = (home) => join(home, 'data', 'com.kestrolabs.pos', 'kestro-pos.db');

// The preview of `binary` on the data folder under `home`, once it has printed its address;
// `env` adds to its environment.
export async function startPreview(binary, home, { port = 0, env: more = {} } = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    ...more,
  };
  const child = spawn(binary, ['--preview', '--port', String(port)], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  // A test that dies of an uncaught error takes its preview with it: left running, the preview
  // would hold the test's output open until the test's time limit.
  const orphaned = () => child.kill('SIGKILL');
  process.once('exit', orphaned);
  exited.then(() => process.off('exit', orphaned));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('kestro-pos printed no address within 20 s')), 20000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(line)) {
        clearTimeout(timer);
        resolve(line);
      }
    });
    exited.then((code) => reject(new Error(`kestro-pos ended with ${code} before printing its address`)));
  });
  const parsed = new URL(url);
  return {
    url,
    origin: parsed.origin,
    port: Number(parsed.port),
    token: parsed.searchParams.get('token'),
    async stop() {
      child.kill('SIGTERM');
      assert.equal(await exited, 0, 'the preview ends cleanly on SIGTERM');
    },
  };
}

// A fresh browser context (its own cookies, storage and pages) with `options` (a viewport): in
// the run's shared chromium (shared_browser.mjs) when ctest runs the test under its fixture,
// else in a chromium of the test's own on a fresh profile. `close()` ends the context, and the
// browser when it is the test's own.
// A print frame's print() opens the browser's own print, which in a headless browser shows
// nothing yet holds the page while it works: a click sent meanwhile is lost, and on a busy
// machine a walk that prints and goes on then waits for a form that was never opened. The
// walks read what was printed from the frame itself, so there the print does nothing and
// the frame stays as long as it would.
const printDoesNothing = (context) =>
  context.addInitScript(() => {
    if (window.top !== window) window.print = () => {};
  });

export async function openBrowser(options = {}) {
  const address = sharedBrowserAddress();
  if (address) {
    let browser;
    try {
      browser = await chromium.connect(address, { timeout: 20000 });
    } catch (e) {
      throw new Error(`The run's shared chromium does not answer: it has likely crashed, which the run's browser_stop reports. ${e.message}`);
    }
    let closing = false;
    browser.on('disconnected', () => {
      if (!closing) process.stderr.write("browser: the run's shared chromium went away during the test\n");
    });
    const context = await browser.newContext(options);
    await printDoesNothing(context);
    return {
      context,
      async close() {
        closing = true;
        await context.close();
        await browser.close();
      },
    };
  }
  const profile = mkdtempSync(join(tmpdir(), 'kestro-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS, ...options,
  });
  await printDoesNothing(context);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A preview on a fresh data folder (named from `prefix`) and a fresh browser context, with
// the page's script errors collected in `problems`. A request that fails and a page that loads
// again are told on stderr: a run that times out then says what the page met. `close()` ends
// the browser context and the preview (which must end cleanly) and removes the data folder.
// `prepare(home)` readies the data folder before the preview starts on it; `ignored(message)`
// leaves out console errors that are expected; `watch(tab)` collects a further tab's errors.
export async function openPreviewPage(binary, prefix, {
  viewport = { width: 1024, height: 680 }, prepare = null, ignored = () => false,
} = {}) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  if (prepare) await prepare(home);
  const preview = await startPreview(binary, home);
  const browser = await openBrowser({ viewport });
  const { context } = browser;
  const problems = [];
  const told = (what) => process.stderr.write(`page: ${what}\n`);
  // The last few answers of the host, read only when a failure is told.
  const answers = [];
  const waiting = new Set();
  const watch = (tab) => {
    tab.on('request', (r) => { if (new URL(r.url()).pathname.startsWith('/bridge')) waiting.add(r); });
    tab.on('response', (r) => {
      if (!new URL(r.url()).pathname.startsWith('/bridge')) return;
      waiting.delete(r.request());
      answers.push(r);
      if (answers.length > 4) answers.shift();
    });
    tab.on('pageerror', (e) => problems.push(e.message));
    tab.on('console', (m) => { if (m.type() === 'error' && !ignored(m)) problems.push(m.text()); });
    tab.on('requestfailed', (r) => told(`${r.method()} ${new URL(r.url()).pathname} failed: ${r.failure()?.errorText}`));
    let loads = 0;
    tab.on('load', () => { if (++loads > 1) told(`loaded again (${loads} times)`); });
  };
  const page = context.pages()[0] ?? (await context.newPage());
  watch(page);
  return {
    home, preview, context, page, problems, watch,
    // What the page showed and was last answered, for a failed test to tell: its alerts and
    // errors, its script errors and the host's last answers with what they were asked.
    async story() {
      const cut = (text, n) => (text.length > n ? `${text.slice(0, n)}… (${text.length} characters)` : text);
      const lines = [];
      try {
        const shown = await page.locator('[role=alert], .error').allTextContents();
        lines.push(`the page's alerts and errors: ${shown.length ? shown.map((t) => JSON.stringify(t.trim())).join(', ') : 'none'}`);
      } catch (e) {
        lines.push(`the page could not be read: ${e.message}`);
      }
      lines.push(`script errors: ${problems.length ? problems.join(' | ') : 'none'}`);
      try {
        const within = (p) => Promise.race([p, new Promise((_, no) => setTimeout(() => no(new Error('the page did not answer in 3 s')), 3000))]);
        const buttons = await within(page.locator('button:visible').allTextContents());
        const frames = await within(page.locator('iframe').count());
        lines.push(`its buttons: ${buttons.map((t) => JSON.stringify(t.trim())).join(', ')}; print frames: ${frames}`);
      } catch (e) {
        lines.push(`its buttons could not be read: ${e.message}`);
      }
      for (const r of answers) {
        let body;
        try {
          body = cut(await r.text(), 600);
        } catch (e) {
          body = `(not kept: ${e.message})`;
        }
        lines.push(`asked ${cut(r.request().postData() ?? '', 200)} → ${r.status()} ${body}`);
      }
      if (!answers.length) lines.push('the host was asked nothing');
      for (const r of waiting) lines.push(`asked ${cut(r.postData() ?? '', 200)} → not answered yet`);
      return lines.join('\n');
    },
    // `then` runs once the browser context and the preview have ended, before the folder goes.
    async close(then = () => {}) {
      await browser.close();
      await preview.stop();
      await then();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// A console error from the print frame's own document (about:srcdoc): the window's content
// policy refuses an A4 page's style attributes as it is parsed (the print path applies them
// afterwards), and the browser reports each refusal there.
export const fromPrintFrame = (m) => m.location()?.url === 'about:srcdoc';

// Renders one screen module on its own, as the back office mounts it. The screen shown before
// is taken down first, so that it asks no more of the host.
export async function showScreen(page, module, name, id, heading) {
  await page.evaluate(async ({ module, name, id, heading }) => {
    const { render } = await import('preact');
    const { html } = await import('/html.js');
    const Screen = (await import(module))[name];
    let host = document.getElementById('screen-test');
    if (host) {
      render(null, host);
    } else {
      host = document.createElement('div');
      host.id = 'screen-test';
      document.body.replaceChildren(host);
    }
    render(html`<${Screen} screen=${{ id, heading }} />`, host);
  }, { module, name, id, heading });
}

// Opens a back-office screen by typing in its search, then waits for the screen's heading.
// `caseless` matches the search's option without regard to case.
export async function openScreen(page, typed, heading, { caseless = false } = {}) {
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement?.type), 'search', "'/' puts the cursor in the search");
  await page.keyboard.type(typed);
  await page.getByRole('option', { name: new RegExp(heading, caseless ? 'i' : '') }).first().waitFor();
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: heading, exact: true }).waitFor();
}

// Holds back the host's answers to the `id` screen's view, as a busy host does, until the
// answered `release()` lets them go; it waits for them to be gone and takes down every route
// of the page.
export async function holdView(page, id) {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/bridge/invoke', async (route) => {
    if ((route.request().postData() ?? '').includes(`"id":"${id}"`)) await held;
    return route.continue();
  });
  return async () => {
    release();
    await page.unrouteAll({ behavior: 'wait' });
  };
}

// Keeps each print frame as the page hands it to the print dialog, in `window.printed` as
// {title, html}: the frame is taken down once the dialog is done (or two seconds on, where the
// dialog says nothing), which on a busy machine can be before a test gets to look for it.
export async function keepPrints(page) {
  await page.evaluate(() => {
    window.printed = [];
    const append = document.body.append.bind(document.body);
    document.body.append = (...nodes) => {
      for (const n of nodes) if (n.tagName === 'IFRAME') window.printed.push({ title: n.title, html: n.srcdoc });
      return append(...nodes);
    };
  });
}

// Resolves once the page has rendered what it was given (two frames on).
export function rendered(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// One query of the database file, answered as a list of rows (lists of values), read with
// Python's sqlite3 module while the program keeps it open.
export function sql(file, query, params = []) {
  const script = 'import json, sqlite3, sys\n' +
    'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\n' +
    'print(json.dumps(c.execute(sys.argv[2], json.loads(sys.argv[3])).fetchall()))\n';
  return JSON.parse(execFileSync(PYTHON, ['-c', script, file, query, JSON.stringify(params)], { encoding: 'utf8' }));
}

// Statements [query, params] run in one transaction on the database file the program has open.
export function sqlWrite(file, statements) {
  const script = 'import json, sqlite3, sys\n' +
    'c = sqlite3.connect(sys.argv[1], timeout=30)\n' +
    'for q, p in json.loads(sys.argv[2]): c.execute(q, p)\n' +
    'c.commit()\n';
  execFileSync(PYTHON, ['-c', script, file, JSON.stringify(statements)]);
}

export async function keypad(page, digits) {
  const pad = page.locator('.keypad');
  for (const d of digits) await pad.getByRole('button', { name: d, exact: true }).click();
}

// A new counter through the role choice and the wizard (a pharmacy, owner Tendai Moyo, PIN 2468),
// logged in with the shift open on the till.
export async function setUpCounter(page, url) {
  await page.goto(url);
  await page.getByRole('button', { name: /^The counter/ }).click();
  await page.getByText('Set up your business', { exact: true }).waitFor();
  const next = page.getByRole('button', { name: 'Next' });
  await page.getByLabel('Registered business name *').fill('Mbare Hardware (Pvt) Ltd');
  await page.getByLabel('Address *').fill('12 Kaguvi Street, Harare');
  await next.click();
  await page.getByLabel('ZIMRA VAT number *').fill('220123456');
  await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
  await next.click();
  await page.getByRole('button', { name: /^Pharmacy/ }).click();
  await next.click();
  await page.getByLabel('Owner name *').fill('Tendai Moyo');
  await page.getByLabel('Owner PIN (min 4 digits) *').fill('2468');
  await page.getByLabel('Confirm PIN *').fill('2468');
  await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
  await page.getByRole('button', { name: 'Create business & start' }).click();
  await page.getByRole('button', { name: /Tendai Moyo/ }).click();
  await keypad(page, '2468');
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.getByRole('button', { name: 'Start Selling' }).click();
  await page.locator('[data-screen="till"]').waitFor();
}

// After a sale the Receipt dialog opens on it; "New sale" leaves it for the next one.
export async function leaveReceipt(page) {
  const receipt = page.getByRole('dialog', { name: 'Receipt' });
  await receipt.getByRole('button', { name: 'New sale' }).click();
  await receipt.waitFor({ state: 'detached' });
}

// A new VAT-registered grocery with its sample products, set up through the wizard (trading as
// `trading` when given); the owner Nyasha Chari (PIN 2468) logged in, the shift open (on `float`
// when given) and the till shown.
export async function setUpGrocer(page, url, { float, trading } = {}) {
  await page.goto(url);
  await page.getByRole('button', { name: /^The counter/ }).click();
  await page.getByText('Set up your business', { exact: true }).waitFor();
  const next = page.getByRole('button', { name: 'Next' });
  await page.getByLabel('Registered business name *').fill('Mbare Fresh Grocers (Pvt) Ltd');
  if (trading) await page.getByLabel('Trading name (if different)').fill(trading);
  await page.getByLabel('Address *').fill('3 Jason Moyo Ave, Harare');
  await next.click();
  await page.getByLabel('ZIMRA VAT number *').fill('220654321');
  await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
  await next.click();
  await page.getByRole('button', { name: /^Grocery/ }).click();
  await next.click();
  await page.getByLabel('Owner name *').fill('Nyasha Chari');
  await page.getByLabel('Owner PIN (min 4 digits) *').fill('2468');
  await page.getByLabel('Confirm PIN *').fill('2468');
  await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
  await page.getByRole('button', { name: 'Create business & start' }).click();
  await page.getByRole('button', { name: /Nyasha Chari/ }).click();
  await page.keyboard.type('2468');
  await page.waitForFunction(() => document.querySelectorAll('.pin-dots .dot.filled').length === 4);
  await page.keyboard.press('Enter');
  if (float) await page.getByLabel(/Opening cash float/).fill(float);
  await page.getByRole('button', { name: 'Start Selling' }).click();
  await page.locator('[data-screen="till"]').waitFor();
}

// Types a code the way a scanner does: every key at once, then Enter, into the focused field.
export async function scan(page, code) {
  await page.evaluate((text) => {
    const target = document.activeElement ?? document.body;
    for (const key of [...text, 'Enter']) {
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    }
  }, code);
}

export async function fitsIn(page, selector, height) {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box && box.y + box.height <= height, `${selector} is within the window (${JSON.stringify(box)})`);
}

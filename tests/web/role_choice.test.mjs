// Drives the browser preview in Debian's chromium: the role choice, its failure sentence, the
// strict content-security policy, and the preview's refusal of calls without its token.
//
//   node tests/web/role_choice.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { openBrowser, startPreview as startSharedPreview } from './till_harness.mjs';

const binary = process.argv[2];
if (!binary) {
  console.error('usage: node role_choice.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const ROLE_FILE = (home) => join(home, 'data', 'com.kestrolabs.pos', 'install-role');

const startPreview = (home) => startSharedPreview(binary, home);

// One raw bridge call, with exactly the headers given.
function call(origin, headers, body) {
  return new Promise((resolve, reject) => {
    const req = request(`${origin}/bridge/invoke`, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, reply: JSON.parse(text) }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

async function withBrowser(fn) {
  const browser = await openBrowser();
  const { context } = browser;
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await fn(page);
    assert.deepEqual(problems, [], 'the page raised no script errors');
  } finally {
    await browser.close();
  }
}

const TITLE = 'Is this machine the counter or a desk?';

async function chooseTheCounter() {
  const home = mkdtempSync(join(tmpdir(), 'kestro-web-'));
  const preview = await startPreview(home);
  try {
    const choose = { name: 'choose_install_role', args: { role: 'desk' } };
    const refusals = [
      [{}, "This call does not carry the preview's token, so it was refused."],
      [{ 'X-Kestro-Token': 'f'.repeat(64) }, "This call does not carry the preview's token, so it was refused."],
      [{ 'X-Kestro-Token': preview.token, Origin: 'http://evil.example' }, 'Calls from another site are refused.'],
    ];
    const hint = 'Open the address Kestro POS printed when it started.';
    for (const [headers, error] of refusals) {
      const { status, reply } = await call(preview.origin, headers, choose);
      assert.equal(status, 403);
      assert.deepEqual(reply, error.includes('token') ? { ok: false, error, hint } : { ok: false, error });
    }
    assert.throws(() => readFileSync(ROLE_FILE(home)), /ENOENT/, 'a refused call writes no role');

    await withBrowser(async (page) => {
      const response = await page.goto(preview.url);
      assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
      await page.getByRole('heading', { name: TITLE }).waitFor();
      await page.getByText('This is asked once. It cannot be changed afterwards.').waitFor();
      await page.getByText('Version 2.3.0').waitFor();
      assert.ok(!page.url().includes('token='), 'the token leaves the address bar');

      // Only the app's own scripts run: an injected inline script is refused.
      const blocked = await page.evaluate(() => new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true });
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true';
        document.head.append(s);
      }));
      assert.equal(blocked, 'script-src-elem');
      assert.equal(await page.evaluate(() => window.__inlineRan), undefined);

      // A desk cannot be undone from the program, so choosing it asks once more; going back
      // chooses nothing.
      await page.getByRole('button', { name: /^A desk/ }).click();
      await page.getByRole('heading', { name: 'Make this machine a desk?' }).waitFor();
      await page.getByText('Kestro POS cannot turn it back into the counter afterwards.', { exact: false }).waitFor();
      await page.getByRole('button', { name: 'Back', exact: true }).click();
      await page.getByRole('heading', { name: TITLE }).waitFor();
      assert.throws(() => readFileSync(ROLE_FILE(home)), /ENOENT/, 'going back stores no role');

      await page.getByRole('button', { name: /^The counter/ }).click();
      // A counter without a business goes on to set one up.
      await page.getByText('Set up your business', { exact: true }).waitFor();
      assert.equal(readFileSync(ROLE_FILE(home), 'utf8'), 'counter');

      // A reload keeps the token for this tab and shows the stored role.
      await page.reload();
      await page.getByText('Set up your business', { exact: true }).waitFor();
      const sentence = await page.evaluate(async () => {
        const { invoke } = await import('/bridge.js');
        try {
          await invoke('choose_install_role', { role: 'desk' });
          return 'accepted';
        } catch (e) {
          return e.message;
        }
      });
      assert.equal(sentence, 'This machine is already set up as the counter.');
    });
    console.log('ok - the role choice stores the counter');
  } finally {
    await preview.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

async function aMachineWithBooksStaysTheCounter() {
  const home = mkdtempSync(join(tmpdir(), 'kestro-web-'));
  mkdirSync(join(home, 'data', 'com.kestrolabs.pos'), { recursive: true });
  writeFileSync(join(home, 'data', 'com.kestrolabs.pos', 'kestro-pos.db'), '');
  const preview = await startPreview(home);
  try {
    await withBrowser(async (page) => {
      // Without a stored role, a machine that holds the books is the counter: no choice is asked.
      await page.goto(preview.url);
      await page.getByText('Set up your business', { exact: true }).waitFor();
      assert.equal(await page.getByRole('heading', { name: TITLE }).count(), 0);
      const sentence = await page.evaluate(async () => {
        const { invoke } = await import('/bridge.js');
        try {
          await invoke('choose_install_role', { role: 'desk' });
          return 'accepted';
        } catch (e) {
          return e.message;
        }
      });
      assert.match(sentence, /^This machine already holds a shop's books, so it stays the counter\./);
      assert.throws(() => readFileSync(ROLE_FILE(home)), /ENOENT/);
    });
    console.log('ok - a machine holding books cannot become a desk');
  } finally {
    await preview.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

try {
  await chooseTheCounter();
  await aMachineWithBooksStaysTheCounter();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}

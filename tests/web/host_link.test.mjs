// The page and its host as a new user meets them in the browser preview: the address opened in
// a second tab without the token shows a card that says what to do; stopping the program shows
// one plain banner; starting it again on the same port brings the page back by itself.
//
//   node tests/web/host_link.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openBrowser, startPreview } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node host_link.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const TITLE = 'Is this machine the counter or a desk?';
const REFUSED = "This call does not carry the preview's token, so it was refused.";
const WHAT_TO_DO = 'Open the address Kestro POS printed when it started.';
const GONE = 'Kestro POS has stopped, so this page cannot reach it.';

const home = mkdtempSync(join(tmpdir(), 'kestro-web-'));
let preview = await startPreview(binary, home);
const browser = await openBrowser();
const { context } = browser;
try {
  const problems = [];
  const page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(preview.url);
  await page.getByRole('heading', { name: TITLE }).waitFor();
  assert.ok(!page.url().includes('token='), 'the token leaves the address bar');

  // A second tab at the address without its token: a card that says what happened and what to do.
  const second = await context.newPage();
  second.on('pageerror', (e) => problems.push(e.message));
  await second.goto(page.url());
  await second.getByText(REFUSED).waitFor();
  await second.getByText(WHAT_TO_DO).waitFor();
  assert.ok(!second.url().includes('token='), 'the token is never put back in the address bar');
  assert.equal(await second.getByRole('heading', { name: TITLE }).count(), 0);
  await second.close();

  // The program stops: one plain banner, and the page stays as it was beneath it.
  const port = preview.port;
  await preview.stop();
  preview = null;
  const banner = page.getByRole('alert').filter({ hasText: GONE });
  await banner.waitFor({ timeout: 15000 });
  assert.equal(await page.getByRole('alert').filter({ hasText: GONE }).count(), 1, 'one banner, not one per try');
  await page.getByRole('heading', { name: TITLE }).waitFor();

  // Started again on the same port: the page comes back by itself, without the token in sight.
  preview = await startPreview(binary, home, { port });
  await banner.waitFor({ state: 'detached', timeout: 15000 });
  await page.getByRole('heading', { name: TITLE }).waitFor();
  assert.ok(!page.url().includes('token='), 'the recovered page keeps the token out of the address bar');
  assert.deepEqual(problems, [], 'the pages raised no script errors');
  console.log('ok - the card without the token, the banner while the host is gone, and the recovery');
} finally {
  await browser.close();
  if (preview) await preview.stop();
  rmSync(home, { recursive: true, force: true });
}

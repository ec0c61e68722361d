// What the browser tests share: the preview started on a data folder of its own,
// Chromium's flags for this closed machine, the database file read from Python, and the keys a
// scanner types.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
export const DATABASE = (home) => join(home, 'data', 'com.kestrolabs.pos', 'kestro-pos.db');

// The preview of `binary` on the data folder under `home`, once it has printed its address.
export async function startPreview(binary, home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  const child = spawn(binary, ['--preview', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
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
  return {
    url,
    async stop() {
      child.kill('SIGTERM');
      assert.equal(await exited, 0, 'the preview ends cleanly on SIGTERM');
    },
  };
}

// One query of the database file, answered as a list of rows (lists of values), read with
// Python's sqlite3 module while the program keeps it open.
export function sql(file, query, params = []) {
  const script = 'import json, sqlite3, sys\n' +
    'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\n' +
    'print(json.dumps(c.execute(sys.argv[2], json.loads(sys.argv[3])).fetchall()))\n';
  return JSON.parse(execFileSync('python3', ['-c', script, file, query, JSON.stringify(params)], { encoding: 'utf8' }));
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

// One chromium for every browser test of a CTest run. A chromium start costs more CPU than many
// a test's own pages, so the run's setup starts one and each test connects to it and opens a
// fresh context (its own cookies, storage and pages); a test run on its own, outside the
// fixture, still launches a browser of its own (till_harness.mjs).
//
//   node tests/web/shared_browser.mjs start DIR   the fixture's setup: returns once it answers
//   node tests/web/shared_browser.mjs stop DIR    the fixture's cleanup: ends it, and fails if
//                                                 it had ended before the run did
//
// The browser serves Playwright's own protocol on loopback, at an address whose path is 128
// random bits: only a holder of the address can drive it, and the address is kept in a file
// only this user can read, DIR/<pid of ctest>/endpoint (setup, tests and cleanup are all
// ctest's children, so two runs never meet). A client sees only the contexts it opened, and
// its dialogs reach no other client. A keeper process owns the browser: it ends it when the
// cleanup asks, or when the ctest that started it is gone (a run killed before its cleanup).
import { spawn } from 'node:child_process';
import {
  closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// A process that has ended but is not yet reaped (a zombie) counts as ended.
const alive = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/s.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The files of a run's folder: `endpoint` (the address tests connect to, once it answers),
// `keeper` (the keeper's pid), `ended` (why the browser ended before cleanup asked) and the
// keeper's log.
const files = (dir) => ({
  endpoint: join(dir, 'endpoint'), keeper: join(dir, 'keeper'), ended: join(dir, 'ended'), log: join(dir, 'keeper.log'),
});
const runFolder = (base) => join(base, String(process.ppid));

// The address of the run's shared browser, for a test that ctest runs under the fixture
// (KESTRO_SHARED_BROWSER names the fixture's folder); null for a test run any other way.
export function sharedBrowserAddress() {
  const base = process.env.KESTRO_SHARED_BROWSER;
  if (!base) return null;
  const { endpoint } = files(runFolder(base));
  return existsSync(endpoint) ? readFileSync(endpoint, 'utf8').trim() : null;
}

async function start(base) {
  const run = process.ppid;
  mkdirSync(base, { recursive: true, mode: 0o700 });
  // Folders of runs killed before their cleanup: their keepers saw the run go and ended their
  // browsers; a keeper killed outright took its browser with it (Playwright ends the browser
  // when the process that launched it dies).
  for (const name of readdirSync(base)) {
    if (/^\d+$/.test(name) && (Number(name) === run || !alive(Number(name)))) {
      rmSync(join(base, name), { recursive: true, force: true });
    }
  }
  const dir = runFolder(base);
  mkdirSync(dir, { mode: 0o700 });
  const f = files(dir);
  // The keeper writes to a file of its own: were it to hold the setup's output open, ctest would
  // wait on the setup until the browser ended.
  const log = openSync(f.log, 'a', 0o600);
  const keeper = spawn(process.execPath, [fileURLToPath(import.meta.url), 'keep', dir, String(run)], {
    detached: true, stdio: ['ignore', log, log],
  });
  closeSync(log);
  let exited = null;
  keeper.on('exit', (code, signal) => { exited = signal ?? code; });
  const deadline = Date.now() + 30000;
  while (!existsSync(f.endpoint)) {
    if (exited !== null) {
      throw new Error(`the shared chromium's keeper ended (${exited}) before the browser answered:\n` +
        readFileSync(f.log, 'utf8'));
    }
    if (Date.now() > deadline) {
      keeper.kill('SIGKILL');
      throw new Error('the shared chromium did not answer within 30 s');
    }
    await sleep(50);
  }
  keeper.unref();
  console.log(`a shared chromium for run ${run}`);
}

async function keep(dir, run) {
  const f = files(dir);
  const [{ chromium }, { CHROMIUM_FLAGS }] = await Promise.all([import('playwright-core'), import('./till_harness.mjs')]);
  const server = await chromium.launchServer({
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS, host: '127.0.0.1',
  });
  let stopping = false;
  const stop = async (why) => {
    if (stopping) return;
    stopping = true;
    if (why) writeFileSync(f.ended, why);
    await server.close();
    process.exit(0);
  };
  server.on('close', () => {
    if (!stopping) writeFileSync(f.ended, 'the shared chromium ended (crashed or was killed) before the run finished');
    process.exit(0);
  });
  process.on('SIGTERM', () => stop(''));
  process.on('SIGINT', () => stop(''));
  writeFileSync(f.keeper, String(process.pid));
  writeFileSync(`${f.endpoint}.new`, server.wsEndpoint(), { mode: 0o600 });
  renameSync(`${f.endpoint}.new`, f.endpoint);
  for (;;) {
    await sleep(1000);
    if (!alive(run)) await stop('the test run ended before its cleanup');
  }
}

async function stopRun(base) {
  const dir = runFolder(base);
  const f = files(dir);
  if (!existsSync(dir)) {
    console.log('no shared chromium was started for this run');
    return;
  }
  let ended = existsSync(f.ended) ? readFileSync(f.ended, 'utf8') : '';
  const pid = existsSync(f.keeper) ? Number(readFileSync(f.keeper, 'utf8')) : 0;
  if (pid && alive(pid)) {
    process.kill(pid, 'SIGTERM');
    const deadline = Date.now() + 15000;
    while (alive(pid) && Date.now() < deadline) await sleep(50);
    if (alive(pid)) {
      process.kill(pid, 'SIGKILL');
      ended ||= 'the shared chromium did not end within 15 s and was killed';
    }
  } else if (!ended) {
    ended = "the shared chromium's keeper had ended before the run finished";
  }
  rmSync(dir, { recursive: true, force: true });
  if (ended) throw new Error(ended);
  console.log('shared chromium ended');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [mode, dir, run] = process.argv.slice(2);
  const modes = { start: () => start(dir), keep: () => keep(dir, Number(run)), stop: () => stopRun(dir) };
  if (!modes[mode] || !dir) {
    console.error('usage: node shared_browser.mjs start|stop DIR');
    process.exit(2);
  }
  modes[mode]().catch((e) => {
    console.error(e.message ?? e);
    process.exit(1);
  });
}

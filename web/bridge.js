// The page's only way to the host: invoke(name, args) answers the command's value or throws an
// Error whose message is the host's sentence; listen(event, fn) receives the host's events.
// In the window the calls travel over WebKit's script-message channel; in the browser preview
// over HTTP to 127.0.0.1, carrying the preview's token.
//
// onHostState(fn) follows whether the host can be reached: {kind: 'ok'}; {kind: 'refused',
// message, hint} when the preview turned the page away for want of its token (a bookmark, a new
// tab, another browser); {kind: 'gone'} while the host does not answer at all, during which the
// page asks again quietly every few seconds and starts afresh once it is back.
const channel = globalThis.webkit?.messageHandlers?.kestro ?? null;
const listeners = new Map();
const hostWatchers = new Set();
let hostState = { kind: 'ok' };
let probing = null;
const PROBE_MS = 2000;

function deliver(event, payload) {
  for (const fn of listeners.get(event) ?? []) fn(payload);
}

let token = '';
if (!channel) {
  const params = new URLSearchParams(location.search);
  if (params.has('token')) {
    token = params.get('token');
    sessionStorage.setItem('kestro.previewToken', token);
    // Keeps the token out of the address bar, the history and any copied link.
    history.replaceState(null, '', location.pathname);
  } else {
    token = sessionStorage.getItem('kestro.previewToken') ?? '';
  }
}

function setHostState(next) {
  if (hostState.kind === next.kind && hostState.message === next.message) return;
  hostState = next;
  for (const fn of hostWatchers) fn(hostState);
}

export function hostStateKind() {
  return hostState.kind;
}

export function onHostState(fn) {
  hostWatchers.add(fn);
  fn(hostState);
  return () => hostWatchers.delete(fn);
}

function settle(reply) {
  if (reply && reply.ok === true) return reply.value;
  throw new Error(reply && typeof reply.error === 'string' ? reply.error : 'Kestro POS did not answer.');
}

function post(call) {
  return fetch('/bridge/invoke', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Kestro-Token': token },
    body: call,
    cache: 'no-store',
  });
}

// While the host is gone: asks again now and then; once it answers, the page starts afresh
// (the host that answers is a new run, whose store knows nothing of this page yet).
function watchForHost() {
  if (probing) return;
  setHostState({ kind: 'gone' });
  probing = setInterval(async () => {
    try {
      const response = await post(JSON.stringify({ name: 'install_state', args: {} }));
      const reply = await response.json().catch(() => null);
      clearInterval(probing);
      probing = null;
      if (reply && reply.ok === true) {
        location.reload();
      } else {
        noteRefusal(response, reply);
      }
    } catch {
      // Still gone; the banner stays.
    }
  }, PROBE_MS);
}

function noteRefusal(response, reply) {
  if (response.status === 403 && reply && typeof reply.hint === 'string') {
    setHostState({ kind: 'refused', message: reply.error, hint: reply.hint });
  }
}

export async function invoke(name, args = {}) {
  const call = JSON.stringify({ name, args });
  if (channel) return settle(JSON.parse(await channel.postMessage(call)));
  let response;
  try {
    response = await post(call);
  } catch (e) {
    watchForHost();
    throw new Error('Kestro POS is not running, so this could not be done.');
  }
  const reply = await response.json().catch(() => null);
  noteRefusal(response, reply);
  return settle(reply);
}

export function listen(event, fn) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(fn);
  return () => listeners.get(event).delete(fn);
}

if (channel) {
  globalThis.__kestroEvent = deliver;
} else if (token) {
  const source = new EventSource('/bridge/events?token=' + encodeURIComponent(token));
  source.onmessage = (m) => {
    const { event, payload } = JSON.parse(m.data);
    deliver(event, payload);
  };
  // The stream drops when the host goes: find out whether it is gone or only restarted it.
  source.onerror = () => {
    post(JSON.stringify({ name: 'install_state', args: {} })).then(
      (response) => response.json().catch(() => null).then((reply) => noteRefusal(response, reply)),
      () => watchForHost(),
    );
  };
}

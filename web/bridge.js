// The page's only way to the host: invoke(name, args) answers the command's value or throws an
// Error whose message is the host's sentence; listen(event, fn) receives the host's events.
// In the window the calls travel over WebKit's script-message channel; in the browser preview
// over HTTP to 127.0.0.1, carrying the preview's token.
const channel = globalThis.webkit?.messageHandlers?.kestro ?? null;
const listeners = new Map();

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

function settle(reply) {
  if (reply && reply.ok === true) return reply.value;
  throw new Error(reply && typeof reply.error === 'string' ? reply.error : 'Kestro POS did not answer.');
}

export async function invoke(name, args = {}) {
  const call = JSON.stringify({ name, args });
  if (channel) return settle(JSON.parse(await channel.postMessage(call)));
  const response = await fetch('/bridge/invoke', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Kestro-Token': token },
    body: call,
  });
  return settle(await response.json().catch(() => null));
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
}

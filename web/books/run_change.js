// One change sent from a books screen: the store action's {ok} shows the screen's success
// sentence, a refusal its error (or the screen's fallback), a thrown error its sentence.
import { html } from '../html.js';
import { act } from '../store.js';

export async function runChange({ name, args, doneText, failedText, setBusy, setMessage, after }) {
  setBusy(true);
  setMessage(null);
  let res = null;
  try {
    res = await act(name, ...args);
    if (res?.ok) setMessage({ tone: 'good', text: res.message || doneText });
    else setMessage({ tone: 'bad', text: res?.error || failedText });
  } catch (e) {
    setMessage({ tone: 'bad', text: e.message || failedText });
  } finally {
    setBusy(false);
    after?.(res);
  }
  return res;
}

export function Message({ message }) {
  if (!message) return null;
  return message.tone === 'bad'
    ? html`<p class="error" role="alert">${message.text}</p>`
    : html`<p class="books-done" role="status">${message.text}</p>`;
}

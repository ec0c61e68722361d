// Short notices at the foot of the window. `toast(text, tone)` from anywhere; one `ToastHost`
// in the root draws them. A notice goes by itself after a few seconds or when clicked.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';

const subscribers = new Set();
let nextId = 1;

export function toast(text, tone = 'info') {
  const item = { id: nextId++, text, tone };
  for (const fn of subscribers) fn(item);
}

export function ToastHost() {
  const [items, setItems] = useState([]);
  useEffect(() => {
    const add = (item) => {
      setItems((list) => [...list, item]);
      setTimeout(() => setItems((list) => list.filter((i) => i.id !== item.id)), 5000);
    };
    subscribers.add(add);
    return () => subscribers.delete(add);
  }, []);
  return html`<div class="toasts" role="status" aria-live="polite">
    ${items.map((i) => html`<button type="button" key=${i.id} class=${'toast ' + i.tone}
        onClick=${() => setItems((list) => list.filter((x) => x.id !== i.id))}>${i.text}</button>`)}
  </div>`;
}

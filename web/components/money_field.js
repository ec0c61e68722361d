// A money amount typed in units with two places ("50.00"). The text goes to C++ as typed, so
// what it is worth (or why it cannot be read) is the view's to say; a plain text box, since a
// number box hands the page nothing at all for "50,00".
import { useEffect, useRef } from 'preact/hooks';
import { html } from '../html.js';

export function MoneyField({ id, label, value, onInput, autofocus = false }) {
  const input = useRef(null);
  // The attribute alone works only for a page's first drawing, not for a screen drawn later.
  useEffect(() => { if (autofocus && input.current) input.current.focus(); }, []);
  return html`
    <label class="field" for=${id}>
      <span>${label}</span>
      <input id=${id} ref=${input} type="text" inputmode="decimal" autocomplete="off" value=${value}
             autofocus=${autofocus} onInput=${(e) => onInput(e.currentTarget.value)} />
    </label>`;
}

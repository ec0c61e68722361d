// A money amount typed in units with two places ("50.00"). The text goes to C++ as typed; what
// it is worth is the view's to say.
import { html } from '../html.js';

export function MoneyField({ id, label, value, onInput, autofocus = false }) {
  return html`
    <label class="field" for=${id}>
      <span>${label}</span>
      <input id=${id} type="number" inputmode="decimal" step="0.01" min="0" value=${value} autofocus=${autofocus}
             onInput=${(e) => onInput(e.currentTarget.value)} />
    </label>`;
}

// The PIN keypad: 1 to 9, delete, 0 and the submit key with a tick. `onKey` receives "0".."9",
// "delete" or "submit". The physical keyboard works too while `keyboard` is set: digits,
// Backspace and Enter.
import { useEffect } from 'preact/hooks';
import { html } from '../html.js';

const DIGITS = ['1', '2', '3', '4', '5', '6', '7', '8', '9'];

export function Keypad({ onKey, canSubmit, submitLabel, keyboard = true }) {
  useEffect(() => {
    if (!keyboard) return undefined;
    const onDown = (e) => {
      if (e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement) return;
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      if (/^[0-9]$/.test(e.key)) onKey(e.key);
      else if (e.key === 'Backspace') onKey('delete');
      else if (e.key === 'Enter' && canSubmit) onKey('submit');
      else return;
      e.preventDefault();
    };
    document.addEventListener('keydown', onDown);
    return () => document.removeEventListener('keydown', onDown);
  }, [onKey, canSubmit, keyboard]);
  return html`
    <div class="keypad">
      ${DIGITS.map((d) => html`<button type="button" class="key" onClick=${() => onKey(d)}>${d}</button>`)}
      <button type="button" class="key key-delete" aria-label="Delete the last digit" title="Delete the last digit"
              onClick=${() => onKey('delete')}>⌫</button>
      <button type="button" class="key" onClick=${() => onKey('0')}>0</button>
      <button type="button" class="key key-submit" aria-label=${submitLabel} title=${submitLabel}
              disabled=${!canSubmit} onClick=${() => onKey('submit')}>✓</button>
    </div>`;
}

// The row of PIN dots as the view gives them: true for a typed digit.
export function PinDots({ dots }) {
  return html`<div class="pin-dots" aria-hidden="true">
    ${(dots ?? []).map((filled) => html`<span class=${filled ? 'dot filled' : 'dot'}></span>`)}
  </div>`;
}

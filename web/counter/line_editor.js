// LineEditor: quantity, unit price and discount of one cart line. C++ works out the readout,
// the notes and whether a manager must approve; an override goes through ManagerPinDialog and
// is applied (and recorded) by C++ with the approval that PIN gave.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { act } from '../store.js';
import { Dialog } from '../components/dialog.js';
import { ManagerPinDialog } from '../components/manager_pin_dialog.js';

const till = (name, args) => invoke('store:till.' + name, args);

export function LineEditor({ lineKey, onClose }) {
  const [typed, setTyped] = useState(null);
  const [v, setView] = useState(null);
  const [approving, setApproving] = useState(false);
  const [error, setError] = useState('');
  const asked = useRef(0);

  const ask = (next) => {
    const mine = ++asked.current;
    return till('lineEditor', { key: lineKey, ...(next ?? {}) }).then((answer) => {
      if (mine !== asked.current) return;
      if (!answer) { onClose(); return; }
      setView(answer);
      if (!next) setTyped(answer.initial);
    }, (e) => setError(e.message));
  };
  useEffect(() => { ask(null); }, [lineKey]);

  const change = (field) => (e) => {
    const next = { ...typed, [field]: e.currentTarget.value };
    setTyped(next);
    setError('');
    ask(next);
  };

  const apply = async (approverId) => {
    try {
      const result = await till('applyLineEdit', { key: lineKey, ...typed, approverId: approverId ?? '' });
      if (result.ok) onClose();
      else setError(result.error);
    } catch (e) {
      setError(e.message);
    }
  };

  if (!v || !typed) return null;
  if (approving) {
    return html`<${ManagerPinDialog} title=${v.approval.title} detail=${v.approval.text}
      onApproved=${(person) => { setApproving(false); apply(person.id); }}
      onClose=${() => setApproving(false)} />`;
  }
  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className="line-editor">
      <form onSubmit=${(e) => { e.preventDefault(); if (v.valid) (v.needsApproval ? setApproving(true) : apply()); }}>
        ${['quantity', 'unitPrice', 'discount'].map((f) => html`
          <label class="field" for=${'line-' + f}>
            <span>${v.fields[f]}</span>
            <input id=${'line-' + f} inputmode="decimal" autocomplete="off" value=${typed[f]} onInput=${change(f)} />
          </label>`)}
        <p class="readout"><strong>${v.lineTotal}</strong>${v.discountText ? html` <span class="muted">${v.discountText}</span>` : null}</p>
        ${v.notes.map((n) => html`<p class="note warn">${n}</p>`)}
        ${!v.valid && v.error ? html`<p class="error">${v.error}</p>` : null}
        ${error ? html`<p class="error" role="alert">${error}</p>` : null}
        <div class="actions">
          <button type="button" class="secondary danger" onClick=${() => act('removeFromCart', lineKey).then(onClose, (e) => setError(e.message))}>${v.remove}</button>
          <span class="spacer"></span>
          <button type="button" class="secondary" onClick=${onClose}>${v.cancel}</button>
          <button type="submit" class="primary" disabled=${!v.valid}>${v.apply}</button>
        </div>
      </form>
    <//>`;
}

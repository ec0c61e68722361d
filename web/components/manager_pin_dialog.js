// ManagerPinDialog: a manager's or owner's PIN approves what the till asks. `onApproved` gets the
// approving person; `onClose` is called on Cancel, a click outside, or Escape.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, view } from '../store.js';
import { Dialog } from './dialog.js';

export function ManagerPinDialog({ title, detail, onApproved, onClose }) {
  const [pad, setPad] = useState(null);
  const [typed, setTyped] = useState('');
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);
  const input = useRef(null);
  const waitTimer = useRef(null);

  // The field shows what was typed until the view says what of it is kept.
  const typedNow = useRef('');
  const ask = (digits) => {
    typedNow.current = digits;
    setTyped(digits);
    const mine = ++asked.current;
    return view('managerPin', { digits }).then((v) => {
      if (mine !== asked.current) return;
      setPad(v);
      typedNow.current = v.digits;
      setTyped(v.digits);
      // While a wait after too many wrong PINs runs, ask again each second for what is left.
      clearTimeout(waitTimer.current);
      if (v.waitSeconds > 0) waitTimer.current = setTimeout(() => ask(typedNow.current), 1000);
    });
  };
  useEffect(() => {
    ask('');
    input.current?.focus();
    return () => clearTimeout(waitTimer.current);
  }, []);

  const approve = async () => {
    if (busy) return;
    setBusy(true);
    try {
      // The PIN as typed at this moment, which the last drawing may not show yet.
      const now = await view('managerPin', { digits: typedNow.current });
      if (!now.canSubmit) return;
      const approver = await act('verifyManager', now.digits);
      if (approver) {
        onApproved(approver);
        return;
      }
      setMessage(now.noMatch);
      await ask('');
    } catch (e) {
      setMessage(e.message);
      await ask('');
    } finally {
      setBusy(false);
    }
  };

  return html`
    <${Dialog} title=${title} onClose=${onClose} className="manager-pin">
      ${detail ? html`<p>${detail}</p>` : null}
      <label class="field" for="manager-pin">
        <span>${pad?.fieldLabel ?? ''}</span>
        <input id="manager-pin" ref=${input} type="password" inputmode="numeric" autocomplete="off"
               value=${typed}
               onInput=${(e) => { setMessage(''); ask(e.currentTarget.value); }}
               onKeyDown=${(e) => { if (e.key === 'Enter') { e.preventDefault(); approve(); } }} />
      </label>
      ${message ? html`<p class="error" role="alert">${message}</p>` : null}
      ${pad?.wait ? html`<p class="pin-wait" role="status">${pad.wait}</p>` : null}
      <div class="actions">
        <button type="button" class="secondary" onClick=${onClose}>Cancel</button>
        <button type="button" class="primary" disabled=${!pad?.canSubmit || busy} onClick=${approve}>Approve</button>
      </div>
    <//>`;
}

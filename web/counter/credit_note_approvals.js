// CreditNoteApprovals: the desk's panel of credit notes the counter is asking about. It reads
// `listCreditNotes` at once and every `pollMs`, and lays out the alerts the view
// ("creditNoteApprovals") draws from that list; the first desk to answer decides.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, view } from '../store.js';

export function CreditNoteApprovals() {
  const [v, setV] = useState(null);
  const [declining, setDeclining] = useState('');
  const [note, setNote] = useState('');
  const [outcomes, setOutcomes] = useState({});
  useEffect(() => {
    let stopped = false;
    let timer = null;
    const read = async () => {
      try {
        const first = await view('creditNoteApprovals', {});
        if (stopped || !first?.shown) return;
        const requests = await act('listCreditNotes');
        const next = await view('creditNoteApprovals', { requests });
        if (!stopped) setV(next);
        timer = setTimeout(read, next.pollMs);
      } catch {
        if (!stopped) timer = setTimeout(read, 10000);
      }
    };
    read();
    return () => { stopped = true; clearTimeout(timer); };
  }, []);
  if (!v) return null;

  const answer = async (alert, approve) => {
    let text;
    try {
      const r = approve ? await act('approveCreditNote', alert.id) : await act('declineCreditNote', alert.id, note);
      text = r?.ok ? (approve ? alert.approvedText : v.declinedText) : (r?.error || v.failedText);
    } catch (e) {
      text = e.message || v.failedText;
    }
    setDeclining('');
    setNote('');
    setOutcomes({ ...outcomes, [alert.id]: { alert, text } });
  };
  const asking = v.alerts.filter((a) => !outcomes[a.id]);
  const answered = Object.values(outcomes);
  if (!asking.length && !answered.length) return null;
  return html`
    <div class="credit-note-approvals">
      ${asking.map((a) => html`
        <div class="banner warn" role="alert" key=${a.id}>
          <p><strong>${a.text}</strong> ${a.detail}</p>
          ${declining === a.id ? html`
            <label>${v.noteLabel} <input value=${note} onInput=${(e) => setNote(e.currentTarget.value)} /></label>
            <button type="button" class="secondary" onClick=${() => answer(a, false)}>${v.declineLabel}</button>
            <button type="button" class="link" onClick=${() => setDeclining('')}>${v.backLabel}</button>` : html`
            <button type="button" class="primary" onClick=${() => answer(a, true)}>${v.approveLabel}</button>
            <button type="button" class="secondary" onClick=${() => setDeclining(a.id)}>${v.declineLabel}</button>`}
        </div>`)}
      ${answered.map((o) => html`
        <div class="banner" role="status" key=${'done-' + o.alert.id}>
          <p>${o.text}</p>
          <button type="button" class="secondary" onClick=${() => {
            const rest = { ...outcomes };
            delete rest[o.alert.id];
            setOutcomes(rest);
          }}>${v.dismissLabel}</button>
        </div>`)}
    </div>`;
}

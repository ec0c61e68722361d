// CreditNotesToIssueDialog: the till's list of approved credit notes, each issued with "Issue".
// The texts, amounts and the confirmation after issuing are the view's
// ("creditNotesToIssue"); the dialog sends `issueCreditNote` and reloads the list.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { Dialog } from '../components/dialog.js';

export function CreditNotesToIssueDialog({ onClose }) {
  const [round, setRound] = useState(0);
  const [issuing, setIssuing] = useState('');
  const [error, setError] = useState('');
  const [done, setDone] = useState(null);
  const v = useView('creditNotesToIssue', done ? { round, done: done.result, id: done.id } : { round });
  if (!v) return null;

  const issue = async (row) => {
    setIssuing(row.id);
    setError('');
    try {
      const r = await act('issueCreditNote', row.id);
      if (r?.ok) setDone({ id: row.id, result: r });
      else setError(r?.error || v.failedText);
    } catch (e) {
      setError(e.message || v.failedText);
    } finally {
      setIssuing('');
      setRound(round + 1);
    }
  };

  if (done && v.done) {
    return html`
      <${Dialog} title=${v.done.title} onClose=${onClose} closeButton=${false}>
        <p>${v.done.text}</p>
        <p class="muted">${v.done.approvedBy}</p>
        <div class="actions"><button type="button" class="primary" autofocus onClick=${onClose}>${v.done.doneLabel}</button></div>
      </${Dialog}>`;
  }
  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className="credit-notes-dialog" closeButton=${false}>
      <p>${v.note}</p>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      ${v.rows.length === 0 ? html`<p class="muted">${v.empty}</p>` : html`
        <table class="list" data-list="to-issue">
          <thead><tr>${v.columns.map((h) => html`<th>${h}</th>`)}</tr></thead>
          <tbody>
            ${v.rows.map((r) => html`
              <tr key=${r.id}>
                <td>${r.sale}</td><td class="num">${r.handBack}</td><td>${r.by}</td><td>${r.reason}</td><td>${r.approved}</td>
                <td><button type="button" class="primary" disabled=${issuing !== ''} onClick=${() => issue(r)}>
                  ${issuing === r.id ? v.issuingLabel : v.issueLabel}</button></td>
              </tr>`)}
          </tbody>
        </table>`}
      <div class="actions"><button type="button" class="secondary" onClick=${onClose}>${v.closeLabel}</button></div>
    </${Dialog}>`;
}

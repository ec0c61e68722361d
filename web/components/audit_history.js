// AuditHistoryModal: what the audit trail holds about one record, newest first. Any screen opens
// it with the record's table ("staff", "product", "customer" …), id and title; the rows and
// their texts are C++'s (the store action recordHistory, read through the store's operations).
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act } from '../store.js';
import { Dialog } from './dialog.js';

// The label of the button that opens the dialog, the same on every screen.
export const HISTORY_LABEL = 'History';

export function AuditHistoryModal({ entity, id, title, onClose }) {
  const [answer, setAnswer] = useState(null);
  const [failed, setFailed] = useState(null);
  useEffect(() => {
    let current = true;
    act('recordHistory', { entity, id, title })
      .then((v) => { if (current) setAnswer(v); }, (e) => { if (current) setFailed(e.message); });
    return () => { current = false; };
  }, [entity, id, title]);
  const heading = answer?.title ?? `History: ${title}`;
  return html`
    <${Dialog} title=${heading} onClose=${onClose} className="audit-history" closeButton=${false}>
      ${failed ? html`<p class="error" role="alert">Could not read the history: ${failed}</p>` : null}
      ${!failed && !answer ? html`<p class="loading">Reading the audit trail.</p>` : null}
      ${answer && answer.rows.length === 0 ? html`<p class="muted">${answer.empty}</p>` : null}
      ${answer && answer.rows.length > 0 ? html`
        <ol class="history-rows">
          ${answer.rows.map((r) => html`<li key=${r.id}>
            <b>${r.label}</b> <span class="muted">${r.line}</span>
            ${r.detail ? html`<div>${r.detail}</div>` : null}
            ${r.changes.length ? html`<ul class="changes">${r.changes.map((c, i) => html`
              <li key=${i}>${c.field}: ${c.from} ${answer.to} ${c.to}</li>`)}</ul>` : null}
          </li>`)}
        </ol>` : null}
      <div class="dialog-buttons"><button type="button" onClick=${onClose}>${answer?.close ?? 'Close'}</button></div>
    <//>`;
}

// ReprintDialog: this till's recent sales to reprint, newest first, with a search by time or
// amount. The list and its texts (amount, time, what the search matches) come from the store's
// `recentSalesForReprint`; choosing a sale loads it with its receipt (`loadSaleForReprint`)
// and hands it to the till, which opens the receipt dialog.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act } from '../store.js';
import { Dialog } from '../components/dialog.js';

export function ReprintDialog({ onChosen, onClose }) {
  const [sales, setSales] = useState(null);
  const [query, setQuery] = useState('');
  const [error, setError] = useState('');
  useEffect(() => {
    act('recentSalesForReprint').then(setSales, (e) => { setSales([]); setError(e.message); });
  }, []);

  // The last receipt anybody selling may reprint; an earlier one is a copy for those who may.
  const choose = async (id, last) => {
    setError('');
    try {
      const sale = last ? await act('reprintLastSale') : await act('loadSaleForReprint', id);
      if (!sale) {
        setError('That sale could no longer be found.');
        return;
      }
      onChosen?.(sale);
    } catch (e) {
      setError(e.message);
    }
  };

  const wanted = query.trim().toLowerCase();
  const shown = (sales ?? []).filter((s) => !wanted || s.searchText.includes(wanted));
  const newest = sales?.[0];
  return html`
    <${Dialog} title="Reprint a receipt" onClose=${onClose} className="reprint-dialog">
      ${newest ? html`
        <button type="button" class="wide" onClick=${() => choose(newest.id, true)}>
          Reprint last receipt - ${newest.amountText} at ${newest.timeText}
        </button>` : null}
      <input type="search" placeholder="Search by time or amount…" aria-label="Search by time or amount"
             value=${query} onInput=${(e) => setQuery(e.currentTarget.value)} />
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      ${newest && !newest.mayReprint ? html`<p class="muted">Earlier receipts are reprinted by someone whose account may print A4 documents.</p>` : null}
      ${sales === null ? null : shown.length === 0
        ? html`<p class="muted">${sales.length === 0 ? 'No sales on this till yet.' : 'No sale matches that search.'}</p>`
        : html`
          <ul class="reprint-list">
            ${shown.map((s) => html`
              <li key=${s.id}>
                <span><strong>${s.amountText}</strong> <span class="muted">${s.timeText}${s.refund ? ' · refund' : ''}</span></span>
                ${s.mayReprint ? html`<button type="button" class="secondary" onClick=${() => choose(s.id)}>Reprint</button>` : null}
              </li>`)}
          </ul>`}
    <//>`;
}

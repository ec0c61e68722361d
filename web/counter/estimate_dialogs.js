// The till's two estimate dialogs. SaveAsEstimateDialog keeps the cart as a quotation instead
// of selling it; RecallEstimateDialog fills the cart from a quotation the customer came back
// to accept. Their texts, the cart's summary and the list are C++'s ("view.saveAsEstimate",
// "view.recallEstimate"); the page keeps what is typed and sends it as store actions. The
// printed page is C++'s too ("view.estimatePrint").
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { Dialog } from '../components/dialog.js';
import { CustomerPicker } from '../components/party_pickers.js';
import { printHtmlPage } from './receipt_dialog.js';

const trimmed = (text) => (text ?? '').trim() || null;

// Prints an estimate (or one kept revision) for the buyer given; answers the error, if any.
export async function printEstimate(estimateId, { revision, customerId } = {}) {
  const args = { estimateId };
  if (revision) args.revision = revision;
  if (customerId !== undefined) args.customerId = customerId ?? '';
  const job = await view('estimatePrint', args);
  if (job.error) return job.error;
  await printHtmlPage(job.html, job.jobName);
  return '';
}

export function SaveAsEstimateDialog({ onClose, onSaved }) {
  const [number, setNumber] = useState('');
  const [saved, setSaved] = useState(null);
  const v = useView('saveAsEstimate', { number });
  const [form, setForm] = useState(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  useEffect(() => {
    if (v && !form) {
      setForm({ name: v.customer?.name ?? '', customer: v.customer, validUntil: v.validUntil, leadTime: '', notes: '' });
    }
  }, [v]);
  if (!v || !form) return null;
  const field = (key) => ({ value: form[key], onInput: (e) => setForm({ ...form, [key]: e.currentTarget.value }) });

  const save = async () => {
    setBusy(true);
    setError('');
    try {
      const estimate = await act('saveEstimate', {
        customerId: form.customer?.id ?? null,
        customerName: trimmed(form.name) ?? form.customer?.name ?? null,
        notes: trimmed(form.notes),
        leadTime: trimmed(form.leadTime),
        validUntil: form.validUntil || null,
      });
      setSaved(estimate);
      setNumber(estimate.number);
      onSaved?.(estimate);
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
    }
  };
  const print = async () => setError(await printEstimate(saved.id, { customerId: form.customer?.id ?? null }));
  const clearTill = async () => {
    await act('clearCart').catch(() => {});
    onClose();
  };

  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className="estimate-dialog">
      ${saved && v.savedHeading ? html`
        <p><strong>${v.savedHeading}</strong></p>
        <p>${v.savedNote}</p>
        ${error ? html`<p class="error" role="alert">${error}</p>` : null}
        <div class="actions">
          <button type="button" class="secondary" onClick=${print}>${v.printLabel}</button>
          <button type="button" class="secondary" onClick=${clearTill}>${v.clearLabel}</button>
          <button type="button" onClick=${onClose}>${v.keepLabel}</button>
        </div>` : html`
        <p class="muted">${v.summary}</p>
        <${CustomerPicker} id="estimate-quoted-to" label=${v.quotedToLabel} name=${form.name} customer=${form.customer}
          newNote=${v.newNameNote} onChange=${(name, customer) => setForm({ ...form, name, customer })} />
        <label>${v.validUntilLabel} <input type="date" ...${field('validUntil')} /></label>
        <p class="muted small">${v.validUntilNote}</p>
        <label>${v.leadTimeLabel} <input placeholder=${v.leadTimePlaceholder} ...${field('leadTime')} /></label>
        <p class="muted small">${v.leadTimeNote}</p>
        <label>${v.notesLabel} <textarea rows="3" placeholder=${v.notesPlaceholder} ...${field('notes')}></textarea></label>
        <p class="muted small">${v.notesNote}</p>
        ${error ? html`<p class="error" role="alert">${error}</p>` : null}
        <div class="actions">
          <button type="button" class="secondary" onClick=${onClose}>${v.cancelLabel}</button>
          <button type="button" disabled=${busy || !v.saveEnabled} onClick=${save}>${v.saveLabel}</button>
        </div>`}
    <//>`;
}

export function RecallEstimateDialog({ onClose, onLoaded }) {
  const [search, setSearch] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const v = useView('recallEstimate', { search });
  if (!v) return null;
  const load = async (id) => {
    setBusy(true);
    setError('');
    try {
      const res = await act('loadEstimateIntoCart', id);
      if (!res?.ok) {
        setError(res?.error || v.loadFailed);
        return;
      }
      onLoaded?.(id);
      onClose();
    } catch (e) {
      setError(e.message || v.loadFailed);
    } finally {
      setBusy(false);
    }
  };
  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className="estimate-dialog" closeButton=${false}>
      <p class="muted">${v.note}</p>
      <input type="search" placeholder=${v.searchPlaceholder} aria-label=${v.searchPlaceholder} value=${search}
             onInput=${(e) => setSearch(e.currentTarget.value)} />
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      ${v.empty ? html`<p class="muted">${v.empty}</p>` : html`
        <ul class="estimate-recall-list">
          ${v.rows.map((r) => html`
            <li key=${r.id}>
              <span><strong>${r.heading}</strong><br /><small class="muted">${r.sub}</small></span>
              <button type="button" class="secondary" disabled=${busy} onClick=${() => load(r.id)}>${v.loadLabel}</button>
            </li>`)}
        </ul>`}
      <div class="actions"><button type="button" class="secondary" onClick=${onClose}>${v.closeLabel}</button></div>
    <//>`;
}

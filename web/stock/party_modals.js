// The dialogs a party opens: AccountHistoryModal (its dealings in a period, line by line down to
// the journal, with printing, export and corrections), DocumentDetailView, CorrectionForm and
// CustomerAccountModal ("Projects and invoices"). Figures, texts, what would change and what is
// sent are C++'s ("view.accountHistory", "view.correctionForm", "view.customerAccount").
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, invokeFile, useView, view } from './party_io.js';
import { Dialog } from '../components/dialog.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

export function CorrectionForm({ c, onDone, onCancel }) {
  const [typed, setTyped] = useState({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const v = useView('correctionForm', { c, typed });
  if (!v) return null;
  const set = (key, value) => setTyped({ ...typed, [key]: value });
  const run = async (detailsOnly, confirmSignedOff = false) => {
    setBusy(true);
    setError('');
    try {
      const fresh = await view('correctionForm', { c, typed });
      const payload = confirmSignedOff ? { ...fresh.payload, confirmSignedOff: true } : fresh.payload;
      const res = detailsOnly ? await act(fresh.detailsAction, fresh.detailsPayload) : await act(fresh.correctAction, payload);
      if (!res?.ok) return setError(res?.error || fresh.nothingChanged);
      if (detailsOnly) return onDone(fresh.detailsDone);
      onDone((await view('correctedMessage', { date: res.date, datedToday: res.datedToday ?? '', toCostOfSales: res.toCostOfSales ?? 0 })).message);
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
    }
  };
  return html`
    <div class="card correction-form">
      ${v.fields.map((f) => html`<label key=${f.key}>${f.label}
        ${f.choices ? html`<select value=${f.value} onChange=${(e) => set(f.key, e.currentTarget.value)}>
          ${f.choices.map((m) => html`<option key=${m.value} value=${m.value}>${m.label}</option>`)}</select>`
          : html`<input type=${f.key === 'date' ? 'date' : 'text'} value=${f.value} onInput=${(e) => set(f.key, e.currentTarget.value)} />`}
      </label>`)}
      ${v.claimLabel ? html`<label class="check"><input type="checkbox" checked=${typed.vatClaimable ?? c.vatClaimable}
        onChange=${(e) => set('vatClaimable', e.currentTarget.checked)} /> ${v.claimLabel}</label>` : null}
      ${v.changes.length ? html`<p>${v.changesHeading}</p><ul class="changes">${v.changes.map((ch) => html`<li key=${ch.label}>
        ${ch.label}: ${ch.from} to <b>${ch.to}</b></li>`)}</ul>` : null}
      <p class="muted small">${v.line}</p>
      ${v.problem ? html`<p class="error">${v.problem}</p>` : null}
      <label>${v.reasonLabel} <input placeholder=${v.reasonPlaceholder} value=${typed.reason ?? ''}
        onInput=${(e) => set('reason', e.currentTarget.value)} /></label>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      <div class="actions">
        ${error && v.confirmSignedOffLabel && error.endsWith(v.signOffRefusalEnding)
          ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => run(false, true)}>${v.confirmSignedOffLabel}</button>` : null}
        ${v.detailsOnly ? html`<button type="button" disabled=${busy} onClick=${() => run(true)}>${v.saveDetailsLabel}</button>` : null}
        <button type="button" disabled=${busy || !v.mayCorrect} onClick=${() => run(false)}>${v.correctLabel}</button>
        <button type="button" class="secondary" onClick=${onCancel}>${v.cancelLabel}</button>
      </div>
    </div>`;
}

export function DocumentDetailView({ detail, mayCorrect, onCorrected }) {
  const [correcting, setCorrecting] = useState(false);
  if (!detail) return null;
  const c = detail.correctable;
  return html`
    <div class="document-detail">
      <p><b>${detail.title}</b></p>
      ${mayCorrect && c && !correcting ? html`<button type="button" class="secondary" onClick=${() => setCorrecting(true)}>Correct this</button>` : null}
      ${mayCorrect && !c && detail.supplierInvoice ? html`<p class="muted">Correct it under Expenses.</p>` : null}
      ${detail.correctionNote ? html`<p class="muted">${detail.correctionNote}</p>` : null}
      ${correcting ? html`<${CorrectionForm} c=${c} onDone=${onCorrected} onCancel=${() => setCorrecting(false)} />` : null}
      <dl class="report-rows">${detail.facts.map((f, i) => html`<div key=${i}><dt>${f.label}</dt>
        <dd>${f.text}</dd></div>`)}</dl>
      ${detail.lines.length ? html`<table class="list"><thead><tr><th>Item</th><th>Qty</th><th>Before VAT</th><th>VAT</th><th>With VAT</th></tr></thead>
        <tbody>${detail.lines.map((l, i) => html`<tr key=${i}><td>${l.name}</td><td class="num">${l.qty}</td>
          <td class="num">${l.net}</td><td class="num">${l.vat}</td><td class="num">${l.gross}</td></tr>`)}</tbody></table>` : null}
      <p><b>In the books</b></p>
      ${detail.journal.map((j) => html`<table key=${j.id} class="list journal"><caption>${j.dateText} ${j.memo}</caption>
        <thead><tr><th></th><th>Debit</th><th>Credit</th></tr></thead>
        <tbody>${j.lines.map((l, i) => html`<tr key=${i}><td>${l.code} ${l.name}</td>
          <td class="num">${l.debit}</td><td class="num">${l.credit}</td></tr>`)}</tbody></table>`)}
    </div>`;
}

export function AccountHistoryModal({ side, partyId, name, onClose }) {
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [currency, setCurrency] = useState('');
  const [chip, setChip] = useState('Everything');
  const [openOnly, setOpenOnly] = useState(false);
  const [rev, setRev] = useState(0);
  const [opened, setOpened] = useState(null);
  const [detail, setDetail] = useState(null);
  const [message, setMessage] = useState('');
  const v = useView('accountHistory', { side, partyId, name, from, to, currency, chip, openOnly, rev });
  const toggle = async (row) => {
    if (opened === row.id) { setOpened(null); setDetail(null); return; }
    setOpened(row.id);
    setDetail(null);
    const d = await act('historyDetail', row.ref);
    setDetail(d ? { ...d, supplierInvoice: row.ref.type === 'expense' } : null);
  };
  const printStatement = async () => {
    const res = await act('customerStatement', partyId, v.from, v.to).catch(() => null);
    if (!res?.print) return setMessage(v.statementFailed);
    await printHtmlPage(res.print.html, res.print.jobName);
  };
  return html`
    <${Dialog} title=${v?.title ?? name} onClose=${onClose} className="account-history" closeButton=${false}>
      ${!v ? html`<p class="loading">Reading the account.</p>` : html`
      <div class="row">
        <label>${v.fromLabel} <input type="date" value=${from || v.from} onInput=${(e) => setFrom(e.currentTarget.value)} /></label>
        <label>${v.toLabel} <input type="date" value=${to || v.to} onInput=${(e) => setTo(e.currentTarget.value)} /></label>
        ${v.currencies ? html`<label>${v.currencyLabel} <select value=${v.currency} onChange=${(e) => setCurrency(e.currentTarget.value)}>
          ${v.currencies.map((c) => html`<option key=${c} value=${c}>${c}</option>`)}</select></label>` : null}
      </div>
      ${v.chips ? html`<div class="chips">${v.chips.map((c) => html`<button key=${c.label} type="button"
        class=${'chip' + (c.active ? ' active' : '')} aria-pressed=${c.active ? 'true' : 'false'} onClick=${() => setChip(c.label)}>${c.label}</button>`)}
        <label class="check"><input type="checkbox" checked=${openOnly} onChange=${(e) => setOpenOnly(e.currentTarget.checked)} /> ${v.openOnlyLabel}</label></div>` : null}
      ${v.problem ? html`<p class="error" role="alert">${v.problem}</p>` : html`
      <div class="tax-figures">${v.figures.map((f) => html`<div key=${f.label} class="tax-figure"><small>${f.label}</small><b>${f.value}</b></div>`)}</div>
      <div class="table-scroll"><table class="list history">
        <thead><tr>${v.columns.map((c) => html`<th key=${c}>${c}</th>`)}</tr></thead>
        <tbody>
          <tr class="muted"><td>${v.openingRow.date}</td><td>${v.openingRow.what}</td><td colspan="5"></td><td class="num">${v.openingRow.balance}</td></tr>
          ${v.rows.length === 0 ? html`<tr><td colspan="8">${v.emptyText}</td></tr>` : null}
          ${v.rows.map((r) => html`
            <tr key=${r.id} tabindex="0" class="clickable" onClick=${() => toggle(r)} onKeyDown=${(e) => { if (e.key === 'Enter') toggle(r); }}>
              <td>${r.date}</td><td>${r.what}${r.open ? html` <span class="tag">${r.open}</span>` : null}</td><td>${r.reference}</td>
              <td>${r.details}</td><td class="num">${r.amount}</td><td class="num">${r.paidThen}</td><td class="num">${r.onAccount}</td><td class="num">${r.balance}</td>
            </tr>
            ${opened === r.id ? html`<tr key=${r.id + '-detail'}><td colspan="8">
              ${detail ? html`<${DocumentDetailView} detail=${detail} mayCorrect=${v.mayCorrect}
                onCorrected=${(text) => { setMessage(text); setOpened(null); setDetail(null); setRev((n) => n + 1); }} />`
                : html`<p class="loading">${v.readingDetail}</p>`}</td></tr>` : null}`)}
          <tr><td>${v.closingRow.date}</td><td colspan="6"><b>${v.closingRow.what}</b></td><td class="num"><b>${v.closingRow.balance}</b></td></tr>
        </tbody>
      </table></div>
      <p class="muted small">${v.under}</p>`}
      ${message ? html`<p role="status">${message}</p>` : null}
      <div class="actions">
        ${v.statementLabel && !v.problem ? html`<button type="button" class="secondary" onClick=${printStatement}>${v.statementLabel}</button>` : null}
        ${!v.problem ? html`<button type="button" class="secondary" onClick=${async () => setMessage(await invokeFile(v.export))}>${v.exportLabel}</button>
        <button type="button" class="secondary" onClick=${() => printHtmlPage(v.print.html, v.print.jobName)}>${v.printLabel}</button>` : null}
        <button type="button" onClick=${onClose}>${v.closeLabel}</button>
      </div>`}
    <//>`;
}

export function CustomerAccountModal({ customerId, name, onClose }) {
  const v = useView('customerAccount', { customerId, name });
  const table = (t, cells) => (t.rows.length === 0 ? html`<p class="muted">${t.none}</p>` : html`
    <table class="list"><thead><tr>${t.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${t.rows.map((r, i) => html`<tr key=${i}>${cells(r)}</tr>`)}</tbody></table>`);
  return html`
    <${Dialog} title=${name} onClose=${onClose} className="customer-account">
      ${!v ? html`<p class="loading">Reading the account.</p>` : !v.found ? null : html`
        <p>${v.summary}</p>
        <h3>${v.projects.heading}</h3>
        ${table(v.projects, (r) => html`<td>${r.project}</td><td>${r.stage}</td><td class="num">${r.total}</td><td class="num">${r.owed}</td>`)}
        <h3>${v.invoices.heading}</h3>
        ${table(v.invoices, (r) => html`<td>${r.invoiceNo}${r.creditNote ? html`<br /><small>${r.creditNote}</small>` : null}</td>
          <td>${r.date}</td><td>${r.for}</td><td class="num">${r.total}</td><td class="num">${r.owed}</td><td>${r.state ?? ''}</td>`)}
        <h3>${v.payments.heading}</h3>
        ${table(v.payments, (r) => html`<td>${r.receipt}</td><td>${r.date}</td><td>${r.paidBy}</td><td>${r.against}</td><td class="num">${r.amount}</td>`)}`}
    <//>`;
}

export function partyModals(modal, onClose) {
  if (!modal) return null;
  if (modal.kind === 'history') return html`<${AccountHistoryModal} side=${modal.side} partyId=${modal.partyId} name=${modal.name} onClose=${onClose} />`;
  if (modal.kind === 'account') return html`<${CustomerAccountModal} customerId=${modal.customerId} name=${modal.name} onClose=${onClose} />`;
  return null;
}

// AssetsScreen: the fixed-asset register of one currency, charging a month's depreciation,
// adding an asset and disposing of one. Every text, figure and enabled state is the view's
// ("assets"); the page keeps what was chosen and typed and sends back the requests the view
// built from it. The supplier is typed with the details of one not yet on file (TIN, VAT
// number, address); the store finds or adds the supplier by name.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';

const BLANK_FORM = { description: '', cost: '', residual: '', supplierName: '', tin: '', vatNumber: '', address: '', invoiceRef: '' };

function AddForm({ f, form, setForm, onSave, busy }) {
  const field = (key) => ({ value: form[key] ?? '', onInput: (e) => setForm({ ...form, [key]: e.currentTarget.value }) });
  return html`<section class="asset-form">
    <label>${f.descriptionLabel} <input placeholder=${f.descriptionPlaceholder} ...${field('description')} /></label>
    <label>${f.classLabel} <select aria-label=${f.classLabel} value=${f.classId} onChange=${(e) => setForm({ ...form, classId: e.currentTarget.value })}>
      ${f.classes.map((c) => html`<option key=${c.id} value=${c.id}>${c.label}</option>`)}</select></label>
    <label>${f.costLabel} <input inputmode="decimal" ...${field('cost')} /></label>
    <label>${f.boughtLabel} <input type="date" value=${f.boughtOn} onInput=${(e) => setForm({ ...form, boughtOn: e.currentTarget.value })} /></label>
    <label>${f.firstUsedLabel} <input type="date" value=${f.firstUsedOn}
      onInput=${(e) => setForm({ ...form, firstUsedOn: e.currentTarget.value })} /></label>
    <p class="muted">${f.firstUsedHint}</p>
    <label>${f.residualLabel} <input inputmode="decimal" placeholder=${f.residualPlaceholder} ...${field('residual')} /></label>
    <p class="muted">${f.residualHint}</p>
    <fieldset class="supplier-picker"><legend>${f.supplierLabel}</legend>
      <label>${f.supplierLabel} <input ...${field('supplierName')} /></label>
      <label>${f.tinLabel} <input ...${field('tin')} /></label>
      <label>${f.vatLabel} <input ...${field('vatNumber')} /></label>
      <label>${f.addressLabel} <input ...${field('address')} /></label>
    </fieldset>
    <label>${f.invoiceLabel} <input ...${field('invoiceRef')} /></label>
    <label>${f.paidLabel} <select aria-label=${f.paidLabel} value=${f.paidFrom} onChange=${(e) => setForm({ ...form, paidFrom: e.currentTarget.value })}>
      ${f.paidOptions.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select></label>
    <p class="muted">${f.paidHint}</p>
    <button type="button" disabled=${busy} onClick=${onSave}>${f.saveLabel}</button>
  </section>`;
}

function DisposalForm({ d, disposal, setDisposal, onRecord, busy }) {
  return html`<div class="asset-disposal">
    <p>${d.text}</p>
    <label>${d.dateLabel} <input type="date" value=${d.date} onInput=${(e) => setDisposal({ ...disposal, date: e.currentTarget.value })} /></label>
    <label>${d.proceedsLabel} <input inputmode="decimal" placeholder=${d.proceedsPlaceholder} value=${disposal.proceeds ?? ''}
      onInput=${(e) => setDisposal({ ...disposal, proceeds: e.currentTarget.value })} /></label>
    <p class="muted">${d.proceedsHint}</p>
    <label>${d.intoLabel} <select aria-label=${d.intoLabel} value=${d.into} onChange=${(e) => setDisposal({ ...disposal, into: e.currentTarget.value })}>
      ${d.intoOptions.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select></label>
    <p class="muted">${d.vatNote}</p>
    <button type="button" disabled=${busy} onClick=${onRecord}>${d.recordLabel}</button>
  </div>`;
}

function Allowances({ a, setYear, onWork, busy }) {
  const s = a.schedule;
  return html`<section class="asset-allowances">
    <h2>${a.heading}</h2>
    <p class="muted">${a.note}</p>
    <label>${a.yearLabel} <select aria-label=${a.yearLabel} value=${a.year} onChange=${(e) => setYear(Number(e.currentTarget.value))}>
      ${a.years.map((y) => html`<option key=${y} value=${y}>${y}</option>`)}</select></label>
    <p class="muted">${a.yearHint}</p>
    <button type="button" class="secondary" disabled=${busy} onClick=${onWork}>${a.workLabel}</button>
    ${s ? (s.rows.length === 0 ? html`<p>${s.empty}</p>` : html`
      <table class="list"><thead><tr>${s.columns.map((h) => html`<th>${h}</th>`)}</tr></thead>
        <tbody>${s.rows.map((r) => html`<tr key=${r.assetId}>
          <td>${r.description}${r.notes.map((n) => html`<br /><small class="muted">${n}</small>`)}</td><td>${r.basis}</td>
          <td class="num">${r.cost}</td><td class="num">${r.claimedOn}</td><td class="num">${r.broughtIn}</td>
          <td class="num">${r.allowance}</td><td class="num">${r.deductible}</td><td class="num">${r.carriedOut}</td></tr>`)}
          <tr class="total"><th colspan="6">${s.total.label}</th><th class="num">${s.total.amount}</th><th></th></tr>
          ${s.recouped ? html`<tr class="total"><th colspan="6">${s.recouped.label}</th><th class="num">${s.recouped.amount}</th><th></th></tr>` : null}
        </tbody></table>
      ${s.privateNote ? html`<p class="muted">${s.privateNote}</p>` : null}`) : null}
    ${s?.skippedHeading ? html`<div class="note"><strong>${s.skippedHeading}</strong>
      <ul>${s.skipped.map((k, i) => html`<li key=${i}>${k}</li>`)}</ul></div>` : null}
    <p class="muted">${a.closingHint}</p>
  </section>`;
}

export function AssetsScreen({ screen }) {
  const [currency, setCurrency] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const [form, setForm] = useState(BLANK_FORM);
  const [chargeMonth, setChargeMonth] = useState('');
  const [preview, setPreview] = useState(false);
  const [disposing, setDisposing] = useState('');
  const [disposal, setDisposal] = useState({});
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const [allowanceYear, setAllowanceYear] = useState(0);
  const [allowancesShown, setAllowancesShown] = useState(false);
  const args = { formOpen, form, preview, disposing, disposal, allowancesShown, rev };
  if (allowanceYear) args.allowanceYear = allowanceYear;
  if (currency) args.currency = currency;
  if (chargeMonth) args.chargeMonth = chargeMonth;
  const v = useView('screen', { id: 'assets', args });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1><p>${v.intro}</p>`;
  const c = v.charge;
  const reg = v.register;

  const run = async (step, after) => {
    setBusy(true);
    setMessage('');
    try {
      const res = await step();
      if (res && res.ok === false) {
        setMessage(res.error);
      } else {
        if (after) after(res);
      }
    } catch (e) {
      setMessage(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  // The request is asked of C++ again at the click, so it never carries a view one key behind.
  const save = async (confirmSignedOff = false) => {
    const f = (await view('screen', { id: 'assets', args })).form;
    if (!f.request) return setMessage(f.problem);
    const request = confirmSignedOff ? { ...f.request, confirmSignedOff: true } : f.request;
    return run(() => act('saveFixedAsset', request), () => {
      setMessage(f.doneText);
      setForm(BLANK_FORM);
      setFormOpen(false);
    });
  };
  const charge = () => run(() => act('runDepreciation', c.date, v.currency), (res) => {
    setMessage(res?.ok ? res.message : res?.error || 'Could not charge depreciation.');
    setPreview(false);
  });
  const dispose = () => {
    if (!v.disposal?.request) return setMessage(v.disposal?.problem ?? '');
    return run(() => act('disposeFixedAsset', v.disposal.request), (res) => {
      setMessage(res?.ok ? res.message : res?.error || 'The disposal could not be recorded.');
      if (res?.ok) {
        setDisposing('');
        setDisposal({});
      }
    });
  };

  return html`
    <h1>${v.title}</h1>
    <button type="button" class="secondary" onClick=${() => setFormOpen(!formOpen)}>${v.addLabel}</button>
    <p>${v.intro}</p>
    ${message ? html`<p role="status">${message}</p>` : null}
    ${formOpen && message.endsWith(v.signOffRefusalEnding)
      ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => save(true)}>${v.confirmSignedOffLabel}</button>` : null}
    <label>${v.currencyLabel} <select aria-label=${v.currencyLabel} value=${v.currency}
      onChange=${(e) => { setCurrency(e.currentTarget.value); setPreview(false); setDisposing(''); setAllowancesShown(false); }}>
      ${v.currencies.map((x) => html`<option key=${x} value=${x}>${x}</option>`)}</select></label>
    <p class="muted">${v.currencyHint}</p>
    ${v.form ? html`<${AddForm} f=${v.form} form=${form} setForm=${setForm} onSave=${() => save()} busy=${busy} />` : null}

    <section class="asset-charge">
      <label>${c.label} <input type="month" max=${c.max} value=${c.month}
        onInput=${(e) => { setChargeMonth(e.currentTarget.value); setPreview(false); }} /></label>
      <p class="muted">${c.hint}</p>
      <button type="button" class="secondary" disabled=${busy} onClick=${() => setPreview(true)}>${c.previewLabel}</button>
      <button type="button" disabled=${busy || !c.mayCharge} onClick=${charge}>${c.chargeLabel}</button>
      ${c.preview ? html`<div class="asset-preview">
        <h2>${c.preview.heading}</h2>
        ${c.preview.clears ? html`<p>${c.preview.clears}</p>` : null}
        ${c.preview.lines.length ? html`<table class="list"><thead><tr>${c.preview.columns.map((h) => html`<th>${h}</th>`)}</tr></thead>
          <tbody>${c.preview.lines.map((l) => html`<tr key=${l.assetId}><td>${l.description}</td><td class="num">${l.charge}</td>
            <td class="num">${l.accumulated}</td><td class="num">${l.left}</td></tr>`)}</tbody></table>` : null}
        ${c.preview.skippedHeading ? html`<div class="note"><strong>${c.preview.skippedHeading}</strong>
          <ul>${c.preview.skipped.map((s, i) => html`<li key=${i}>${s}</li>`)}</ul></div>` : null}
      </div>` : null}
    </section>

    <section class="asset-register">
      <h2>${reg.heading}</h2>
      ${reg.rows.length === 0 ? html`<p class="muted">${reg.empty}</p>` : html`
      <table class="list"><thead><tr>${reg.columns.map((h) => html`<th>${h}</th>`)}<th></th></tr></thead>
        <tbody>${reg.rows.map((r) => html`
          <tr key=${r.assetId} class=${r.flagged ? 'flagged' : ''}>
            <td>${r.description}${r.note ? html`<br /><small class="muted">${r.note}</small>` : null}</td>
            <td>${r.className}</td><td>${r.firstUsed}</td><td class="num">${r.cost}</td>
            <td class="num">${r.writtenOff}</td><td class="num">${r.onTheBooks}</td>
            <td>${r.sold ?? html`<button type="button" class="link" aria-label=${`${r.disposeLabel}: ${r.description}`}
              onClick=${() => { setDisposing(r.disposalOpen ? '' : r.assetId); setDisposal({}); }}>${r.disposeLabel}</button>`}</td></tr>
          ${r.disposalOpen && v.disposal ? html`<tr key=${r.assetId + '-dispose'}><td colspan="7">
            <${DisposalForm} d=${v.disposal} disposal=${disposal} setDisposal=${setDisposal} onRecord=${dispose} busy=${busy} /></td></tr>` : null}`)}
          <tr class="total"><th>${reg.total.label}</th><th></th><th></th><th class="num">${reg.total.cost}</th>
            <th class="num">${reg.total.writtenOff}</th><th class="num">${reg.total.onTheBooks}</th><th></th></tr>
        </tbody></table>
      <p class="muted">${reg.foot}</p>`}
      ${v.reconciliation ? html`<div class=${v.reconciliation.good ? 'note good' : 'note'} role="note">
        <strong>${v.reconciliation.heading}</strong> ${v.reconciliation.text}</div>` : null}
      ${v.warning ? html`<div class="note"><strong>${v.warning.heading}</strong> ${v.warning.text}</div>` : null}
    </section>
    <${Allowances} a=${v.allowances} busy=${busy}
      setYear=${(y) => { setAllowanceYear(y); setAllowancesShown(false); }}
      onWork=${() => { setAllowancesShown(true); setRev((n) => n + 1); }} />`;
}

registerScreen('assets', AssetsScreen);

// BusinessSettingsScreen: the business and branch as edited copies, saved together with "Save
// settings", and the banking details saved a block at a time. The view ("business") turns the
// copies and the typed number fields into the record to save, the sample invoice and every text;
// the page keeps what is typed and scales an uploaded logo on its canvas (C++ checks the PNG that
// comes back before it is stored).
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { html } from '../html.js';
import { act, refreshRoot, useView, view } from '../store.js';
import { registerScreen } from './screens.js';
import { applyStyleAttributes, framedPaper, printStyleNonce } from '../counter/receipt_dialog.js';

const MAX_LOGO_FILE = 8 * 1024 * 1024;
const MAX_LOGO_SIDE = 512;

// The image file as a PNG data URI whose longer side is at most 512 pixels, never enlarged.
export async function processLogoImage(file, texts) {
  const say = (t) => t.replace('{name}', file.name);
  if (!file.type.startsWith('image/')) throw new Error(say(texts.notImage));
  if (file.size > MAX_LOGO_FILE) throw new Error(texts.tooBig.replace('{size}', (file.size / (1024 * 1024)).toFixed(1)));
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    let readable = true;
    try { await file.arrayBuffer(); } catch { readable = false; }
    throw new Error(say(readable ? texts.undecodable : texts.unreadable));
  }
  const scale = Math.min(1, MAX_LOGO_SIDE / Math.max(bitmap.width, bitmap.height));
  const width = Math.max(1, Math.round(bitmap.width * scale));
  const height = Math.max(1, Math.round(bitmap.height * scale));
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(texts.noCanvas);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(bitmap, 0, 0, width, height);
  const dataUri = canvas.toDataURL('image/png');
  return { dataUri, width, height, length: dataUri.length };
}

// The sample invoice in a frame, under the pages' style policy as a printed paper is.
function PaperPreview({ title, page }) {
  const [nonce, setNonce] = useState(null);
  useEffect(() => { printStyleNonce().then(setNonce); }, []);
  if (nonce === null) return null;
  return html`<iframe title=${title} srcdoc=${framedPaper(page, nonce)}
    onLoad=${(e) => applyStyleAttributes(e.currentTarget.contentDocument)}></iframe>`;
}

function Field({ label, children, note }) {
  return html`<label class="field">${label} ${children}</label>${note ? html`<p class="muted">${note}</p>` : null}`;
}

function BankingDetails({ b, draft, setDraft, onChanged }) {
  const [message, setMessage] = useState(null);
  const [busy, setBusy] = useState(false);
  const e = b.editor;
  const set = (key, value) => setDraft({ ...draft, [key]: value });
  const setAccount = (i, key, value) => set('accounts', draft.accounts.map((a, j) => (j === i ? { ...a, [key]: value } : a)));
  const save = async () => {
    setBusy(true);
    try {
      const res = await act('savePaymentDetail', draft);
      setMessage({ text: res.message, error: false });
      setDraft(null);
      onChanged();
    } catch (err) {
      setMessage({ text: err.message, error: true });
    } finally {
      setBusy(false);
    }
  };
  const remove = async (block) => {
    if (!window.confirm(block.confirm)) return;
    try {
      const res = await act('retirePaymentDetail', block.id);
      setMessage({ text: res.message, error: false });
      onChanged();
    } catch (err) {
      setMessage({ text: err.message, error: true });
    }
  };
  const rows = (list) => html`<table class="paydetail-rows"><tbody>
    ${list.map((r, i) => html`<tr key=${i}><th>${r.label}</th><td>${r.value}</td></tr>`)}</tbody></table>`;
  return html`
    <section class="banking" aria-label=${b.heading}>
      <h2>${b.heading}</h2>
      <p class="muted">${b.text}</p>
      ${message ? html`<p class=${message.error ? 'error' : 'good'} role=${message.error ? 'alert' : 'status'}>${message.text}</p>` : null}
      ${b.blocks.map((block) => html`
        <div class="paydetail-block" key=${block.id}>
          <h3>${block.heading}</h3>
          ${rows(block.rows)}
          ${block.note ? html`<p class="muted">${block.note}</p>` : null}
          <p class="muted">${block.documents}</p>
          <button type="button" class="secondary" disabled=${!!draft} onClick=${() => setDraft(block.record)}>${b.edit}</button>
          <button type="button" class="secondary" onClick=${() => remove(block)}>${b.remove}</button>
        </div>`)}
      ${draft ? html`
        <form class="paydetail-editor" onSubmit=${(ev) => { ev.preventDefault(); if (!busy) save(); }}>
          <${Field} label=${e.heading}><input value=${draft.heading ?? ''} onInput=${(ev) => set('heading', ev.currentTarget.value)} /><//>
          <${Field} label=${e.accountName}><input value=${draft.accountName ?? ''} onInput=${(ev) => set('accountName', ev.currentTarget.value)} /><//>
          <fieldset><legend>${e.accounts}</legend>
            ${draft.accounts.map((a, i) => html`<div class="account-row" key=${i}>
              <input aria-label=${e.accounts + ' label ' + (i + 1)} placeholder=${e.labelPlaceholder} value=${a.label}
                     onInput=${(ev) => setAccount(i, 'label', ev.currentTarget.value)} />
              <input aria-label=${e.accounts + ' number ' + (i + 1)} placeholder=${e.numberPlaceholder} value=${a.number}
                     onInput=${(ev) => setAccount(i, 'number', ev.currentTarget.value)} />
              <button type="button" class="link" onClick=${() => set('accounts', draft.accounts.filter((_, j) => j !== i))}>${e.removeAccount}</button>
            </div>`)}
            <button type="button" class="secondary" onClick=${() => set('accounts', [...draft.accounts, { label: '', number: '' }])}>${e.addAccount}</button>
          </fieldset>
          <${Field} label=${e.branch}><input value=${draft.branch ?? ''} onInput=${(ev) => set('branch', ev.currentTarget.value)} /><//>
          <${Field} label=${e.branchCode}><input value=${draft.branchCode ?? ''} onInput=${(ev) => set('branchCode', ev.currentTarget.value)} /><//>
          <${Field} label=${e.swiftCode}><input value=${draft.swiftCode ?? ''} onInput=${(ev) => set('swiftCode', ev.currentTarget.value)} /><//>
          <${Field} label=${e.bankName}><input value=${draft.bankName ?? ''} onInput=${(ev) => set('bankName', ev.currentTarget.value)} /><//>
          <${Field} label=${e.note}><input placeholder=${e.notePlaceholder} value=${draft.note ?? ''} onInput=${(ev) => set('note', ev.currentTarget.value)} /><//>
          ${[['showOnInvoice', e.onInvoices], ['showOnStatement', e.onStatements], ['showOnEstimate', e.onQuotations]].map(([key, label]) => html`
            <label key=${key}><input type="checkbox" checked=${draft[key]} onChange=${(ev) => set(key, ev.currentTarget.checked)} /> ${label}</label>`)}
          ${b.preview ? html`<div class="paydetail-preview"><h3>${b.preview.heading}</h3>${rows(b.preview.rows)}
            ${b.preview.note ? html`<p class="muted">${b.preview.note}</p>` : null}</div>` : null}
          <button type="submit" class="primary" disabled=${busy}>${e.save}</button>
          <button type="button" onClick=${() => setDraft(null)}>${e.cancel}</button>
        </form>` : html`<button type="button" onClick=${() => { setMessage(null); setDraft(b.newDraft); }}>${b.add}</button>`}
    </section>`;
}

export function BusinessSettingsScreen({ screen }) {
  const [business, setBusiness] = useState(null);
  const [branch, setBranch] = useState(null);
  const [typed, setTyped] = useState(null);
  const [freshLogo, setFreshLogo] = useState(null);
  const [logoError, setLogoError] = useState('');
  const [printers, setPrinters] = useState(undefined);
  const [bankDraft, setBankDraft] = useState(null);
  const [saved, setSaved] = useState(false);
  const [failure, setFailure] = useState('');
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  useEffect(() => {
    invoke('list_printers').then((list) => setPrinters(Array.isArray(list) ? list : null), () => setPrinters(null));
  }, []);
  const args = {
    business: business ?? undefined, branch: branch ?? undefined, typed: typed ?? undefined,
    freshLogo: freshLogo ?? undefined, printers: printers ?? undefined, bankDraft: bankDraft ?? undefined, rev,
  };
  const v = useView('screen', { id: 'business', args });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const b = business ?? v.stored.business;
  const br = branch ?? v.stored.branch;
  const ty = typed ?? v.stored.typed;
  const edit = (patch) => { setSaved(false); setFailure(''); setBusiness({ ...b, ...patch }); };
  const set = (key, value) => edit({ [key]: value });
  const type = (key, value) => { setSaved(false); setFailure(''); setTyped({ ...ty, [key]: value }); };
  const setBr = (key, value) => { setSaved(false); setFailure(''); setBranch({ ...br, [key]: value }); };
  const text = (key) => b[key] ?? '';

  const save = async () => {
    setBusy(true);
    setFailure('');
    try {
      // Asked afresh: the shown view may not yet have caught up with the last key typed.
      const now = await view('screen', { id: 'business', args });
      if (!now.canSave) {
        setFailure(now.problem);
        return;
      }
      await act('saveBusiness', now.record);
      await act('saveBranch', now.branchRecord);
      setBusiness(null);
      setBranch(null);
      setTyped(null);
      setFreshLogo(null);
      setSaved(true);
      refreshRoot();
    } catch (e) {
      setFailure(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const upload = async (file) => {
    setLogoError('');
    if (!file) return;
    try {
      const logo = await processLogoImage(file, v.logo.errors);
      setFreshLogo({ width: logo.width, height: logo.height });
      set('logo', logo.dataUri);
    } catch (e) {
      setLogoError(e.message);
    }
  };
  const select = (key, options) => html`
    <select value=${b[key] ?? ''} onChange=${(e) => set(key, e.currentTarget.value || null)}>
      ${options.map((o) => html`<option value=${o.value ?? ''} key=${o.value ?? ''}>${o.label}</option>`)}
    </select>`;
  const check = (key, label) => html`
    <label><input type="checkbox" checked=${!!b[key]} onChange=${(e) => set(key, e.currentTarget.checked)} /> ${label}</label>`;
  const number = (key, label, note, error) => html`
    <${Field} label=${label} note=${note}>
      <input inputmode="decimal" value=${ty[key]} onInput=${(e) => type(key, e.currentTarget.value)} />
    <//>${error ? html`<p class="error" role="alert">${error}</p>` : null}`;
  const f = v.features, vat = v.vat, it = v.incomeTax, c = v.controls, logo = v.logo;

  return html`
    <h1>${v.title}</h1>
    <form class="business-settings" onSubmit=${(e) => { e.preventDefault(); if (!busy) save(); }}>
      <${Field} label=${v.details.name}><input value=${text('name')} onInput=${(e) => set('name', e.currentTarget.value)} /><//>
      <${Field} label=${v.details.tradingName}><input value=${text('trading_name')} onInput=${(e) => set('trading_name', e.currentTarget.value)} /><//>
      <${Field} label=${v.details.branchName}><input value=${br.name} onInput=${(e) => setBr('name', e.currentTarget.value)} /><//>
      <${Field} label=${v.details.address}><input value=${br.address} onInput=${(e) => setBr('address', e.currentTarget.value)} /><//>
      <${Field} label=${v.details.phone}><input value=${text('phone')} onInput=${(e) => set('phone', e.currentTarget.value)} /><//>
      <${Field} label=${v.details.email}><input type="email" value=${text('email')} onInput=${(e) => set('email', e.currentTarget.value)} /><//>
      <${Field} label=${v.currency.label}>${select('base_currency', v.currency.options)}<//>
      <${Field} label=${v.industry.label}>${select('industry', v.industry.options)}<//>
      <${Field} label=${v.costing.label} note=${v.costing.note}>${select('costing_method', v.costing.options)}<//>
      ${check('contracting', f.contracting)}<p class="muted">${f.contractingNote}</p>
      ${check('restaurant', f.restaurant)}<p class="muted">${f.restaurantNote}</p>
      ${b.restaurant ? number('foodCost', f.foodCost, f.foodCostNote) : null}
      ${b.contracting ? html`
        <${Field} label=${f.revenue} note=${f.revenueNote}>${select('contract_revenue', f.revenueOptions)}<//>
        ${number('whtPct', f.wht)}
        ${number('whtThreshold', f.whtThreshold)}
        <${Field} label=${f.whtChecked} note=${f.whtNote}><input type="date" value=${text('wht_checked')} onInput=${(e) => set('wht_checked', e.currentTarget.value || null)} /><//>` : null}

      <label><input type="checkbox" checked=${!!b.vat_registered}
             onChange=${(e) => edit(e.currentTarget.checked ? vat.onTick : vat.onUntick)} /> ${vat.registered}</label>
      ${b.vat_registered ? html`
        <${Field} label=${vat.from} note=${vat.fromNote}><input type="date" value=${text('vat_registered_from')} onInput=${(e) => set('vat_registered_from', e.currentTarget.value || null)} /><//>
        <${Field} label=${vat.number}><input value=${text('vat_number')} onInput=${(e) => set('vat_number', e.currentTarget.value)} /><//>
        <${Field} label=${vat.category} note=${vat.categoryNote}>${select('vat_category', vat.categories)}<//>` : null}
      ${check('prices_include_vat', vat.pricesInclude)}

      <h2>${it.heading}</h2>
      <${Field} label=${it.formLabel} note=${it.formNote}>${select('legal_form', it.forms)}<//>
      ${number('incomeTax', it.rate, it.rateNote, v.errors.incomeTax)}
      ${number('aidsLevy', it.levy, it.levyNote, v.errors.aidsLevy)}

      <h2>${c.heading}</h2>
      ${number('discount', c.discount, c.discountNote)}
      ${number('autoLock', c.autoLock, c.autoLockNote)}
      <${Field} label=${v.footer.label}><input placeholder=${v.footer.placeholder} value=${text('receipt_footer')} onInput=${(e) => set('receipt_footer', e.currentTarget.value)} /><//>
      <${Field} label=${v.tin.label} note=${v.tin.note}><input placeholder=${v.tin.placeholder} value=${text('tin')} onInput=${(e) => set('tin', e.currentTarget.value)} /><//>
      ${v.tin.legacyShown ? html`<${Field} label=${v.tin.legacy} note=${v.tin.legacyNote}><input value=${text('business_partner_no')} onInput=${(e) => set('business_partner_no', e.currentTarget.value)} /><//>` : null}

      <h2>${logo.heading}</h2>
      ${logo.hasLogo ? html`<img class="logo-current" alt=${logo.heading} src=${b.logo} />` : null}
      <label class="button">${logo.upload}
        <input type="file" accept=${logo.accept} class="visually-hidden" aria-label=${logo.upload}
               onChange=${(e) => { upload(e.currentTarget.files?.[0]); e.currentTarget.value = ''; }} /></label>
      ${logo.hasLogo ? html`<button type="button" class="secondary" onClick=${() => { setFreshLogo(null); set('logo', null); }}>${logo.remove}</button>` : null}
      <p class=${logoError ? 'error' : 'muted'} role=${logoError ? 'alert' : 'status'}>${logoError || logo.line}</p>
      ${logo.hasLogo ? html`
        <${Field} label=${logo.positionLabel}>${select('logo_position', logo.positions)}<//>
        ${number('logoWidth', logo.widthLabel, logo.widthNote)}
        <section class="design-preview" aria-label=${logo.previewHeading}>
          <h3>${logo.previewHeading}</h3>
          <p class="muted">${logo.previewNote}</p>
          <div class="a4-frame"><${PaperPreview} title=${logo.previewHeading} page=${v.previewHtml} /></div>
        </section>` : null}

      <${Field} label=${v.printer.label} note=${v.printer.note}>
        ${v.printer.options ? html`
          <select value=${b.receipt_printer ?? ''} onChange=${(e) => set('receipt_printer', e.currentTarget.value || null)}>
            ${v.printer.options.map((o) => html`<option value=${o.value ?? ''} disabled=${o.disabled}>${o.label}</option>`)}
          </select>` : html`<input placeholder=${v.printer.placeholder} value=${text('receipt_printer')} onInput=${(e) => set('receipt_printer', e.currentTarget.value)} />`}
      <//>
      <${Field} label=${v.paper.label} note=${v.paper.note}>
        <select value=${String(b.receipt_width_mm)} onChange=${(e) => set('receipt_width_mm', Number(e.currentTarget.value))}>
          ${v.paper.options.map((o) => html`<option value=${String(o.value)}>${o.label}</option>`)}
        </select>
      <//>
      ${failure ? html`<p class="error" role="alert">${failure}</p>` : null}
      <button type="submit" class="primary" disabled=${busy}>${v.save}</button>
      ${saved ? html`<span class="good" role="status">${v.saved}</span>` : null}
    </form>

    <${BankingDetails} b=${v.banking} draft=${bankDraft} setDraft=${setBankDraft} onChanged=${() => setRev((n) => n + 1)} />

    <section class="about">
      <h2>${v.about.heading}</h2>
      <p>${v.about.version}</p>
      <p>${v.about.dataFormat}</p>
    </section>`;
}

registerScreen('business', BusinessSettingsScreen);

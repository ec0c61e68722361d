// ProductsScreen and ProductEditor: the catalogue with its figures, chips, rename row and rows,
// and the editor with its pricing readout and HS code search. C++ ("products", "productEditor")
// decides every figure, text, tone and enabled state; the page sends back what is typed.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { Dialog } from '../components/dialog.js';
import { ProductImportDialog } from './import_dialogs.js';
import { AuditHistoryModal, HISTORY_LABEL } from '../components/audit_history.js';
import { sectionsFor } from '../components/sections.js';

function ProductEditor({ id, onClose, rev }) {
  const [fields, setFields] = useState({});
  const [marginTyped, setMarginTyped] = useState(false);
  const [hsSearch, setHsSearch] = useState('');
  const [customDescription, setCustomDescription] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [hsRev, setHsRev] = useState(0);
  const v = useView('productEditor', { id, fields, marginTyped, hsSearch, customDescription, rev, hsRev });
  if (!v || !v.allowed) return null;
  const value = (k) => fields[k] ?? v.initial[k];
  // Each key builds on the fields as they now stand, not as this render saw them: a second field
  // typed before the page redraws must not wipe the first. Only a key in the margin sets the
  // price (C++ works it out and shows it); a key anywhere else first keeps the price shown as
  // the price typed, and a key in the price field is the price, as the field now reads.
  const set = (k, val) => {
    const kept = marginTyped && k !== 'margin' ? { price: v.pricing.price } : {};
    setMarginTyped(k === 'margin');
    setFields((now) => ({ ...now, ...kept, [k]: val }));
    setError(null);
  };
  const input = (k, label, attrs = {}) => html`
    <label class="field"><span>${label}</span>
      <input value=${value(k)} aria-label=${label} onInput=${(e) => set(k, e.currentTarget.value)} ...${attrs} /></label>`;
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      // Asked of C++ again at the click, so the save never carries a view one key behind.
      const now = await view('productEditor', { id, fields, marginTyped, hsSearch, customDescription, rev, hsRev });
      await act('saveProduct', now.save.product, now.save.qtyMilli, now.save.reorderMilli);
      refreshRoot();
      onClose(true);
    } catch (e) {
      setError(e.message);
      setBusy(false);
    }
  };
  const toggle = async () => {
    setBusy(true);
    try {
      await act('setProductActive', { id: v.initial.id, version: v.initial.version }, v.toggle.active);
      onClose(true);
    } catch (e) {
      setError(e.message);
      setBusy(false);
    }
  };
  const addCode = async () => {
    try {
      await act('addCustomHsCode', v.hs.custom.code, v.hs.custom.description);
      setHsRev((n) => n + 1);
    } catch (e) {
      setError(e.message);
    }
  };
  const p = v.pricing;
  return html`
    <${Dialog} title=${v.title} onClose=${() => onClose(false)} className="product-editor">
      ${input('name', v.labels.name, { autofocus: true })}
      ${v.kinds ? html`
        <fieldset class="kinds"><legend>What it is</legend>
          ${v.kinds.map((k) => html`<label key=${k.kind}><input type="radio" name="kind" checked=${k.chosen} disabled=${k.disabled}
            onChange=${() => { const next = { ...fields, kind: k.kind }; setFields(next); }} /> ${k.label}</label>`)}
          <p class="muted">${v.kindExplanation}</p>
        </fieldset>` : null}
      ${input('sku', v.labels.sku)}
      ${input('barcode', v.labels.barcode)}
      ${input('category', v.labels.category, { list: 'product-categories' })}
      <datalist id="product-categories">${v.categoryOptions.map((c) => html`<option value=${c} />`)}</datalist>
      ${input('unit', v.labels.unit, { list: 'product-units', value: v.kindUnit ?? value('unit') })}
      <datalist id="product-units">${v.unitOptions.map((u) => html`<option value=${u} />`)}</datalist>
      ${v.unitHint ? html`<p class="muted">${v.unitHint}</p>` : null}
      ${p.ingredient ? html`${input('cost', p.costLabel, { inputmode: 'decimal' })}<p class="muted">${p.costHint}</p>` : html`
        <div class="pricing">
          ${input('cost', p.costLabel, { inputmode: 'decimal' })}
          ${input('margin', p.marginLabel, { inputmode: 'decimal', placeholder: p.marginPlaceholder })}
          ${input('price', p.priceLabel, { inputmode: 'decimal', value: marginTyped ? p.price : value('price') })}
        </div>
        <dl class="figures">${p.readout.map((f) => html`<div key=${f.label}><dt>${f.label}</dt><dd>${f.value}</dd></div>`)}</dl>
        ${p.menuNote ? html`<p class="muted">${p.menuNote}</p>` : null}`}
      <label class="field"><span>${v.labels.vat}</span>
        <select value=${value('vat')} aria-label=${v.labels.vat} onChange=${(e) => set('vat', e.currentTarget.value)}>
          ${v.vatOptions.map((o) => html`<option value=${o.code}>${o.label}</option>`)}
        </select></label>
      ${sectionsFor('productEditor').map((Section) => html`<${Section} productId=${v.initial.id} unit=${v.kindUnit ?? value('unit')} />`)}
      ${v.stock ? html`
        ${v.stock.readOnly ? html`<p><b>${v.stock.label}</b> ${v.stock.value}</p>` : input('qty', v.stock.label, { inputmode: 'decimal' })}
        <p class="muted">${v.stock.hint}</p>
        ${input('reorder', v.labels.reorder, { inputmode: 'decimal' })}` : null}
      <div class="hs-code">
        ${input('hs', v.hs.label, { placeholder: v.hs.placeholder, inputmode: 'numeric' })}
        <input type="search" placeholder=${v.hs.searchPlaceholder} aria-label=${v.hs.searchPlaceholder} value=${hsSearch}
               onInput=${(e) => setHsSearch(e.currentTarget.value)} />
        ${v.hs.hits.length ? html`<div class="hs-hits">${v.hs.hits.map((h) => html`
          <button type="button" key=${h.code + (h.mark ?? '')} onClick=${() => { set('hs', h.code); setHsSearch(''); }}>
            <b>${h.code}</b> ${h.description}${h.mark ? html` <span class="pill">${h.mark}</span>` : null}
          </button>`)}</div>` : null}
        ${v.hs.noHits ? html`<p class="muted">${v.hs.noHits}</p>` : null}
        ${v.hs.found ? html`<p class="muted" data-testid="hs-found">${v.hs.found}</p>` : null}
        ${v.hs.custom ? html`<div class="hs-custom">
          <input placeholder=${v.hs.custom.placeholder} aria-label=${v.hs.custom.placeholder} value=${customDescription}
                 onInput=${(e) => setCustomDescription(e.currentTarget.value)} />
          <button type="button" onClick=${addCode}>${v.hs.custom.button}</button></div>` : null}
        ${v.hs.error ? html`<p class="error">${v.hs.error}</p>` : null}
        ${v.hs.hint ? html`<p class="muted">${v.hs.hint}</p>` : null}
      </div>
      ${v.trackExpiry ? html`<label><input type="checkbox" checked=${value('trackExpiry')}
        onChange=${(e) => set('trackExpiry', e.currentTarget.checked)} /> ${v.trackExpiry}</label>` : null}
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      <div class="actions">
        ${v.toggle ? html`<button type="button" disabled=${busy} onClick=${toggle}>${v.toggle.label}</button>` : null}
        <button type="button" onClick=${() => onClose(false)}>Cancel</button>
        <button type="button" class="primary" disabled=${busy || !v.saveEnabled} onClick=${save}>${v.saveLabel}</button>
      </div>
    <//>`;
}

export function ProductsScreen({ screen }) {
  const [category, setCategory] = useState(null);
  const [kind, setKind] = useState('all');
  const [search, setSearch] = useState('');
  const [renameTo, setRenameTo] = useState(null);
  const [moved, setMoved] = useState(null);
  const [renameError, setRenameError] = useState(null);
  const [editing, setEditing] = useState(null);
  const [importing, setImporting] = useState(false);
  const [history, setHistory] = useState(null);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'products', args: { category, kind, search, renameTo, moved, rev } });
  if (!v || !v.allowed) return html`<h1>${screen.heading}</h1>`;
  const bump = () => setRev((n) => n + 1);
  const chooseCategory = (key) => { setCategory(key); setRenameTo(null); setMoved(null); setRenameError(null); };
  const rename = async () => {
    const r = v.rename;
    try {
      const res = await act('renameCategory', r.from, r.to);
      if (!res.ok) return setRenameError(res.error ?? 'Not renamed.');
      setMoved({ products: res.products, to: r.to, merged: r.merges });
      setCategory(r.to);
      setRenameTo(null);
      bump();
    } catch (e) {
      setRenameError(e.message || 'Not renamed.');
    }
  };
  return html`
    <h1>${v.title}</h1>
    <p class="muted">${v.intro}</p>
    <div class="head-buttons">
      ${v.head.loadSamples ? html`<button type="button" onClick=${async () => { await act('loadSamples'); bump(); }}>${v.head.loadSamples}</button>` : null}
      <button type="button" onClick=${() => setImporting(true)}>${v.head.bulk}</button>
      <button type="button" class="primary" onClick=${() => setEditing({ id: null })}>${v.head.add}</button>
    </div>
    <dl class="figures">${v.figures.map((f) => html`
      <div key=${f.label} class=${f.tone || ''}><dt>${f.label}</dt><dd>${f.value}</dd><dd class="muted">${f.hint}</dd></div>`)}</dl>
    ${v.unsellableNote ? html`<p class="notice warn" role="status"><b>${v.unsellableNote.lead}</b> ${v.unsellableNote.text} ${v.unsellableNote.names}</p>` : null}
    ${v.chips ? html`<div class="chips" role="group">${v.chips.map((c) => html`
      <button type="button" key=${String(c.key)} class=${c.chosen ? 'chip active' : 'chip'} aria-pressed=${c.chosen}
              onClick=${() => chooseCategory(c.key)}>${c.label}</button>`)}</div>` : null}
    ${v.rename ? html`
      <div class="rename-row">
        <label>${v.rename.label}
          <input list="category-names" value=${renameTo ?? v.rename.value} onInput=${(e) => { setRenameTo(e.currentTarget.value); setRenameError(null); }} /></label>
        <datalist id="category-names">${v.rename.options.map((o) => html`<option value=${o} />`)}</datalist>
        <button type="button" disabled=${!v.rename.enabled} onClick=${rename}>${v.rename.button}</button>
        ${renameError ? html`<span class="error">${renameError}</span>` : null}
      </div>` : null}
    ${v.movedNote ? html`<p class="notice" role="status">${v.movedNote}</p>` : null}
    ${v.kinds ? html`<div class="chips" role="group">${v.kinds.map((k) => html`
      <button type="button" key=${k.key} class=${k.chosen ? 'chip active' : 'chip'} onClick=${() => setKind(k.key)}>${k.label}</button>`)}</div>` : null}
    <input type="search" placeholder=${v.searchPlaceholder} aria-label=${v.searchPlaceholder} value=${search}
           onInput=${(e) => setSearch(e.currentTarget.value)} />
    <table class="products-table">
      <thead><tr>${v.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
      <tbody>${v.rows.map((r) => html`
        <tr key=${r.id} class=${r.dimmed ? 'dimmed' : ''}>
          <td>${r.name}${r.kindPill ? html` <span class="pill">${r.kindPill}</span>` : null}<div class="muted">${r.sub}</div></td>
          <td>${r.category}</td><td class="num">${r.cost}</td><td class="num">${r.price}</td>
          <td>${r.margin ? html`<span class=${'pill ' + r.margin.tone}>${r.margin.text}</span>` : '-'}</td>
          <td><span class=${r.stock.warn ? 'pill warning' : ''}>${r.stock.text}</span></td>
          <td>${r.vat}</td>
          <td><button type="button" onClick=${() => setEditing({ id: r.id })}>${r.edit}</button>
            <button type="button" class="secondary" onClick=${() => setHistory({ id: r.id, title: r.name })}>${HISTORY_LABEL}</button></td>
        </tr>`)}
      </tbody>
    </table>
    ${v.empty ? html`<p class="muted">${v.empty}</p>` : null}
    ${v.more ? html`<p class="muted">${v.more}</p>` : null}
    ${editing ? html`<${ProductEditor} id=${editing.id} rev=${rev} onClose=${(changed) => { setEditing(null); if (changed) bump(); }} />` : null}
    ${history ? html`<${AuditHistoryModal} entity="product" id=${history.id} title=${history.title} onClose=${() => setHistory(null)} />` : null}
    ${importing ? html`<${ProductImportDialog} onClose=${() => { setImporting(false); bump(); refreshRoot(); }} />` : null}`;
}

registerScreen('products', ProductsScreen);

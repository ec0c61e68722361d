// BillsOfQuantitiesScreen: the bills of quantities, a new one by hand or from the QS's workbook,
// and the editor. Every text, figure, enabled state and request is C++'s ("boq" view); the page
// keeps what is being typed, hands it back, and sends the request the view built, or shows the
// sentence the view gave instead.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { download } from '../components/download.js';
import { act, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

// The file's bytes as base64, for C++ to decode.
function readAsBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

const choose = (list, value, onChange, label) => html`<select aria-label=${label} value=${value}
  onChange=${(e) => onChange(e.currentTarget.value)}>${list.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>`;
const Lines = ({ error, note }) => html`${error ? html`<p class="error" role="alert">${error}</p>` : null}
  ${note ? html`<p class="note" role="status">${note}</p>` : null}`;
const pill = (p) => html`<span class=${`pill ${p.tone}`}>${p.label}</span>`;

function NewBillForm({ f, setGiven, busy, onStart, onClose }) {
  const set = (key) => (e) => { const typed = e.currentTarget.value; setGiven((g) => ({ ...g, [key]: typed })); };
  const tick = (title, on) => setGiven((g) => {
    const ticked = new Set(g.ticked ?? f.ticked);
    if (on) ticked.add(title); else ticked.delete(title);
    return { ...g, ticked: [...ticked] };
  });
  return html`<section class="card boq-new"><h2>${f.title}</h2>
    <label>${f.jobLabel} <input placeholder=${f.jobPlaceholder} value=${f.job} onInput=${set('job')} /></label>
    <div class="row"><label>${f.sectionNoLabel} <input inputmode="numeric" value=${f.sectionNo} onInput=${set('sectionNo')} /></label>
      <label>${f.sectionTitleLabel} <input placeholder=${f.sectionTitlePlaceholder} value=${f.sectionTitle} onInput=${set('sectionTitle')} /></label></div>
    <fieldset><legend>${f.billsLabel}</legend>${f.standard.map((b) => html`<label key=${b.title} class="check">
      <input type="checkbox" checked=${b.ticked} onChange=${(e) => tick(b.title, e.currentTarget.checked)} /> ${b.title}</label>`)}</fieldset>
    <label>${f.moreLabel} <textarea placeholder=${f.morePlaceholder} value=${f.more} onInput=${set('more')}></textarea></label>
    <p class="muted">${f.count}</p>
    <div class="row"><button type="button" disabled=${busy || !f.submitEnabled} onClick=${() => onStart(f)}>${busy ? f.busyLabel : f.submitLabel}</button>
      <button type="button" class="secondary" onClick=${onClose}>${f.cancelLabel}</button></div>
  </section>`;
}

function ImportForm({ f, setGiven, busy, setError, onCreate, onClose }) {
  const chooseFile = async (e) => {
    const file = e.currentTarget.files?.[0];
    if (!file) return;
    e.currentTarget.value = '';
    setError('');
    const base64 = await readAsBase64(file);
    try {
      const res = await act('readQsWorkbook', { fileName: file.name, base64 });
      if (!res?.ok) {
        setGiven(() => ({ fileName: file.name }));
        return setError(res?.error || f.unreadable);
      }
      setGiven(() => ({ fileName: file.name, parsed: res }));
    } catch (err) {
      setError(err.message || f.unreadable);
    }
  };
  return html`<section class="card boq-import"><h2>${f.title}</h2>
    <label>${f.fileLabel} <input type="file" accept=${f.accept} onChange=${chooseFile} /></label>
    ${f.fileName ? html`<span class="muted">${f.fileName}</span>` : null}
    <p class="muted small">${f.hint}</p>
    ${f.reading ? html`<div class="boq-reading">
      <p><b>${f.section}</b></p><p>${f.counts}</p>
      <label>${f.titleLabel} <input value=${f.titleValue} onInput=${(e) => { const typed = e.currentTarget.value; setGiven((g) => ({ ...g, title: typed })); }} /></label>
      ${f.lookTitle ? html`<section class="boq-look" aria-label=${f.lookTitle}><h3>${f.lookTitle}</h3>
        <ul>${f.look.map((t, i) => html`<li key=${i}>${t}</li>`)}</ul></section>` : null}
    </div>` : null}
    <div class="row"><button type="button" disabled=${busy || !f.submitEnabled} onClick=${() => onCreate(f)}>${busy ? f.busyLabel : f.submitLabel}</button>
      <button type="button" class="secondary" onClick=${onClose}>${f.cancelLabel}</button></div>
  </section>`;
}

function List({ v, setState, onOpen }) {
  const l = v.list;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const start = async (request, made) => {
    setBusy(true);
    setError('');
    try {
      const res = await act('createBoq', request);
      if (!res?.ok) return setError(res?.error || v.failedText);
      onOpen(res.id, made(res));
    } catch (e) {
      setError(e.message || v.failedText);
    } finally {
      setBusy(false);
    }
  };
  return html`<div class="row head"><h1>${l.title}</h1>
      ${l.importLabel ? html`<button type="button" onClick=${() => setState({ import: {} })}>${l.importLabel}</button>` : null}
      ${l.newLabel ? html`<button type="button" onClick=${() => setState({ newBill: {} })}>${l.newLabel}</button>` : null}</div>
    <p class="muted">${l.intro}</p>
    <${Lines} error=${error} />
    ${v.newBill ? html`<${NewBillForm} f=${v.newBill} setGiven=${(f) => setState((s) => ({ newBill: f(s.newBill ?? {}) }))} busy=${busy}
      onClose=${() => setState({})} onStart=${(f) => (f.problem ? setError(f.problem)
        : start(f.request, (res) => `${res.number} started. Add its bills, then measure and price each item.`))} />` : null}
    ${v.import ? html`<${ImportForm} f=${v.import} setGiven=${(f) => setState((s) => ({ import: f(s.import ?? {}) }))} busy=${busy}
      setError=${setError} onClose=${() => setState({})} onCreate=${(f) => start(f.request, (res) => `${res.number} created.`)} />` : null}
    ${l.emptyText ? html`<p class="muted">${l.emptyText}</p>` : html`<table class="list boqs">
      <thead><tr>${l.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${l.rows.map((r) => html`<tr key=${r.id}>
        <td><b>${r.number}</b><br />${r.title}</td>
        <td>${pill(r.stage)}${r.problems ? html`<br /><small>${r.problems}</small>` : null}</td>
        <td class="num">${r.bills}</td><td class="num">${r.items}${r.unpriced ? html`<br /><small>${r.unpriced}</small>` : null}</td>
        <td class="num">${r.total}</td>
        <td><button type="button" class="secondary" aria-label=${`${l.openLabel} ${r.number}`} onClick=${() => onOpen(r.id, '')}>${l.openLabel}</button></td>
      </tr>`)}</tbody></table>`}`;
}

function LineEditor({ ed, setLine, run, close }) {
  const put = (key, value) => setLine((l) => ({ ...l, [key]: value }));
  const set = (key) => (e) => put(key, e.currentTarget.value);
  const save = () => (ed.problem ? run.fail(ed.problem) : run('saveBoqLine', ed.request, '', close));
  return html`<div class="boq-line-editor card">
    <label>${ed.kindLabel} ${choose(ed.kinds, ed.kind, (k) => put('kind', k), ed.kindLabel)}</label>
    ${ed.letter ? html`<label>${ed.letter.label} <input maxlength="2" placeholder=${ed.letter.placeholder} value=${ed.letter.value}
      onInput=${(e) => put('letter', e.currentTarget.value.toUpperCase())} /></label>` : null}
    ${ed.text ? html`<label>${ed.text.label} <textarea value=${ed.text.value} onInput=${set('text')}></textarea></label>` : html`<p class="muted">${ed.pageNote}</p>`}
    ${ed.unit ? html`<div class="row">
      <label>${ed.unit.label} <input placeholder=${ed.unit.placeholder} value=${ed.unit.value} onInput=${set('unit')} /></label>
      ${ed.quantity.measured ? html`<span>${ed.quantity.measured}</span>` : html`<label>${ed.quantity.label}
        <input placeholder=${ed.quantity.placeholder} value=${ed.quantity.value} onInput=${set('quantity')} /></label>`}
      ${ed.rate.fixed ? html`<span>${ed.rate.fixed}</span>` : html`<label>${ed.rate.label}
        <input inputmode="decimal" placeholder=${ed.rate.placeholder} value=${ed.rate.value} onInput=${set('rate')} /></label>`}
    </div>
    <p class="muted small">${ed.formulaHint}</p>
    <label class="check"><input type="checkbox" checked=${ed.provisional.checked} onChange=${(e) => put('provisional', e.currentTarget.checked)} /> ${ed.provisional.label}</label>
    <label class="check"><input type="checkbox" checked=${ed.tba.checked} onChange=${(e) => put('tba', e.currentTarget.checked)} /> ${ed.tba.label}</label>` : null}
    <div class="row"><button type="button" onClick=${save}>${ed.saveLabel}</button>
      <button type="button" class="secondary" onClick=${() => run('deleteBoqLine', ed.deleteRequest, ed.deletedNote, close)}>${ed.deleteLabel}</button>
      <button type="button" class="secondary" onClick=${close}>${ed.cancelLabel}</button></div>
  </div>`;
}

// The rows typed are the page's own once one is changed; the view adds what it works from them.
const typedRows = (held, shown) => held?.rows ?? shown;

function MeasuringSheet({ s, sheet, setSheet, run }) {
  if (!s.open) return html`<button type="button" class="secondary" onClick=${() => setSheet(() => ({}))}>${s.openLabel}</button>`;
  const mine = typedRows(sheet, s.rows);
  const rows = s.rows.map((r, i) => ({ ...r, ...(mine[i] ?? {}), squared: r.squared, shapeNote: r.shapeNote, allowText: r.allowText }));
  const change = (i, key, value) => setSheet((h) => ({ rows: typedRows(h, s.rows).map((r, j) => (j === i ? { ...r, [key]: value } : r)) }));
  const add = (row) => setSheet((h) => ({ rows: [...typedRows(h, s.rows), row] }));
  const p = s.placeholders;
  const cell = (r, i, key, ph, label) => html`<td><input aria-label=${`${label} ${i + 1}`} placeholder=${ph} value=${r[key] ?? ''}
    onInput=${(e) => change(i, key, e.currentTarget.value)} /></td>`;
  return html`<div class="boq-sheet card"><h4>${s.title}</h4>
    <table class="list"><thead><tr>${s.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${rows.map((r, i) => (r.kind === 'allow' ? html`<tr key=${i}>
          <td colspan=${1 + s.dimensions}><input aria-label=${`Allowance ${i + 1}`} placeholder=${p.percent} value=${r.percent ?? ''}
            onInput=${(e) => change(i, 'percent', e.currentTarget.value)} /> ${r.allowText}</td>
          ${cell(r, i, 'description', p.allowDescription, 'What, and where')}<td></td><td></td><td class="num">${r.squared}</td></tr>`
        : html`<tr key=${i}>${cell(r, i, 'times', p.times, 'Times')}${cell(r, i, 'l', p.l, 'L')}
          ${s.dimensions >= 2 ? cell(r, i, 'w', p.w, 'W') : null}${s.dimensions >= 3 ? cell(r, i, 'h', p.h, 'H/D') : null}
          <td><input aria-label=${`What, and where ${i + 1}`} placeholder=${p.description} value=${r.description ?? ''}
            onInput=${(e) => change(i, 'description', e.currentTarget.value)} />${r.shapeNote ? html`<br /><small>${r.shapeNote}</small>` : null}</td>
          ${cell(r, i, 'drawing', p.drawing, 'Drawing')}
          <td><input type="checkbox" aria-label=${`Deduct ${i + 1}`} checked=${r.kind === 'deduct'} onChange=${(e) => change(i, 'kind', e.currentTarget.checked ? 'deduct' : 'dim')} /></td>
          <td class="num">${r.squared}</td></tr>`))}</tbody>
      <tfoot><tr><td colspan=${s.columns.length - 1}>${s.footLabel}</td><td class="num">${s.foot}</td></tr></tfoot></table>
    <div class="row">
      <button type="button" class="secondary" onClick=${() => add({ kind: 'dim' })}>${s.addDimension}</button>
      <button type="button" class="secondary" onClick=${() => add({ kind: 'deduct' })}>${s.addDeduction}</button>
      <button type="button" class="secondary" onClick=${() => add({ kind: 'allow', percent: '5', description: 'Waste' })}>${s.addAllowance}</button>
      ${s.takeOffLabel ? html`<button type="button" class="secondary" onClick=${() => run('saveMeasuringSheet', s.takeOffRequest, s.takenOffNote, () => setSheet(() => null))}>${s.takeOffLabel}</button>` : null}
      <button type="button" onClick=${() => (s.problem ? run.fail(s.problem) : run('saveMeasuringSheet', s.request, s.savedNote, () => setSheet(() => null)))}>${s.saveLabel}</button>
    </div></div>`;
}

function BuildUp({ b, held, setBuildUp, run }) {
  if (!b.open) return html`<button type="button" class="secondary" onClick=${() => setBuildUp(() => ({}))}>${b.openLabel}</button>`;
  const mine = typedRows(held, b.rows);
  const rows = b.rows.map((r, i) => ({ ...r, ...(mine[i] ?? {}), share: r.share, namePlaceholder: r.namePlaceholder,
    usedUnit: r.usedUnit, priceCost: r.priceCost, markupLabel: r.markupLabel }));
  const change = (i, key, value) => setBuildUp((h) => ({ rows: typedRows(h, b.rows).map((r, j) => (j === i ? { ...r, [key]: value } : r)) }));
  const add = (row) => setBuildUp((h) => ({ rows: [...typedRows(h, b.rows), row] }));
  const p = b.placeholders;
  return html`<div class="boq-buildup card"><h4>${b.title}</h4>
    <table class="list"><thead><tr>${b.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${rows.map((r, i) => (r.markup ? html`<tr key=${i}><td>${r.markupLabel}</td>
          <td><input aria-label=${`Description ${i + 1}`} placeholder=${p.markupDescription} value=${r.description ?? ''} onInput=${(e) => change(i, 'description', e.currentTarget.value)} /></td>
          <td><input aria-label=${`Percentage ${i + 1}`} placeholder=${p.percent} value=${r.percent ?? ''} onInput=${(e) => change(i, 'percent', e.currentTarget.value)} /> %</td>
          <td></td><td class="num">${r.share}</td></tr>`
        : html`<tr key=${i}><td>${choose(b.choices, r.resourceId ?? '', (id) => change(i, 'resourceId', id), `Price ${i + 1}`)}</td>
          <td><input aria-label=${`Description ${i + 1}`} placeholder=${r.namePlaceholder} value=${r.description ?? ''} onInput=${(e) => change(i, 'description', e.currentTarget.value)} /></td>
          <td><input aria-label=${`Used ${i + 1}`} placeholder=${p.used} value=${r.used ?? ''} onInput=${(e) => change(i, 'used', e.currentTarget.value)} /> ${r.usedUnit}</td>
          <td>${r.priceCost ?? html`<input aria-label=${`Cost ${i + 1}`} placeholder=${p.cost} value=${r.cost ?? ''} onInput=${(e) => change(i, 'cost', e.currentTarget.value)} />`}</td>
          <td class="num">${r.share}</td></tr>`))}</tbody>
      <tfoot><tr><td colspan="4">${b.footLabel}</td><td class="num">${b.foot}</td></tr></tfoot></table>
    ${b.emptyListHint ? html`<p class="muted small">${b.emptyListHint}</p>` : null}
    <div class="row">
      <button type="button" class="secondary" onClick=${() => add({ markup: false, kind: 'labour', resourceId: '' })}>${b.addCost}</button>
      <button type="button" class="secondary" onClick=${() => add({ markup: true, description: 'Overheads and profit', percent: '15' })}>${b.addMarkup}</button>
      ${b.takeOffLabel ? html`<button type="button" class="secondary" onClick=${() => run('saveRateBuildUp', b.takeOffRequest, b.takenOffNote, () => setBuildUp(() => null))}>${b.takeOffLabel}</button>` : null}
      <button type="button" disabled=${!b.saveEnabled} onClick=${() => (b.problem ? run.fail(b.problem) : run('saveRateBuildUp', b.request, b.savedNote, () => setBuildUp(() => null)))}>${b.saveLabel}</button>
    </div></div>`;
}

function AddBelow({ a, run, onAdded }) {
  return html`<div class="row boq-add"><span>${a.label}</span>${a.kinds.map((k) => html`<button key=${k.kind} type="button" class="secondary small"
    onClick=${() => run('addBoqLine', k.request, '', (res) => onAdded(res.id))}>${k.label}</button>`)}</div>`;
}

function BillBody({ b, ui, set, run, cols }) {
  const h = b.head;
  const toggle = (id) => set({ editing: ui.editing === id ? null : id, line: {}, sheet: null, buildUp: null });
  const open = (id) => set({ editing: id, line: {}, sheet: null, buildUp: null });
  return html`
    ${h ? html`<div class="row boq-bill-head">
      <label>${h.numberLabel} <input inputmode="numeric" value=${h.number} onInput=${(e) => { const typed = e.currentTarget.value; set((u) => ({ bill: { ...u.bill, number: typed } })); }} /></label>
      <label>${h.titleLabel} <input value=${h.title} onInput=${(e) => { const typed = e.currentTarget.value; set((u) => ({ bill: { ...u.bill, title: typed } })); }} /></label>
      <label class="check"><input type="checkbox" checked=${h.provisional} onChange=${(e) => { const on = e.currentTarget.checked; set((u) => ({ bill: { ...u.bill, provisional: on } })); }} /> ${h.provisionalLabel}</label>
      ${h.changed ? html`<button type="button" onClick=${() => (h.problem ? run.fail(h.problem) : run('saveBoqBill', h.request, h.savedNote, () => set({ bill: {} })))}>${h.saveLabel}</button>` : null}
      <button type="button" class="secondary" onClick=${() => window.confirm(h.deleteConfirm) && run('deleteBoqBill', [b.billId], h.deletedNote, () => set({ panel: 'summary' }))}>${h.deleteLabel}</button>
    </div>` : null}
    <table class="list boq-lines"><thead><tr>${b.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${b.rows.map((r) => [
        r.kind === 'pageTotal' ? html`<tr key=${r.id} class="page-total"><td></td><td>${r.label} <small>${r.page}</small></td><td></td><td></td><td></td><td class="num">${r.amount}</td></tr>`
        : r.kind === 'item' ? html`<tr key=${r.id} class=${r.problem ? 'boq-item has-problem' : 'boq-item'} data-ref=${r.ref}
            onClick=${r.clickable ? () => toggle(r.id) : null}>
            <td title=${r.ref}>${r.letter}${r.given ? html`<span title=${r.givenHint}>${r.given}</span>` : null}</td>
            <td>${r.description}${r.marks.map((m) => html` <span class="tag">${m}</span>`)}${r.problem ? html`<br /><small class="error">${r.problem}</small>` : null}</td>
            <td>${r.unit}</td>
            <td class="num">${r.qty}${r.qtyNote ? html`<br /><small title=${r.qtyHint}>${r.qtyNote}</small>` : null}</td>
            <td class="num">${r.rateBox ? html`<input aria-label=${r.rateBox.label} inputmode="decimal" value=${r.rateBox.value} onClick=${(e) => e.stopPropagation()}
              onInput=${(e) => { const typed = e.currentTarget.value; set((u) => ({ pricing: { ...u.pricing, [r.id]: typed } })); }} />` : r.rate}${r.rateNote ? html`<br /><small>${r.rateNote}</small>` : null}</td>
            <td class="num">${r.amount}</td></tr>`
        : html`<tr key=${r.id} class=${`boq-${r.kind}`} onClick=${r.clickable ? () => toggle(r.id) : null}>
            <td></td><td colspan="5">${r.note ? html`<b>${r.note}</b> ` : null}${r.text}</td></tr>`,
        r.editor ? html`<tr key=${`${r.id}-editor`}><td colspan=${cols}>
          <${LineEditor} ed=${r.editor} setLine=${(f) => set((u) => ({ line: f(u.line ?? {}) }))} run=${run} close=${() => set({ editing: null, line: {} })} />
          ${r.sheet ? html`<${MeasuringSheet} s=${r.sheet} sheet=${ui.sheet} setSheet=${(f) => set((u) => ({ sheet: f(u.sheet) }))} run=${run} />` : null}
          ${r.buildUp ? html`<${BuildUp} b=${r.buildUp} held=${ui.buildUp} setBuildUp=${(f) => set((u) => ({ buildUp: f(u.buildUp) }))} run=${run} />` : null}
          <${AddBelow} a=${r.addBelow} run=${run} onAdded=${open} /></td></tr>` : null,
      ])}</tbody></table>
    ${b.addBelow ? html`<${AddBelow} a=${b.addBelow} run=${run} onAdded=${open} />` : null}
    <table class="list boq-collection"><caption>${b.collection.title}</caption>
      <tbody>${b.collection.rows.map((c) => html`<tr key=${c.page}><td>${c.label}</td><td>${c.page}</td><td class="num">${c.amount}</td></tr>`)}</tbody>
      <tfoot><tr><td colspan="2">${b.collection.footLabel}</td><td class="num">${b.collection.foot}</td></tr></tfoot></table>`;
}

function PricesBody({ b, ui, set, run }) {
  const f = b.form;
  const field = (key) => (e) => { const typed = e.currentTarget.value; set((u) => ({ price: { ...u.price, [key]: typed } })); };
  return html`<div class="row head"><h2>${b.title}</h2>
      ${b.addLabel ? html`<button type="button" onClick=${() => set({ price: {} })}>${b.addLabel}</button>` : null}</div>
    <p class="muted">${b.intro}</p>
    ${f ? html`<div class="card boq-price-form row">
      <label>${f.codeLabel} <input placeholder=${f.codePlaceholder} value=${f.code} onInput=${field('code')} /></label>
      <label>${f.nameLabel} <input placeholder=${f.namePlaceholder} value=${f.name} onInput=${field('name')} /></label>
      <label>${f.kindLabel} ${choose(f.kinds, f.kind, (k) => set((u) => ({ price: { ...u.price, kind: k } })), f.kindLabel)}</label>
      <label>${f.unitLabel} <input placeholder=${f.unitPlaceholder} value=${f.unit} onInput=${field('unit')} /></label>
      <label>${f.costLabel} <input inputmode="decimal" placeholder=${f.costPlaceholder} value=${f.cost} onInput=${field('cost')} /></label>
      <button type="button" class="secondary" onClick=${() => set({ price: null })}>${f.cancelLabel}</button>
      <button type="button" onClick=${() => (f.problem ? run.fail(f.problem) : run('saveBoqResource', f.request, f.savedNote, () => set({ price: null })))}>${f.saveLabel}</button>
    </div>` : null}
    ${b.emptyText ? html`<p class="muted">${b.emptyText}</p>` : html`<table class="list boq-prices">
      <thead><tr>${b.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${b.rows.map((r) => html`<tr key=${r.id}><td>${r.code}</td><td>${r.name}</td><td>${r.kind}</td><td class="num">${r.cost}</td>
        <td>${r.setOn}</td><td class="num">${r.usedBy}</td>
        <td>${r.changeLabel ? html`<button type="button" class="secondary small" onClick=${() => set({ price: r.start })}>${r.changeLabel}</button>` : null}
          ${r.retireLabel ? html`<button type="button" class="secondary small" onClick=${() => run('retireBoqResource', r.retireRequest, '')}>${r.retireLabel}</button>` : null}</td></tr>`)}</tbody></table>`}`;
}

function RevisionsBody({ b, ui, set, run }) {
  const c = b.comparison;
  return html`<h2>${b.title}</h2>
    ${b.keep ? html`<div class="row"><input aria-label=${b.keep.label} placeholder=${b.keep.placeholder} value=${ui.revisionLabel ?? ''}
      onInput=${(e) => set({ revisionLabel: e.currentTarget.value })} />
      <button type="button" onClick=${() => run('takeBoqRevision', b.keep.request, (res) => `Revision ${res.number} kept.`, () => set({ revisionLabel: '' }))}>${b.keep.keepLabel}</button></div>` : null}
    <p class="muted">${b.intro}</p>
    ${b.emptyText ? html`<p class="muted">${b.emptyText}</p>` : html`<table class="list boq-revisions">
      <thead><tr>${b.columns.map((h, i) => html`<th key=${i}>${h}</th>`)}</tr></thead>
      <tbody>${b.rows.map((r) => html`<tr key=${r.id}><td>${r.number}</td><td>${r.label}</td><td>${r.kept}</td><td class="num">${r.total}</td>
        <td><button type="button" class="secondary small" aria-label=${`${r.compareLabel} ${r.number}`} onClick=${() => set({ compare: r.id })}>${r.compareLabel}</button></td></tr>`)}</tbody></table>`}
    ${c?.gone ? html`<p class="error" role="alert">${c.gone}</p>` : null}
    ${c && !c.gone ? html`<section class="boq-compare"><h3>${c.title}</h3>
      <div class="row figures">${c.figures.map((f) => html`<div key=${f.label} class="figure"><small>${f.label}</small><b>${f.value}</b></div>`)}</div>
      ${c.bills.length ? html`<table class="list"><thead><tr>${c.billColumns.map((h, i) => html`<th key=${i}>${h}</th>`)}</tr></thead>
        <tbody>${c.bills.map((r, i) => html`<tr key=${i}><td>${r.bill}</td><td class="num">${r.then}</td><td class="num">${r.now}</td><td class="num">${r.moved}</td></tr>`)}</tbody></table>` : null}
      ${c.nothing ? html`<p class="muted">${c.nothing}</p>` : html`<table class="list boq-changes"><thead><tr>${c.itemColumns.map((h, i) => html`<th key=${i}>${h}</th>`)}</tr></thead>
        <tbody>${c.items.map((r, i) => html`<tr key=${i}><td>${r.ref}</td><td>${r.description}</td><td><span class="pill">${r.pill}</span></td>
          <td class="num">${r.qtyThen}</td><td class="num">${r.qtyNow}</td><td class="num">${r.rateThen}</td><td class="num">${r.rateNow}</td>
          <td class="num">${r.amountThen}</td><td class="num">${r.amountNow}</td></tr>`)}</tbody></table>`}
    </section>` : null}`;
}

// The Tenders panel: its own view, asked again whenever the bill is (rev). What is typed in the
// add form and the chosen workbook's bytes stay here; C++ says what may be sent and reads the file.
function TendersBody({ boqId, rev, run, failedText }) {
  const [typed, setTyped] = useState(null);
  const [file, setFile] = useState(null);
  const [bill, setBill] = useState('');
  const [onlyLooking, setOnlyLooking] = useState(false);
  const [busy, setBusy] = useState(false);
  const t = useView('boqTenders', { boq: boqId, bill, onlyLooking, ...(typed ? { typed } : {}), rev });
  if (!t) return null;
  const a = t.add;
  const type = (key) => (e) => { const value = e.currentTarget.value; setTyped((g) => ({ ...g, [key]: value })); };
  const close = () => { setTyped(null); setFile(null); };
  const chooseFile = async (e) => {
    const chosen = e.currentTarget.files?.[0];
    if (!chosen) return;
    try {
      const base64 = await readAsBase64(chosen);
      setFile({ fileName: chosen.name, base64 });
      setTyped((g) => ({ ...g, fileName: chosen.name }));
    } catch (err) {
      run.fail(err.message || failedText);
    }
  };
  const addTender = async () => {
    if (!file) return run.fail(a.noFile);
    setBusy(true);
    try {
      await run('addBoqTender', [boqId, { ...a.request, base64: file.base64 }], (res) => res.message, close);
    } finally {
      setBusy(false);
    }
  };
  const print = async () => {
    try {
      const res = await act('printTenderComparison', boqId);
      if (!res?.ok) return run.fail(res?.error || failedText);
      await printHtmlPage(res.print.dialogHtml, res.print.jobName);
    } catch (err) {
      run.fail(err.message || failedText);
    }
  };
  const count = (n) => (n ? html`<td class="num marked">${n}</td>` : html`<td></td>`);
  return html`<section class="boq-tenders"><div class="row head"><h2>${t.heading}</h2>
      ${t.printLabel ? html`<button type="button" class="secondary" onClick=${print}>${t.printLabel}</button>` : null}
      ${t.addLabel && !typed ? html`<button type="button" onClick=${() => setTyped({})}>${t.addLabel}</button>` : null}</div>
    <p class="muted">${t.intro}</p>
    ${a && typed ? html`<div class="card boq-tender-form row">
      <label>${a.tendererLabel} <input placeholder=${a.tendererPlaceholder} value=${typed.tenderer ?? a.tenderer} onInput=${type('tenderer')} /></label>
      <label>${a.receivedLabel} <input type="date" value=${typed.receivedOn ?? a.receivedOn} onInput=${type('receivedOn')} /></label>
      <label>${a.fileLabel} <input type="file" accept=${a.accept} onChange=${chooseFile} /></label>
      <button type="button" class="secondary" onClick=${close}>${a.cancelLabel}</button>
      <button type="button" disabled=${busy || !a.submitEnabled} onClick=${addTender}>${busy ? a.busyLabel : a.addLabel}</button>
    </div>` : null}
    ${t.emptyText ? html`<p class="muted">${t.emptyText}</p>` : html`<table class="list boq-standings">
      <thead><tr>${t.standingColumns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${t.standings.map((s) => html`<tr key=${s.id} data-tenderer=${s.tenderer}>
        <td class="num">${s.rank}</td>
        <td><b>${s.tenderer}</b><br /><small>${s.received}</small>${s.sourceFile ? html`<br /><small>${s.sourceFile}</small>` : null}</td>
        <td class="num">${s.theirTotal}</td><td class="num"><b>${s.corrected}</b></td>
        <td class=${s.differenceMarked ? 'num marked' : 'num'}>${s.difference}</td>
        ${count(s.arithmeticErrors)}${count(s.outliers)}${count(s.notPriced)}
        <td>${s.use ? html`<button type="button" class="secondary small" aria-label=${`${s.use.label}: ${s.tenderer}`}
            onClick=${() => window.confirm(s.use.confirm) && run('useTenderRates', [s.id], (res) => res.message)}>${s.use.label}</button>` : null}
          ${s.takeOff ? html`<button type="button" class="secondary small" aria-label=${`${s.takeOff.label}: ${s.tenderer}`}
            onClick=${() => window.confirm(s.takeOff.confirm) && run('deleteBoqTender', [s.id], '')}>${s.takeOff.label}</button>` : null}</td>
      </tr>`)}</tbody></table>
    <div class="row">${choose(t.bills, bill, setBill, t.bills[0].label)}
      <label class="check"><input type="checkbox" checked=${onlyLooking} onChange=${(e) => setOnlyLooking(e.currentTarget.checked)} /> ${t.onlyLookingLabel}</label></div>
    ${t.noRowsText ? html`<p class="muted">${t.noRowsText}</p>` : html`<table class="list boq-tender-items">
      <thead><tr>${t.itemColumns.map((c, i) => html`<th key=${`c${i}`}>${c}</th>`)}${t.columns.map((c, i) => html`<th key=${`t${i}`}>${c}</th>`)}</tr></thead>
      <tbody>${t.rows.map((r) => html`<tr key=${r.lineId} data-ref=${r.ref}><td>${r.ref}</td><td>${r.description}</td><td class="num">${r.qty}</td>
        ${r.cells.map((c, i) => html`<td key=${i} class=${c.notPriced || c.wrote || c.outlier ? 'num marked' : 'num'}>${c.rate}
          ${c.amount ? html`<br /><small>${c.amount}</small>` : null}
          ${c.wrote ? html`<br /><small title=${c.wroteHint}>${c.wrote}</small>` : null}
          ${c.outlier ? html`<br /><small title=${c.outlierHint}>${c.outlier}</small>` : null}</td>`)}</tr>`)}</tbody></table>`}`}
  </section>`;
}

function Editor({ v, ui, set, rev, reload, onBack, failedText }) {
  const e = v.editor;
  const h = e.head;
  const [error, setError] = useState('');
  const [note, setNote] = useState(ui.note ?? '');
  // One action: its refusal as an error line, its success as a note, then the bill read again.
  const run = async (name, request, said, then) => {
    setError('');
    setNote('');
    try {
      const res = await act(name, ...request);
      if (!res?.ok) return setError(res?.error || failedText);
      setNote(typeof said === 'function' ? said(res) : said);
      then?.(res);
      reload();
    } catch (err) {
      setError(err.message || failedText);
    }
  };
  run.fail = (sentence) => { setNote(''); setError(sentence); };
  const print = async (priced) => {
    setError('');
    setNote('');
    try {
      const res = await act('printBoq', e.id, priced);
      if (!res?.ok) return setError(res?.error || failedText);
      await printHtmlPage(res.print.dialogHtml, res.print.jobName);
    } catch (err) {
      setError(err.message || failedText);
    }
  };
  const save = async (priced) => {
    setError('');
    setNote('');
    try {
      const res = await act('exportBoqWorkbook', e.id, priced);
      if (!res?.ok) return setError(res?.error || h.notSaved);
      download(res.save?.download);
      setNote(res.message);
    } catch (err) {
      setError(err.message || h.notSaved);
    }
  };
  const saveRates = () => {
    const s = e.saveRates;
    if (s.problem) return run.fail(s.problem);
    if (!s.request) return set({ pricing: null });
    return run('setBoqRates', s.request, s.note, () => set({ pricing: null }));
  };
  const b = e.body;
  return html`<div class="boq-editor">
    <button type="button" class="link" onClick=${onBack}>${h.backLabel}</button>
    <h1>${h.heading}</h1>
    <p class="muted">${h.sub}</p>
    <div class="row actions">${pill(h.stage)}
      ${h.prints.map((p) => html`<button key=${p.label} type="button" class="secondary" onClick=${() => print(p.priced)}>${p.label}</button>`)}
      ${h.exports.map((p) => html`<button key=${p.label} type="button" class="secondary" onClick=${() => save(p.priced)}>${p.label}</button>`)}
      ${h.priceLabel ? html`<button type="button" onClick=${() => set({ pricing: {}, editing: null })}>${h.priceLabel}</button>` : null}
      ${h.stopLabel ? html`<button type="button" class="secondary" onClick=${() => set({ pricing: null })}>${h.stopLabel}</button>` : null}
      ${h.saveRatesLabel ? html`<button type="button" onClick=${saveRates}>${h.saveRatesLabel}</button>` : null}
    </div>
    <div class="row totals">${h.totals.map((t) => html`<div key=${t.label} class="figure"><small>${t.label}</small><b>${t.value}</b></div>`)}
      ${h.locked ? html`<div class="figure"><small>${h.locked.label}</small><b>${h.locked.text}</b><p class="muted small">${h.locked.hint}</p></div>` : null}
      ${h.stageChoice ? html`<label>${h.stageChoice.label} ${choose(h.stageChoice.options, h.stageChoice.value,
        (stage) => run('saveBoq', [{ ...h.stageChoice.header, status: stage }], h.stageChoice.note), h.stageChoice.label)}</label>` : null}
    </div>
    ${h.problemsTitle ? html`<details class="boq-problems"><summary>${h.problemsTitle}</summary><ul>${h.problems.map((p, i) => html`<li key=${i}>${p}</li>`)}</ul></details>` : null}
    <${Lines} error=${error} note=${note} />
    <nav class="row boq-nav">${e.nav.buttons.map((n) => html`<button key=${n.key} type="button" class=${n.active ? 'chip active' : 'chip'} aria-pressed=${n.active}
      onClick=${() => set({ panel: n.key, editing: null, line: {}, bill: {}, compare: null, price: null })}>${n.label}${n.prov ? html` <span class="tag">${n.prov}</span>` : null} <small>${n.figure}</small></button>`)}
      ${e.nav.addBillLabel ? html`<button type="button" class="secondary" onClick=${() => run('addBoqBill', [e.id, null], '', (res) => set({ panel: res.id }))}>${e.nav.addBillLabel}</button>` : null}
      ${e.nav.deleteDraft ? html`<button type="button" class="secondary danger" onClick=${() => window.confirm(e.nav.deleteDraft.confirm)
        && run('deleteBoq', [e.id], '', onBack)}>${e.nav.deleteDraft.label}</button>` : null}</nav>
    ${b.kind === 'summary' ? html`<table class="list boq-summary"><thead><tr>${b.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${b.rows.map((r) => html`<tr key=${r.billId} class="clickable" onClick=${() => set({ panel: r.billId })}>
        <td>${r.bill}</td><td>${r.title}</td><td>${r.page}</td><td class="num">${r.items}${r.toPrice ? html`<br /><small>${r.toPrice}</small>` : null}</td><td class="num">${r.amount}</td></tr>`)}</tbody>
      <tfoot><tr><td colspan="4">${b.footLabel}</td><td class="num">${b.foot}</td></tr></tfoot></table>` : null}
    ${b.kind === 'bill' ? html`<${BillBody} b=${b} ui=${ui} set=${set} run=${run} cols=${6} />` : null}
    ${b.kind === 'prices' ? html`<${PricesBody} b=${b} ui=${ui} set=${set} run=${run} />` : null}
    ${b.kind === 'revisions' ? html`<${RevisionsBody} b=${b} ui=${ui} set=${set} run=${run} />` : null}
    ${b.kind === 'tenders' ? html`<${TendersBody} boqId=${e.id} rev=${rev} run=${run} failedText=${failedText} />` : null}
  </div>`;
}

export function BillsOfQuantitiesScreen({ screen }) {
  const [open, setOpen] = useState(null);
  const [listState, setListState] = useState({});
  const [ui, setUi] = useState({ panel: 'summary' });
  const [rev, setRev] = useState(0);
  const args = open ? { open, ...ui, note: undefined, rev } : { ...listState, rev };
  const v = useView('screen', { id: 'boq', args });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  const reload = () => setRev((n) => n + 1);
  // A change may be worked from what the page holds now: typing runs ahead of the view's answers.
  const set = (change) => setUi((u) => ({ ...u, ...(typeof change === 'function' ? change(u) : change) }));
  if (open) {
    if (v.goneText) return html`<p class="error">${v.goneText}</p>`;
    if (!v.editor) return html`<p class="muted">${v.readingText}</p>`;
    return html`<${Editor} key=${open} v=${v} ui=${ui} set=${set} rev=${rev} reload=${reload} failedText=${v.failedText}
      onBack=${() => { setOpen(null); setListState({}); reload(); }} />`;
  }
  if (!v.list) return html`<h1>${v.title}</h1>`;
  return html`<${List} v=${v} setState=${setListState}
    onOpen=${(id, note) => { setListState({}); setUi({ panel: 'summary', note }); setOpen(id); }} />`;
}

registerScreen('boq', BillsOfQuantitiesScreen);

// StockScreen (Stock & Receiving): the Stocktake tab, where counts are typed and applied, and the
// Receive goods tab, where a delivery is booked product by product under one header. The rows,
// variances, VAT choices, the call each "Receive" makes and every sentence are C++'s
// ("stocktake" and "stockShelves" views); the page keeps what is typed and the count snapshots.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useRootView, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { EMPTY_SUPPLIER_CHOICE, SupplierPicker } from '../components/party_pickers.js';

const EMPTY_DELIVERY = { supplier: EMPTY_SUPPLIER_CHOICE, invoiceNo: '', paidFrom: 'payable', chargedVat: true, claim: true };

function Stocktake({ t, counts, setCounts, snapshots, setSnapshots, setNote, setError }) {
  const type = async (id, text) => {
    setCounts({ ...counts, [id]: text });
    // What the system held when counting started, so that what sells meanwhile is allowed for.
    if (text.trim() !== '' && !snapshots[id]) {
      const held = await act('stockOnHand', id);
      setSnapshots((s) => (s[id] ? s : { ...s, [id]: { at: held.at, systemQtyMilli: held.qtyMilli } }));
    }
  };
  const apply = async (row) => {
    setError('');
    setNote('');
    try {
      // The count as typed: the action refuses one it cannot read rather than counting it as nothing.
      const res = await act('adjustStock', row.id, counts[row.id] ?? '', snapshots[row.id] ?? null);
      const { [row.id]: _c, ...restCounts } = counts;
      setCounts(restCounts);
      setSnapshots((s) => { const { [row.id]: _s, ...rest } = s; return rest; });
      setNote(res?.note ?? '');
    } catch (e) {
      setError(e.message);
    }
  };
  if (t.rows.length === 0) return html`<p class="muted">${t.empty}</p>`;
  return html`
    <div class="table-scroll"><table class="list stocktake">
      <thead><tr>${t.columns.map((c, i) => html`<th key=${i} class=${i === 1 || i === 3 ? 'num' : ''}>${c}</th>`)}</tr></thead>
      <tbody>${t.rows.map((r) => html`<tr key=${r.id}>
        <td>${r.label}</td>
        <td class="num">${r.system}</td>
        <td><input class="num" inputmode="decimal" aria-label=${`${t.countLabel}, ${r.label}`} value=${counts[r.id] ?? ''}
          onInput=${(e) => type(r.id, e.currentTarget.value)} /></td>
        <td class="num"><span class=${r.variance.tone ? `variance ${r.variance.tone}` : 'variance'}>${r.variance.text}</span></td>
        <td><button type="button" disabled=${!r.canApply} onClick=${() => apply(r)}>${t.applyLabel}</button></td>
      </tr>`)}</tbody>
    </table></div>`;
}

function Receive({ g, args, delivery, setDelivery, lines, setLines, setNote, setError, pickerKey, bump }) {
  const [picker, setPicker] = useState(null);
  // The row refused for a signed-off reconciliation, offered again confirmed.
  const [refused, setRefused] = useState(null);
  const setLine = (id, patch) => setLines({ ...lines, [id]: { ...(lines[id] ?? {}), ...patch } });
  const receive = async (shown, confirmSignedOff = false) => {
    setError('');
    setNote('');
    setRefused(null);
    try {
      // The row as C++ reads what is typed now, not as the last answer drew it.
      const fresh = await view('screen', { id: 'stocktake', args });
      const row = fresh.receive?.rows.find((r) => r.id === shown.id);
      if (!row?.canReceive) return setError(row?.problem ?? '');
      if (picker?.updateRecord) {
        const res = await act('saveSupplier', picker.updateRecord.record);
        if (!res?.ok) return setError(res?.error ? `${picker.updateRecord.refusalPrefix} ${res.error}` : picker.updateRecord.noText);
      }
      const [productId, qty, cost, options] = row.request;
      await act('receiveGoods', productId, qty, cost, confirmSignedOff ? { ...(options ?? {}), confirmSignedOff: true } : options);
      const { [row.id]: _l, ...rest } = lines;
      setLines(rest);
      setNote(row.receivedNote ?? g.receivedNote);
      bump();
    } catch (e) {
      setError(e.message);
      if (g.confirmSignedOffLabel && e.message.endsWith(g.signOffRefusalEnding)) setRefused(shown);
    }
  };
  const cell = (r, key, label, props = {}) => html`<input aria-label=${`${label}, ${r.label}`} value=${lines[r.id]?.[key] ?? ''}
    onInput=${(e) => setLine(r.id, { [key]: e.currentTarget.value })} ...${props} />`;
  return html`
    <section class="card delivery">
      <${SupplierPicker} key=${pickerKey} value=${delivery.supplier} reloadKey=${pickerKey} vatNote=${g.vatNote} idPrefix="delivery"
        onChange=${(supplier) => setDelivery({ ...delivery, supplier })} onView=${setPicker} />
      <div class="row">
        <label>${g.invoiceNoLabel} <input value=${delivery.invoiceNo}
          onInput=${(e) => setDelivery({ ...delivery, invoiceNo: e.currentTarget.value })} /></label>
        <label>${g.settleLabel} <select value=${g.paidFrom} onChange=${(e) => setDelivery({ ...delivery, paidFrom: e.currentTarget.value })}>
          ${g.paidFromChoices.map((c) => html`<option key=${c.value} value=${c.value}>${c.label}</option>`)}</select></label>
      </div>
      <label class="check"><input type="checkbox" checked=${g.chargedVat}
        onChange=${(e) => setDelivery({ ...delivery, chargedVat: e.currentTarget.checked })} /> ${g.chargedVatLabel}</label>
      ${g.claimLabel ? html`<label class="check"><input type="checkbox" checked=${g.claim}
        onChange=${(e) => setDelivery({ ...delivery, claim: e.currentTarget.checked })} /> ${g.claimLabel}</label>` : null}
      <p class="muted small">${g.hint.before} <b>${g.hint.bold}</b> ${g.hint.after}</p>
      ${refused ? html`<button type="button" class="secondary" onClick=${() => receive(refused, true)}>${g.confirmSignedOffLabel}</button>` : null}
    </section>
    ${g.rows.length === 0 ? html`<p class="muted">${g.empty}</p>` : html`
    <div class="table-scroll"><table class="list receive-goods">
      <thead><tr>${g.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${g.rows.map((r) => html`<tr key=${r.id}>
        <td>${r.label}${r.note ? html`<div class="small muted">${r.note}</div>` : null}
          ${r.problem ? html`<div class="small error">${r.problem}</div>` : null}</td>
        <td class="num">${r.onHand}</td>
        <td class="num">${r.cost}</td>
        ${g.extraColumn ? html`<td>${r.extra ? html`<select aria-label=${`${g.extraColumn}, ${r.label}`} value=${lines[r.id]?.extra ?? r.extra.value ?? ''}
          onChange=${(e) => setLine(r.id, { extra: e.currentTarget.value })}>
          ${r.extra.choices.map((c) => html`<option key=${c.value} value=${c.value}>${c.label}</option>`)}</select>` : null}</td>` : null}
        <td>${cell(r, 'qty', g.columns[g.extraColumn ? 4 : 3], { class: 'num', inputmode: 'decimal' })}</td>
        <td>${cell(r, 'cost', g.columns[g.extraColumn ? 5 : 4], { class: 'num', inputmode: 'decimal', placeholder: r.newCostPlaceholder })}</td>
        <td>${cell(r, 'batch', g.columns[g.extraColumn ? 6 : 5], { class: 'short' })}</td>
        <td>${cell(r, 'expiry', g.columns[g.extraColumn ? 7 : 6], { type: 'date', title: r.expiryTip })}</td>
        <td><button type="button" disabled=${!r.canReceive} onClick=${() => receive(r)}>${g.receiveLabel}</button></td>
      </tr>`)}</tbody>
    </table></div>`}`;
}

export function StockScreen({ screen }) {
  const [tab, setTab] = useState('stocktake');
  const [query, setQuery] = useState('');
  const [counts, setCounts] = useState({});
  const [snapshots, setSnapshots] = useState({});
  const [delivery, setDelivery] = useState(EMPTY_DELIVERY);
  const [lines, setLines] = useState({});
  const [note, setNote] = useState('');
  const [error, setError] = useState('');
  const [rev, setRev] = useState(0);
  // The store's quantities move with every sale and receipt: the shelves' note and the System
  // column follow them.
  const root = useRootView();
  const seq = root?.seq ?? 0;
  const args = { tab, query, counts, delivery, lines, seq };
  const v = useView('screen', { id: 'stocktake', args });
  const shelves = useView('stockShelves', { seq, rev, note });
  if (!v || !v.allowed) return html`<h1>${screen.heading}</h1>`;
  return html`
    <h1>${v.title}</h1>
    <div class="stock-tabs" role="tablist">
      ${v.tabs.map((t) => html`<button type="button" role="tab" key=${t.id} aria-selected=${t.chosen ? 'true' : 'false'}
        class=${t.chosen ? 'tab active' : 'tab'} onClick=${() => { setTab(t.id); setError(''); }}>${t.label}</button>`)}
    </div>
    <input type="search" class="stock-search" aria-label=${v.searchLabel} placeholder=${v.searchPlaceholder} value=${query}
      onInput=${(e) => setQuery(e.currentTarget.value)} />
    ${note ? html`<p class="notice good" role="status">${note}</p>` : null}
    ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    ${shelves ? html`<div class=${shelves.good ? 'notice good shelves' : 'notice warn shelves'}>
      <strong>${shelves.heading}</strong><p>${shelves.body}</p></div>` : null}
    ${v.stocktake ? html`<${Stocktake} t=${v.stocktake} counts=${counts} setCounts=${setCounts} snapshots=${snapshots}
      setSnapshots=${setSnapshots} setNote=${setNote} setError=${setError} />` : null}
    ${v.receive ? html`<${Receive} g=${v.receive} args=${args} delivery=${delivery} setDelivery=${setDelivery} lines=${lines}
      setLines=${setLines} setNote=${setNote} setError=${setError} pickerKey=${rev} bump=${() => setRev((n) => n + 1)} />` : null}`;
}

registerScreen('stocktake', StockScreen);

// WasteAndMealsScreen, KitchenStocktakeScreen and FoodCostScreen: food written off at cost, the
// kitchen's quick counts and the walk from recipe to real food cost. C++ ("kitchenuse",
// "kitchencount", "foodcost") answers every figure, text and what each button sends; the page
// keeps what is typed.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { OptionsPicker } from './options_picker.js';

function Figures({ figures }) {
  return html`<dl class="figures">${figures.map((f) => html`<div key=${f.label} class=${f.marked ? 'marked' : ''}>
    <dt>${f.label}</dt><dd>${f.value}</dd><dd class="muted">${f.note}</dd></div>`)}</dl>`;
}

function Table({ t, cells }) {
  if (t.empty) return html`<p class="muted">${t.empty}</p>`;
  return html`<table><thead><tr>${t.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
    <tbody>${t.rows.map((r) => html`<tr key=${r.id}>${cells(r).map((c) => html`<td>${c}</td>`)}</tr>`)}</tbody></table>`;
}

export function WasteAndMealsScreen() {
  const [form, setForm] = useState({ kind: 'waste', productId: '', qty: '1', staffId: '', reason: 'Spoiled', options: [] });
  const [done, setDone] = useState(null);
  const [error, setError] = useState(null);
  const [picking, setPicking] = useState(null);
  const [rev, setRev] = useState(0);
  const [busy, setBusy] = useState(false);
  const v = useView('screen', { id: 'kitchenuse', args: { ...form, done, rev } });
  if (!v) return null;
  const s = v.view ?? v;
  const set = (change) => { setForm((f) => ({ ...f, ...change })); setError(null); setDone(null); };
  const items = s.itemGroups.flatMap((g) => g.items);
  const choose = (id) => {
    const item = items.find((i) => i.id === id);
    set({ productId: id, options: [] });
    if (item && item.hasChoices) setPicking(id);
  };
  const record = async () => {
    if (!s.record) return setError(s.recordError);
    setBusy(true);
    try {
      const answer = await act('recordKitchenUse', s.record);
      if (!answer.ok) return setError(answer.error);
      setForm((f) => ({ ...f, qty: '1' }));
      setDone({ kind: s.record.kind, costMinor: answer.costMinor });
      setRev((n) => n + 1);
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
    }
  };
  return html`
    <section class="kitchen-use-screen" data-screen="kitchenuse">
      <h2>${s.heading}</h2>
      <p class="muted">${s.text}</p>
      <${Figures} figures=${s.figures} />
      <div class="form-row">
        <div class="choices" role="group">${s.kinds.map((k) => html`
          <button type="button" key=${k.id} class=${'chip' + (s.kind === k.id ? ' active' : '')} aria-pressed=${s.kind === k.id}
                  onClick=${() => set({ kind: k.id, reason: k.reason })}>${k.label}</button>`)}</div>
        <label>Item <select value=${form.productId} onChange=${(e) => choose(e.currentTarget.value)}>
          <option value=""></option>
          ${s.itemGroups.map((g) => html`<optgroup label=${g.label}>${g.items.map((i) => html`<option value=${i.id}>${i.name}</option>`)}</optgroup>`)}
        </select></label>
        ${s.choiceNote ? html`<span class="muted choice-note">${s.choiceNote}</span>` : null}
        <label>${s.qtyLabel} <input inputmode="decimal" value=${form.qty} onInput=${(e) => set({ qty: e.currentTarget.value })} /></label>
        ${s.kind === 'staff_meal' ? html`<label>${s.forLabel} <select value=${form.staffId} onChange=${(e) => set({ staffId: e.currentTarget.value })}>
          <option value=""></option>${s.staff.map((p) => html`<option value=${p.id}>${p.name}</option>`)}</select></label>` : null}
        <label>${s.reasonLabel} <input list="kitchen-use-reasons" value=${form.reason} onInput=${(e) => set({ reason: e.currentTarget.value })} /></label>
        <datalist id="kitchen-use-reasons">${s.suggestions.map((r) => html`<option value=${r} />`)}</datalist>
        <button type="button" class="primary" disabled=${busy} onClick=${record}>Record</button>
      </div>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      ${s.doneText ? html`<p class="notice" role="status">${s.doneText}</p>` : null}
      <h3>${s.week.heading}</h3>
      <${Table} t=${s.week} cells=${(r) => [r.when, r.what, r.ingredient, r.amount, r.why, r.by, r.cost]} />
      ${picking ? html`<${OptionsPicker} productId=${picking} onClose=${() => setPicking(null)}
          onAdd=${(pick) => { set({ productId: picking, options: pick.options }); setPicking(null); }} />` : null}
    </section>`;
}

export function KitchenStocktakeScreen() {
  const [which, setWhich] = useState('all');
  const [counts, setCounts] = useState({});
  const [starts, setStarts] = useState({});
  const [message, setMessage] = useState(null);
  const [error, setError] = useState(null);
  const [rev, setRev] = useState(0);
  const [busy, setBusy] = useState(false);
  const v = useView('screen', { id: 'kitchencount', args: { which, counts, starts, rev } });
  if (!v) return null;
  const s = v.view ?? v;
  const type = async (id, text) => {
    setCounts((c) => ({ ...c, [id]: text }));
    setMessage(null);
    // The starting point is what the books held when the count was first typed.
    if (!starts[id]) {
      const held = await act('stockOnHand', id);
      setStarts((now) => (now[id] ? now : { ...now, [id]: { at: held.at, systemQtyMilli: held.qtyMilli } }));
    }
  };
  const toggle = async (row) => {
    const answer = await act('setCountOften', row.id, !row.often);
    if (!answer.ok) return setError(answer.error);
    setRev((n) => n + 1);
  };
  const apply = async () => {
    setBusy(true);
    setError(null);
    try {
      for (const step of s.apply) await act('adjustStock', step.productId, step.countedMilli, step.snapshot ?? null);
      setMessage(s.doneText);
      setCounts({});
      setStarts({});
    } catch (e) {
      // The counts applied before the failure stay applied; what was typed stays to try again.
      setError(e.message);
    } finally {
      setRev((n) => n + 1);
      setBusy(false);
    }
  };
  return html`
    <section class="kitchen-count-screen" data-screen="kitchencount">
      <h2>${s.heading}</h2>
      <p class="muted">${s.text}</p>
      <div class="choices" role="group">${s.choices.map((c) => html`
        <button type="button" key=${c.id} class=${'chip' + (s.which === c.id ? ' active' : '')} aria-pressed=${s.which === c.id}
                onClick=${() => setWhich(c.id)}>${c.label}</button>`)}</div>
      ${s.empty ? html`<p class="muted">${s.empty}</p>` : html`
        <table><thead><tr>${s.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
        <tbody>${s.rows.map((r) => html`<tr key=${r.id}>
          <td><button type="button" class="secondary" title=${r.toggleHint} onClick=${() => toggle(r)}>${r.toggle}</button></td>
          <td>${r.name}</td><td>${r.held}</td>
          <td><input aria-label=${'Counted ' + r.name} inputmode="decimal" value=${counts[r.id] ?? ''}
                     onInput=${(e) => type(r.id, e.currentTarget.value)} /></td>
          <td>${r.gap}</td><td>${r.worth}</td><td>${r.last}</td></tr>`)}</tbody></table>`}
      <p>${s.summary}</p>
      <button type="button" class="primary" disabled=${busy || !s.applyEnabled} onClick=${apply}>${s.applyLabel}</button>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      ${message ? html`<p class="notice" role="status">${message}</p>` : null}
    </section>`;
}

export function FoodCostScreen() {
  const [period, setPeriod] = useState({ from: '', to: '' });
  const v = useView('screen', { id: 'foodcost', args: period });
  if (!v) return null;
  const s = v.view ?? v;
  return html`
    <section class="food-cost-screen" data-screen="foodcost">
      <h2>${s.heading}</h2>
      <div class="form-row">
        <label>From <input type="date" value=${s.from} onChange=${(e) => setPeriod({ from: e.currentTarget.value, to: s.to })} /></label>
        <label>To <input type="date" value=${s.to} onChange=${(e) => setPeriod({ from: s.from, to: e.currentTarget.value })} /></label>
      </div>
      <p class="muted">${s.text}</p>
      <${Figures} figures=${s.figures} />
      ${s.walk ? html`<table class="food-cost-walk"><tbody>${s.walk.map((w) => html`
        <tr key=${w.label} class=${w.total ? 'total' : ''}><th>${w.label}</th><td class="muted">${w.note}</td><td class="n">${w.amount}</td></tr>`)}
      </tbody></table>` : null}
      ${s.uncostedText ? html`<p class="warning">${s.uncostedText}</p>` : null}
      ${s.byPlate ? html`<h3>By plate</h3><${Table} t=${s.byPlate} cells=${(r) => [r.name, r.sold, r.recipe, r.took, r.foodCost]} />` : null}
      ${s.byIngredient ? html`<h3>By ingredient</h3><${Table} t=${s.byIngredient} cells=${(r) => [r.name, r.wasted, r.short]} />` : null}
    </section>`;
}

registerScreen('kitchenuse', WasteAndMealsScreen);
registerScreen('kitchencount', KitchenStocktakeScreen);
registerScreen('foodcost', FoodCostScreen);

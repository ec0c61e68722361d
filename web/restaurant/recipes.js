// RecipesScreen and RecipeEditor: what each plate and prepared item costs today, and the recipe
// written with its live cost card. C++ ("recipes", "recipeEditor", "costCard") reads the form as
// typed and answers every figure, text, problem and what is saved; the page keeps the form.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { Dialog } from '../components/dialog.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

// A copy of the form with one change at a path of keys and indexes.
function setIn(form, path, value) {
  if (path.length === 0) return value;
  const [head, ...rest] = path;
  const copy = Array.isArray(form) ? [...form] : { ...form };
  copy[head] = setIn(form[head], rest, value);
  return copy;
}
const without = (list, i) => list.filter((_, k) => k !== i);

function LineRows({ lines, costs, path, v, edit }) {
  const L = v.labels;
  const itemOf = (id) => v.ingredientGroups.flatMap((g) => g.items).find((i) => i.id === id);
  return html`
    <table class="recipe-lines"><thead><tr><th>${L.ingredient}</th><th>${L.amount}</th><th>${L.unit}</th><th>${L.yield}</th>
      ${v.menu ? html`<th>${L.takeaway}</th>` : null}<th></th><th></th></tr></thead>
    <tbody>${lines.map((l, i) => {
      const item = itemOf(l.ingredientId);
      return html`<tr key=${i}>
        <td><select aria-label=${L.ingredient} value=${l.ingredientId} onChange=${(e) => {
          const chosen = itemOf(e.currentTarget.value);
          edit([...path, i], { ...l, ingredientId: e.currentTarget.value, unit: chosen ? chosen.firstUnit : l.unit });
        }}><option value="">${L.choose}</option>
          ${v.ingredientGroups.map((g) => html`<optgroup label=${g.label}>${g.items.map((it) => html`<option value=${it.id}>${it.name}</option>`)}</optgroup>`)}
        </select></td>
        <td><input aria-label=${L.amount} inputmode="decimal" value=${l.amount} onInput=${(e) => edit([...path, i, 'amount'], e.currentTarget.value)} /></td>
        <td><select aria-label=${L.unit} value=${l.unit} onChange=${(e) => edit([...path, i, 'unit'], e.currentTarget.value)}>
          ${(item ? item.units : [l.unit]).map((u) => html`<option value=${u}>${u}</option>`)}</select></td>
        <td><input aria-label=${L.yield} inputmode="decimal" value=${l.yield} onInput=${(e) => edit([...path, i, 'yield'], e.currentTarget.value)} /></td>
        ${v.menu ? html`<td><input type="checkbox" aria-label=${L.takeaway} checked=${l.takeaway} onChange=${(e) => edit([...path, i, 'takeaway'], e.currentTarget.checked)} /></td>` : null}
        <td class="n">${costs?.[i] ?? ''}</td>
        <td><button type="button" class="secondary" onClick=${() => edit(path, without(lines, i))}>${L.remove}</button></td>
      </tr>`;
    })}</tbody></table>
    <button type="button" class="secondary" onClick=${() => edit(path, [...lines, v.newLine])}>${L.addLine}</button>`;
}

export function RecipeEditor({ productId, onClose }) {
  const [form, setForm] = useState(null);
  const [takeaway, setTakeaway] = useState(false);
  const [batches, setBatches] = useState('1');
  const [cooked, setCooked] = useState(null);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  // The version the recipe was opened on goes with the save, so a change made elsewhere since
  // is refused rather than overwritten.
  const [openedVersion, setOpenedVersion] = useState(undefined);
  const v = useView('recipeEditor', { productId, form, takeaway, batches, cooked, rev, openedVersion });
  useEffect(() => {
    if (v && form === null && v.initial) {
      setForm(v.initial);
      setOpenedVersion(v.version);
    }
  }, [v]);
  if (!v || !v.found || !form) return null;
  const L = v.labels;
  const edit = (path, value) => { setForm((now) => setIn(now, path, value)); setError(null); };
  const save = async () => {
    // Asked of C++ again at the click, so the save never carries a view one key behind.
    const now = await view('recipeEditor', { productId, form, takeaway, batches, rev, openedVersion });
    if (now.readError) return setError(now.readError);
    setBusy(true);
    try {
      const answer = await act('saveRecipe', now.save);
      if (!answer.ok) return setError(answer.error);
      onClose(true);
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    const answer = await act('deleteRecipe', productId).catch((e) => ({ ok: false, error: e.message }));
    if (!answer.ok) return setError(answer.error);
    onClose(true);
  };
  const cook = async () => {
    if (v.cook.error) return setError(v.cook.error);
    setBusy(true);
    try {
      const answer = await act('cookBatch', productId, v.cook.batchesMilli, null);
      if (!answer.ok) setError(answer.error);
      else setCooked(answer);
      setRev((n) => n + 1);
      refreshRoot();
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
    }
  };
  const print = async () => {
    const card = await view('costCard', { productId, form, takeaway });
    if (card.html) await printHtmlPage(card.html, card.jobName);
  };
  return html`
    <${Dialog} title=${v.title} onClose=${() => onClose(false)} className="recipe-editor">
      <p class="muted">${v.intro}</p>
      ${v.makesLabel ? html`<label class="field"><span>${v.makesLabel}</span>
        <input inputmode="decimal" aria-label=${v.makesLabel} value=${form.makes} onInput=${(e) => edit(['makes'], e.currentTarget.value)} /></label>` : null}
      <h3>${v.linesHeading}</h3>
      <${LineRows} lines=${form.lines} costs=${v.lineCosts} path=${['lines']} v=${v} edit=${edit} />
      ${v.menu ? html`
        <h3>${v.choicesHeading}</h3><p class="muted">${v.choicesText}</p>
        ${form.groups.map((g, gi) => html`<fieldset class="option-group" key=${gi}>
          <label class="field"><span>${L.group}</span><input aria-label=${L.group} value=${g.name} onInput=${(e) => edit(['groups', gi, 'name'], e.currentTarget.value)} /></label>
          <select aria-label=${L.group + ' pick'} value=${g.pick} onChange=${(e) => edit(['groups', gi, 'pick'], e.currentTarget.value)}>
            <option value="one">${L.one}</option><option value="any">${L.any}</option></select>
          <button type="button" class="secondary" onClick=${() => edit(['groups'], without(form.groups, gi))}>${L.removeGroup}</button>
          ${g.options.map((o, oi) => html`<div class="choice" key=${oi}>
            <label class="field"><span>${L.choice}</span><input aria-label=${L.choice} value=${o.name} onInput=${(e) => edit(['groups', gi, 'options', oi, 'name'], e.currentTarget.value)} /></label>
            <label class="field"><span>${v.priceLabel}</span><input aria-label=${v.priceLabel} inputmode="decimal" value=${o.price} onInput=${(e) => edit(['groups', gi, 'options', oi, 'price'], e.currentTarget.value)} /></label>
            <label><input type="checkbox" checked=${o.inCard} onChange=${(e) => edit(['groups', gi, 'options', oi, 'inCard'], e.currentTarget.checked)} /> ${L.inCard}</label>
            <button type="button" class="secondary" onClick=${() => edit(['groups', gi, 'options'], without(g.options, oi))}>${L.remove}</button>
            <${LineRows} lines=${o.lines} costs=${v.groupCosts?.[gi]?.[oi]} path=${['groups', gi, 'options', oi, 'lines']} v=${v} edit=${edit} />
          </div>`)}
          <button type="button" class="secondary" onClick=${() => edit(['groups', gi, 'options'], [...g.options, { name: '', price: '', inCard: false, lines: [] }])}>${L.addChoice}</button>
        </fieldset>`)}
        <button type="button" class="secondary" onClick=${() => edit(['groups'], [...form.groups, { name: '', pick: 'one', options: [] }])}>${L.addGroup}</button>` : null}
      <label class="field"><span>${L.notes}</span><textarea aria-label=${L.notes} value=${form.notes} onInput=${(e) => edit(['notes'], e.currentTarget.value)}></textarea></label>
      ${v.card ? html`<section class="cost-card" data-testid="cost-card">
        ${v.menu ? html`<div class="chips" role="group">
          <button type="button" class=${'chip' + (!takeaway ? ' active' : '')} onClick=${() => setTakeaway(false)}>${L.eatenIn}</button>
          <button type="button" class=${'chip' + (takeaway ? ' active' : '')} onClick=${() => setTakeaway(true)}>${L.takeaway}</button></div>` : null}
        <dl class="figures">${v.card.figures.map((f) => html`<div key=${f.label} class=${f.marked ? 'marked' : ''}><dt>${f.label}</dt><dd>${f.value}</dd></div>`)}</dl>
        ${v.card.target ? html`<p>${v.card.target}</p>` : null}
        <p class="muted">${v.card.note}</p>
        ${v.card.problems.map((p) => html`<p class="error">${p}</p>`)}
        <button type="button" class="secondary" onClick=${print}>${v.card.print}</button>
      </section>` : null}
      ${v.cook ? html`<section class="cook-batch">
        <h3>${v.cook.heading}</h3><p class="muted">${v.cook.text}</p>
        <label class="field"><span>${v.cook.batchesLabel}</span><input aria-label=${v.cook.batchesLabel} inputmode="decimal" value=${batches}
          onInput=${(e) => { setBatches(e.currentTarget.value); setCooked(null); }} /></label>
        <button type="button" disabled=${busy} onClick=${cook}>${v.cook.button}</button>
        ${v.cook.done ? html`<p role="status">${v.cook.done}</p>` : null}
        <ul>${v.cook.recent.map((b, i) => html`<li key=${i}>${b.when} ${b.made} ${b.cost}</li>`)}</ul>
      </section>` : null}
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      <div class="actions">
        ${v.removable ? html`<button type="button" class="secondary" onClick=${remove}>${L.removeRecipe}</button>` : null}
        <button type="button" onClick=${() => onClose(false)}>${L.cancel}</button>
        <button type="button" class="primary" disabled=${busy} onClick=${save}>${L.save}</button>
      </div>
    <//>`;
}

export function RecipesScreen() {
  const [rev, setRev] = useState(0);
  const [editing, setEditing] = useState(null);
  const [start, setStart] = useState('');
  const v = useView('screen', { id: 'recipes', args: { rev } });
  if (!v) return null;
  const s = v.view ?? v;
  return html`
    <section class="recipes-screen" data-screen="recipes">
      <h2>${s.heading}</h2>
      ${s.chooser ? html`<div class="search-row">
        <select aria-label=${s.chooser.placeholder} value=${start} onChange=${(e) => setStart(e.currentTarget.value)}>
          <option value="">${s.chooser.placeholder}</option>
          ${s.chooser.items.map((i) => html`<option value=${i.id}>${i.name}</option>`)}</select>
        <button type="button" disabled=${!start} onClick=${() => setEditing(start)}>${s.chooser.button}</button></div>` : null}
      <p class="muted">${s.text}</p>
      <dl class="figures">${s.figures.map((f) => html`<div key=${f.label} class=${f.marked ? 'marked' : ''}><dt>${f.label}</dt><dd>${f.value}</dd><dd class="muted">${f.note}</dd></div>`)}</dl>
      ${s.empty ? html`<p class="muted">${s.empty}</p>` : html`
        <table><thead><tr>${s.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
        <tbody>${s.rows.map((r) => html`<tr key=${r.id}>
          <td>${r.name}<br /><span class="muted">${r.kind}</span></td><td>${r.cost}</td><td>${r.price ?? ''}</td>
          <td class=${r.marked ? 'marked' : ''} title=${r.hint ?? ''}>${r.foodCost}</td><td>${r.gross ?? ''}</td>
          <td><button type="button" class="secondary" onClick=${() => setEditing(r.id)}>${r.button}</button></td></tr>`)}</tbody></table>`}
      ${editing ? html`<${RecipeEditor} productId=${editing} onClose=${() => { setEditing(null); setStart(''); setRev((n) => n + 1); }} />` : null}
    </section>`;
}

registerScreen('recipes', RecipesScreen);

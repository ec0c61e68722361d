// TablesScreen and KitchenPrintersScreen: the back office's list of tables and the kitchen's
// stations with their printers. C++ ("tables", "stations", "tableSave", "stationTestSlip")
// answers every text, what each field and toggle saves, and the test slip; the page keeps what is
// typed and saves it when a field is left.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printSlips } from './slip_printing.js';

async function save(name, args, onError) {
  try {
    const answer = await act(name, ...args);
    if (answer && answer.ok === false) {
      onError(answer.error);
      return null;
    }
    onError(null);
    return answer ?? {};
  } catch (e) {
    onError(e.message);
    return null;
  }
}

function TableRow({ row, onSaved, onError, removeLabel }) {
  const [draft, setDraft] = useState({});
  const value = (k) => draft[k] ?? row[k];
  const leave = async () => {
    if (!Object.keys(draft).length) return;
    const answer = await view('tableSave', { id: row.id, name: value('name'), area: value('area'), seats: value('seats') });
    setDraft({});
    if (answer?.send && await save('saveTable', [answer.send], onError)) onSaved(null);
  };
  const field = (k, label) => html`
    <td><input type="text" aria-label=${label} value=${value(k)} onInput=${(e) => setDraft((d) => ({ ...d, [k]: e.target.value }))}
               onBlur=${leave} /></td>`;
  return html`
    <tr data-table=${row.name}>
      ${field('name', 'Table')}${field('area', 'Area')}${field('seats', 'Seats')}
      <td><button type="button" class="secondary" onClick=${async () => {
        if (await save('removeTable', [row.id], onError)) onSaved({ kind: 'removed', name: row.name });
      }}>${removeLabel}</button></td>
    </tr>`;
}

export function TablesScreen() {
  const [typed, setTyped] = useState({ name: '', area: '', seats: '' });
  const [done, setDone] = useState(null);
  const [error, setError] = useState(null);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'tables', args: { typed, done, rev } });
  if (!v) return null;
  const s = v.view ?? v;
  const set = (k) => (e) => setTyped((t) => ({ ...t, [k]: e.target.value }));
  const saved = (what) => { setDone(what); setRev((n) => n + 1); };
  const add = async () => {
    const answer = await view('tableSave', { name: typed.name, area: typed.area, seats: typed.seats || s.add.seats.value });
    if (!answer?.send) return;
    if (await save('saveTable', [answer.send], setError)) {
      saved({ kind: 'added', name: answer.send.name });
      setTyped({ name: '', area: '', seats: '' });
    }
  };
  return html`
    <section class="tables-screen" data-screen="tables">
      <h2>${s.heading}</h2>
      <p class="muted">${s.text}</p>
      <div class="form-row">
        <label>${s.add.name.label}<input type="text" name="table" placeholder=${s.add.name.placeholder} value=${typed.name} onInput=${set('name')} /></label>
        <label>${s.add.area.label}<input type="text" name="area" list="table-areas" placeholder=${s.add.area.placeholder} value=${typed.area} onInput=${set('area')} /></label>
        <datalist id="table-areas">${s.areas.map((a) => html`<option key=${a} value=${a} />`)}</datalist>
        <label>${s.add.seats.label}<input type="number" min="1" max="99" name="seats" value=${typed.seats || s.add.seats.value} onInput=${set('seats')} /></label>
        <button type="button" class="primary" disabled=${!s.add.enabled} onClick=${add}>${s.add.button}</button>
      </div>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      ${s.doneText && !error ? html`<p class="notice" role="status">${s.doneText}</p>` : null}
      ${s.empty ? html`<p class="muted">${s.empty}</p>` : html`
        <table><thead><tr>${s.columns.map((c) => html`<th key=${c}>${c}</th>`)}<th></th></tr></thead>
          <tbody>${s.rows.map((r) => html`<${TableRow} key=${r.id} row=${r} removeLabel=${s.removeLabel}
                                                      onSaved=${saved} onError=${setError} />`)}</tbody></table>`}
    </section>`;
}

function StationCard({ st, onSaved, onError, onMessage }) {
  const [name, setName] = useState(null);
  const [printer, setPrinter] = useState(null);
  const send = async (payload) => { if (await save('saveStation', [payload], onError)) onSaved(); };
  const leaveName = () => {
    if (name !== null && name.trim() && name !== st.name) send({ ...st.save, name });
    setName(null);
  };
  const leavePrinter = () => {
    if (printer !== null && printer !== st.printer.value) send({ ...st.save, printer });
    setPrinter(null);
  };
  const test = async () => {
    const answer = await view('stationTestSlip', { stationId: st.id });
    onMessage(await printSlips(answer?.jobs, 'bare'));
  };
  return html`
    <article class="station" data-station=${st.name}>
      <label>${st.nameLabel}<input type="text" name="station-name" value=${name ?? st.name} onInput=${(e) => setName(e.target.value)} onBlur=${leaveName} /></label>
      <label>${st.printer.label}<input type="text" name="station-printer" list=${'printers-' + st.id} placeholder=${st.printer.placeholder}
             value=${printer ?? st.printer.value} onInput=${(e) => setPrinter(e.target.value)} onBlur=${leavePrinter} /></label>
      <datalist id=${'printers-' + st.id}>${st.printer.suggestions.map((p) => html`<option key=${p} value=${p} />`)}</datalist>
      <p class="muted">${st.printer.hint}</p>
      <div class="choices" role="group" aria-label=${st.paper.label}>${st.paper.options.map((o) => html`
        <button type="button" key=${o.value} class=${'chip' + (o.value === st.paper.value ? ' active' : '')}
                aria-pressed=${o.value === st.paper.value} onClick=${() => send(o.send)}>${o.label}</button>`)}</div>
      ${st.noCategories ? html`<p class="muted">${st.noCategories}</p>` : html`
        <div class="choices" role="group">${st.categories.map((c) => html`
          <button type="button" key=${c.name} class=${'chip' + (c.on ? ' active' : '')} aria-pressed=${c.on}
                  disabled=${c.disabled} title=${c.hint ?? ''} onClick=${() => send(c.send)}>${c.label}</button>`)}</div>`}
      <label class="check"><input type="checkbox" checked=${st.catchAll.value} onChange=${() => send(st.catchAll.send)} /> ${st.catchAll.label}</label>
      <div class="actions">
        <button type="button" class="secondary" onClick=${test}>${st.testButton}</button>
        <button type="button" class="secondary" onClick=${async () => { if (await save('removeStation', [st.id], onError)) onSaved(); }}>${st.removeButton}</button>
      </div>
    </article>`;
}

export function KitchenPrintersScreen() {
  const [printers, setPrinters] = useState(null);
  const [rev, setRev] = useState(0);
  const [error, setError] = useState(null);
  const [message, setMessage] = useState(null);
  useEffect(() => {
    invoke('list_printers').then((list) => setPrinters(Array.isArray(list) ? list : null), () => setPrinters(null));
  }, []);
  const v = useView('screen', { id: 'stations', args: { printers: printers ?? undefined, rev } });
  if (!v) return null;
  const s = v.view ?? v;
  const saved = () => setRev((n) => n + 1);
  return html`
    <section class="kitchen-printers" data-screen="stations">
      <h2>${s.heading}</h2>
      <p class="muted">${s.text}</p>
      ${s.empty ? html`<p class="muted">${s.empty}</p>` : null}
      <button type="button" class="primary" onClick=${async () => { if (await save('saveStation', [s.addSend], setError)) saved(); }}>${s.addButton}</button>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      ${message ? html`<p class="notice" role="status">${message}</p>` : null}
      ${s.stations.map((st) => html`<${StationCard} key=${st.id} st=${st} onSaved=${saved} onError=${setError} onMessage=${setMessage} />`)}
    </section>`;
}

registerScreen('tables', TablesScreen);
registerScreen('stations', KitchenPrintersScreen);

// TablesGrid and OrderScreen: the front of house that takes the till's place. C++
// ("tablesGrid", "openOrderDialog", "orderScreen", "takeOffDialog", "splitBill", "moveTable")
// answers every tile, figure, text, enabled state and what each button sends; the page keeps
// what is typed, sends store actions and prints the slips and bills it is answered.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { Dialog } from '../components/dialog.js';
import { OptionsPicker } from './options_picker.js';
import { printJob, printSlips } from './slip_printing.js';

// Runs an action; a refusal or a failure is handed to `onError` and answers null.
async function run(onError, name, ...args) {
  try {
    const answer = await act(name, ...args);
    if (answer && answer.ok === false) {
      onError(answer.error);
      return null;
    }
    return answer ?? {};
  } catch (e) {
    onError(e.message);
    return null;
  }
}

function Tile({ tile, onOpen }) {
  return html`
    <button type="button" class=${'table-tile' + (tile.free ? ' free' : ' taken')} data-table=${tile.title}
            onClick=${() => onOpen(tile)}>
      <strong>${tile.title}</strong>
      ${tile.lines.map((l, i) => html`<span key=${i} class=${i === 0 && !tile.free ? 'owed' : 'muted'}>${l}</span>`)}
    </button>`;
}

function OpenOrderDialog({ tableId, onClose, onOpened, onError }) {
  const [typed, setTyped] = useState({});
  const [busy, setBusy] = useState(false);
  const v = useView('openOrderDialog', { tableId, ...typed });
  if (!v) return null;
  if (!v.found) {
    onClose();
    return null;
  }
  const open = async () => {
    setBusy(true);
    const answer = await run(onError, 'openOrder', v.send);
    setBusy(false);
    onClose();
    if (answer) onOpened(answer.id);
  };
  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className="open-order">
      ${v.guests ? html`<label>${v.guests.label}
        <input type="number" min="0" name="guests" value=${typed.guests ?? v.guests.value}
               onInput=${(e) => setTyped((t) => ({ ...t, guests: e.target.value }))} /></label>` : null}
      ${v.label ? html`<label>${v.label.label}
        <input type="text" name="label" placeholder=${v.label.placeholder} value=${typed.label ?? ''}
               onInput=${(e) => setTyped((t) => ({ ...t, label: e.target.value }))} /></label>` : null}
      <label>${v.waiter.label}
        <select name="waiter" value=${v.waiter.chosen ?? ''} onChange=${(e) => setTyped((t) => ({ ...t, waiterId: e.target.value }))}>
          ${v.waiter.options.map((o) => html`<option key=${o.id} value=${o.id}>${o.name}</option>`)}
        </select></label>
      <div class="actions">
        <button type="button" onClick=${onClose}>${v.cancel}</button>
        <button type="button" class="primary" disabled=${busy} onClick=${open}>${v.open}</button>
      </div>
    <//>`;
}

export function TablesGrid({ onBack }) {
  const [orderId, setOrderId] = useState(null);
  const [opening, setOpening] = useState(null);
  const [error, setError] = useState(null);
  const [tick, setTick] = useState(0);
  const v = useView('tablesGrid', { tick });
  // Redrawn on a timer so the minutes open stay current.
  const every = v?.redrawMs ?? 30000;
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), every);
    return () => clearInterval(timer);
  }, [every]);
  if (orderId) {
    return html`<${OrderScreen} orderId=${orderId} onGrid=${() => { setOrderId(null); setTick((n) => n + 1); }}
                                onTill=${onBack} />`;
  }
  if (!v) return html`<main class="tables-grid" data-screen="tablesGrid"></main>`;
  const openTile = (tile) => {
    setError(null);
    if (tile.orderId) setOrderId(tile.orderId);
    else setOpening({ tableId: tile.tableId ?? null });
  };
  return html`
    <main class="tables-grid" data-screen="tablesGrid">
      <header class="tables-bar">
        <h1>${v.heading}</h1>
        <span class="spacer"></span>
        <button type="button" class="secondary" onClick=${() => openTile({ tableId: null })}>${v.takeawayButton}</button>
        <button type="button" class="secondary" onClick=${onBack}>${v.backButton}</button>
      </header>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      ${v.empty ? html`<p class="muted">${v.empty}</p>` : null}
      ${v.groups.map((g, i) => html`
        <section key=${i} class="table-area">
          ${g.heading ? html`<h2>${g.heading}</h2>` : null}
          <div class="table-tiles">${g.tiles.map((t) => html`<${Tile} key=${t.tableId} tile=${t} onOpen=${openTile} />`)}</div>
        </section>`)}
      ${v.takeawayHeading ? html`
        <section class="table-area">
          <h2>${v.takeawayHeading}</h2>
          <div class="table-tiles">${v.takeaways.map((t) => html`<${Tile} key=${t.orderId} tile=${t} onOpen=${openTile} />`)}</div>
        </section>` : null}
      ${opening ? html`<${OpenOrderDialog} tableId=${opening.tableId} onClose=${() => setOpening(null)}
                                          onOpened=${(id) => setOrderId(id)} onError=${setError} />` : null}
    </main>`;
}

function TakeOffDialog({ lineId, onClose, onDone }) {
  const [qty, setQty] = useState(null);
  const [reason, setReason] = useState(null);
  const [pin, setPin] = useState('');
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const v = useView('takeOffDialog', qty === null ? { lineId } : { lineId, qty });
  if (!v) return null;
  if (!v.found) {
    onClose();
    return null;
  }
  const confirm = async () => {
    if (!v.send) return setError(v.error);
    setBusy(true);
    const answer = await run(setError, 'voidOrderLine', v.send.lineId, v.send.qtyMilli, reason ?? v.why.value, pin);
    setBusy(false);
    if (!answer) return setPin('');
    await onDone(answer);
  };
  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className="take-off">
      <p>${v.text}</p>
      <label>${v.howMany.label}
        <input type="text" inputmode="decimal" name="qty" value=${qty ?? v.howMany.value}
               onInput=${(e) => setQty(e.target.value)} /></label>
      <label>${v.why.label}
        <input type="text" name="reason" list="take-off-reasons" value=${reason ?? v.why.value}
               onInput=${(e) => setReason(e.target.value)} /></label>
      <datalist id="take-off-reasons">${v.why.suggestions.map((r) => html`<option key=${r} value=${r} />`)}</datalist>
      <label>${v.pin.label}
        <input type="password" inputmode="numeric" autocomplete="off" name="pin" value=${pin}
               onInput=${(e) => setPin(e.target.value)} /></label>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      <div class="actions">
        <button type="button" onClick=${onClose}>${v.cancel}</button>
        <button type="button" class="primary" disabled=${busy} onClick=${confirm}>${v.confirm}</button>
      </div>
    <//>`;
}

function SplitBillDialog({ orderId, onClose, onPay }) {
  const [mode, setMode] = useState('equal');
  const [shares, setShares] = useState(null);
  const [qty, setQty] = useState({});
  const [busy, setBusy] = useState(false);
  const v = useView('splitBill', shares === null ? { orderId, qty } : { orderId, shares, qty });
  if (!v) return null;
  if (!v.found) {
    onClose();
    return null;
  }
  const pay = async (button) => {
    setBusy(true);
    await onPay(button.shares);
    setBusy(false);
  };
  const button = mode === 'equal' ? v.equal.pay : v.items.pay;
  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className="split-bill">
      <div class="choices" role="group">${v.modes.map((m) => html`
        <button type="button" key=${m.id} class=${'chip' + (m.id === mode ? ' active' : '')} aria-pressed=${m.id === mode}
                onClick=${() => setMode(m.id)}>${m.label}</button>`)}</div>
      ${mode === 'equal' ? html`
        <label>${v.equal.label}
          <input type="number" min="1" max="50" name="shares" value=${shares ?? v.equal.value}
                 onInput=${(e) => setShares(e.target.value)} /></label>
        <p class="muted">${v.equal.text}</p>` : html`
        <div class="split-lines">${v.items.lines.map((l) => html`
          <label key=${l.lineId}><span>${l.text}</span>
            <input type="text" inputmode="decimal" aria-label=${l.label} placeholder=${l.placeholder}
                   value=${qty[l.lineId] ?? ''} onInput=${(e) => setQty((q) => ({ ...q, [l.lineId]: e.target.value }))} />
          </label>`)}</div>`}
      <div class="actions">
        <button type="button" onClick=${onClose}>${v.cancel}</button>
        <button type="button" class="primary" disabled=${busy || !button.enabled} onClick=${() => pay(button)}>${button.label}</button>
      </div>
    <//>`;
}

function MoveTableDialog({ orderId, onClose, onMove }) {
  const v = useView('moveTable', { orderId });
  if (!v) return null;
  return html`
    <${Dialog} title=${v.title ?? ''} onClose=${onClose} className="move-table">
      ${v.empty ? html`<p class="muted">${v.empty}</p>` : null}
      <div class="table-tiles">${(v.tables ?? []).map((t) => html`
        <button type="button" key=${t.tableId} class="secondary" onClick=${() => onMove(t.tableId, v.doneText)}>${t.label}</button>`)}</div>
      <div class="actions"><button type="button" onClick=${onClose}>${v.cancel}</button></div>
    <//>`;
}

function OrderLineRow({ line, onAct, onTakeOff }) {
  const [note, setNote] = useState(null);
  const saveNote = () => {
    if (note !== null && note !== line.noteBox.value) onAct('setKitchenNote', line.id, note);
    setNote(null);
  };
  return html`
    <li class="order-line" data-line=${line.text}>
      <div class="order-line-main">
        <span class="order-line-text">${line.text}</span>
        <span class="amount">${line.amount}</span>
      </div>
      <div class="pills">${line.pills.map((p) => html`<span key=${p.text} class="pill" title=${p.hint ?? ''}>${p.text}</span>`)}</div>
      ${line.less !== null ? html`
        <div class="order-line-tools">
          <button type="button" class="secondary" aria-label=${line.lessLabel} onClick=${() => onAct('setOrderLineQty', line.id, line.less)}>-</button>
          <button type="button" class="secondary" aria-label=${line.moreLabel} onClick=${() => onAct('setOrderLineQty', line.id, line.more)}>+</button>
          <input type="text" class="kitchen-note" placeholder=${line.noteBox.label} aria-label=${line.noteBox.label}
                 value=${note ?? line.noteBox.value} onInput=${(e) => setNote(e.target.value)} onBlur=${saveNote} />
        </div>` : null}
      ${line.takeOff ? html`<button type="button" class="secondary" onClick=${() => onTakeOff(line.id)}>${line.takeOff}</button>` : null}
      ${line.kitchenNote ? html`<p class="muted kitchen-note-sent">${line.kitchenNote}</p>` : null}
    </li>`;
}

export function OrderScreen({ orderId, onGrid, onTill }) {
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState('');
  const [rev, setRev] = useState(0);
  const [message, setMessage] = useState(null);
  const [error, setError] = useState(null);
  const [dialog, setDialog] = useState(null);
  const [guests, setGuests] = useState(null);
  const [busy, setBusy] = useState(false);
  const v = useView('orderScreen', { orderId, search, category, rev });
  useEffect(() => { if (v && !v.found) onGrid(); }, [v]);
  if (!v || !v.found) return html`<main class="order-screen" data-screen="orderScreen"><p class="loading">${v?.loading ?? ''}</p></main>`;

  const fail = (text) => { setMessage(null); setError(text); };
  const reload = () => setRev((n) => n + 1);
  const doAct = async (name, ...args) => {
    setError(null);
    const answer = await run(fail, name, ...args);
    reload();
    return answer;
  };
  const step = async (work) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
    } catch (e) {
      fail(e.message);
    } finally {
      setBusy(false);
    }
  };
  const tap = (tile) => {
    setMessage(null);
    if (tile.hasChoices) setDialog({ kind: 'picker', productId: tile.productId });
    else step(() => doAct('addToOrder', orderId, tile.add));
  };
  const send = () => step(async () => {
    const answer = await doAct('sendOrder', orderId);
    if (answer) setMessage(await printSlips(answer.slips));
  });
  const reprint = () => step(async () => {
    const answer = await view('reprintKitchenSlip', { orderId });
    setMessage(await printSlips(answer?.jobs, 'again'));
  });
  const bill = () => step(async () => {
    setError(null);
    const answer = await view('orderBill', { orderId });
    if (!answer?.job) return;
    const result = await printJob(answer.job);
    const said = await view('orderBill', { orderId, result });
    setMessage(said?.text ?? '');
  });
  const pay = (shares) => step(async () => {
    const answer = await run(fail, 'payOrder', orderId, shares);
    if (answer) onTill();
    else setDialog(null);
  });
  const closeOrder = () => step(async () => {
    if (await doAct('cancelOrder', orderId)) onGrid();
  });
  const saveGuests = async () => {
    if (guests === null) return;
    const answer = await view('orderScreen', { orderId, guests });
    setGuests(null);
    if (answer?.guests?.send) await doAct('updateOrder', orderId, answer.guests.send);
  };
  const takenOff = async (lineId, answer) => {
    setDialog(null);
    reload();
    const done = await view('takeOffDialog', { lineId, wasteMinor: answer.wasteMinor ?? 0 });
    const printed = await printSlips(answer.slips, 'bare');
    setError(null);
    setMessage(`${done?.doneText ?? ''} ${printed}`.trim());
  };

  return html`
    <main class="order-screen" data-screen="orderScreen">
      <header class="tables-bar">
        <h1>${v.heading}</h1>
        <span class="spacer"></span>
        ${v.moveButton ? html`<button type="button" class="secondary" onClick=${() => setDialog({ kind: 'move' })}>${v.moveButton}</button>` : null}
        ${v.closeButton ? html`<button type="button" class="secondary" onClick=${closeOrder}>${v.closeButton}</button>` : null}
        <button type="button" class="secondary" onClick=${onGrid}>${v.allTables}</button>
      </header>
      <div class="order-about">
        ${v.guests ? html`<label>${v.guests.label}
          <input type="number" min="0" name="guests" value=${guests ?? v.guests.value}
                 onInput=${(e) => setGuests(e.target.value)} onBlur=${saveGuests} /></label>` : null}
        <label>${v.waiter.label}
          <select name="waiter" value=${v.waiter.chosen ?? ''} onChange=${(e) => doAct('updateOrder', orderId, { waiterId: e.target.value })}>
            <option value=""></option>
            ${v.waiter.options.map((o) => html`<option key=${o.id} value=${o.id}>${o.name}</option>`)}
          </select></label>
        <span class="muted">${v.openFor}</span>
      </div>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      ${message ? html`<p class="notice" role="status">${message}</p>` : null}
      <div class="order-body">
        <section class="order-menu" aria-label="Menu">
          <input type="search" class="search" placeholder=${v.menu.placeholder} aria-label=${v.menu.placeholder}
                 value=${search} onInput=${(e) => setSearch(e.target.value)} />
          <div class="chips" role="group">${v.menu.categories.map((c) => html`
            <button type="button" key=${c.id} class=${'chip' + (c.active ? ' active' : '')} aria-pressed=${c.active}
                    onClick=${() => setCategory(c.id)}>${c.label}</button>`)}</div>
          <div class="tiles">${v.menu.tiles.map((t) => html`
            <button type="button" key=${t.productId} class="tile" data-product=${t.name} onClick=${() => tap(t)}>
              <span class="tile-name">${t.name}</span><span class="tile-price">${t.price}</span>
            </button>`)}
            ${v.menu.noTiles ? html`<p class="muted">${v.menu.noTiles}</p>` : null}
          </div>
        </section>
        <section class="order-lines" aria-label=${v.orderHeading}>
          <h2>${v.orderHeading}</h2>
          ${v.empty ? html`<p class="muted">${v.empty}</p>` : html`
            <ul>${v.lines.map((l) => html`<${OrderLineRow} key=${l.id} line=${l} onAct=${doAct}
                                           onTakeOff=${(id) => setDialog({ kind: 'takeoff', lineId: id })} />`)}</ul>`}
          ${v.reprint ? html`<button type="button" class="secondary" onClick=${reprint}>${v.reprint}</button>` : null}
          <p class="order-owed"><span>${v.owed.label}</span> <b>${v.owed.amount}</b></p>
          <div class="actions">
            <button type="button" class="primary" disabled=${busy || !v.send.enabled} onClick=${send}>${v.send.label}</button>
            <button type="button" class="secondary" disabled=${busy || !v.bill.enabled} onClick=${bill}>${v.bill.label}</button>
            <button type="button" class="secondary" disabled=${busy || !v.split.enabled} onClick=${() => setDialog({ kind: 'split' })}>${v.split.label}</button>
            <button type="button" class="primary" disabled=${busy || !v.pay.enabled} onClick=${() => pay(v.pay.shares)}>${v.pay.label}</button>
          </div>
        </section>
      </div>
      ${dialog?.kind === 'picker' ? html`<${OptionsPicker} productId=${dialog.productId} onClose=${() => setDialog(null)}
          onAdd=${async (pick) => {
            setDialog(null);
            await doAct('addToOrder', orderId, { productId: dialog.productId, options: pick.options, qtyMilli: 1000 });
          }} />` : null}
      ${dialog?.kind === 'takeoff' ? html`<${TakeOffDialog} lineId=${dialog.lineId} onClose=${() => setDialog(null)}
          onDone=${(answer) => takenOff(dialog.lineId, answer)} />` : null}
      ${dialog?.kind === 'split' ? html`<${SplitBillDialog} orderId=${orderId} onClose=${() => setDialog(null)} onPay=${pay} />` : null}
      ${dialog?.kind === 'move' ? html`<${MoveTableDialog} orderId=${orderId} onClose=${() => setDialog(null)}
          onMove=${async (tableId, done) => {
            setDialog(null);
            if (await doAct('moveOrder', orderId, tableId)) { setError(null); setMessage(done); }
          }} />` : null}
    </main>`;
}

registerScreen('tablesGrid', TablesGrid);

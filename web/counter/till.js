// TillScreen: the counter's selling screen. It lays out what C++ works out for the state and
// sends back what is tapped and typed; the page itself only times keys (for the scanner, and
// to look the search up once typing stops), and tells C++ when the person is active (for the
// automatic lock) and when the till is shown or left (its timers run while it is shown).
//
// The till comes in parts, and the page keeps each until it changes (app/sales/ui/till_view.h):
// `till.view` (the top bar, the search and the cart), `till.tiles` (a screenful of tiles with
// the chips, and more on asking) and the cart part alone, which every scan, tap, quantity and
// cart action answers. Each cart part names the catalogue's version: the tiles are asked for
// again only when it moves past the one they carry. Every answer names the count of store
// changes it was made from, so a "store-changed" the page has already seen asks nothing; while
// a cart call or a dialog is open such news is only noted, and asked for once afterwards.
// "till-changed" brings the top bar itself.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke, listen } from '../bridge.js';
import { VIEW_RETRY_FIRST_MS, VIEW_RETRY_LONGEST_MS, act, refreshRoot } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { LineEditor } from './line_editor.js';
import { listenForScanner } from './till_scanner.js';

const till = (name, args = {}) => invoke('store:till.' + name, args);

// Runs a cart action and takes its answer; a refusal (a line already gone, a closed till) shows
// in the error line.
let report = () => {};
let cartCall = (name, args) => till(name, args);
const cartAct = (action, ...args) => cartCall('cart', { action, args }).catch((e) => report(e.message));

// The payment and buyer dialogs are their own modules, loaded when first asked for:
//   web/counter/payment_dialog.js exports PaymentDialog({grandTotal, invoiceCurrency, onClose,
//     onPaid(saleView)}); web/counter/buyer_dialog.js exports BuyerDialog({onClose}).
// Until they are on this till their buttons say so.
async function optionalModule(path) {
  try {
    return await import(path);
  } catch {
    return null;
  }
}

function TopBar({ bar, onButton }) {
  return html`
    <header class="till-bar">
      <span class="badge small">${bar.initials}</span>
      <span class="who"><strong>${bar.name}</strong> <span class="muted">${bar.where}</span></span>
      <span class="pills">
        ${bar.pills.map((p) => html`<span class=${'pill ' + p.tone} title=${p.hint}>${p.text}</span>`)}
      </span>
      <span class="spacer"></span>
      ${bar.buttons.map((b) => html`
        <button type="button" class="secondary" data-action=${b.id} onClick=${() => onButton(b.id)}>${b.label}</button>`)}
    </header>`;
}

function Tile({ tile, inSale, onTap }) {
  return html`
    <button type="button" class=${'tile' + (tile.blocked ? ' blocked' : '')} data-product=${tile.id}
            title=${tile.hint || tile.name} onClick=${() => onTap(tile.id)}>
      <span class="tile-name">${tile.name}</span>
      <span class="tile-price">${tile.price}${tile.unitWord ? html` <small>${tile.unitWord}</small>` : null}</span>
      <span class="tile-foot">
        <span class=${'tag ' + tile.tagTone}>${tile.tag}</span>
        <span class="vat">${tile.vatLetter}</span>
      </span>
      ${inSale ? html`<span class="in-sale" aria-label="In this sale">${inSale}</span>` : null}
      ${tile.blocked ? html`<span class="blocked-hint">${tile.hint}</span>` : null}
    </button>`;
}

function CartLineRow({ line, onEdit, added }) {
  const [qty, setQty] = useState(line.qty);
  useEffect(() => setQty(line.qty), [line.qty]);
  // The line a scan or tap just went to is brought into sight, however long the cart.
  const row = useRef(null);
  useEffect(() => { if (added) row.current?.scrollIntoView({ block: 'nearest' }); }, [added]);
  return html`
    <li ref=${row} class=${'cart-line' + (added ? ' just-added' : '')} data-key=${line.key}>
      <div class="line-text">
        <strong>${line.name}</strong>
        <span class="muted">${line.detail}</span>
      </div>
      <span class="line-amount">${line.amount}</span>
      <div class="line-qty">
        <button type="button" class="secondary small" aria-label="One less"
                onClick=${() => cartAct('setQty', line.key, line.quantityMilli - 1000)}>−</button>
        <input aria-label="Quantity" inputmode="decimal" value=${qty}
               onInput=${(e) => setQty(e.currentTarget.value)}
               onChange=${(e) => cartCall('qty', { key: line.key, text: e.currentTarget.value }).catch((x) => report(x.message))} />
        <button type="button" class="secondary small" aria-label="One more"
                onClick=${() => cartAct('setQty', line.key, line.quantityMilli + 1000)}>+</button>
        <button type="button" class="link" onClick=${() => onEdit(line.key)}>edit</button>
      </div>
    </li>`;
}

function CartPanel({ cart, added, onEdit, onCharge, onBuyer, onSaveEstimate, busy }) {
  return html`
    <aside class="cart-panel" aria-label="This sale">
      <div class="currency-switch" role="group">
        ${cart.currencies.map((c, i) => html`
          <button type="button" class=${c.active ? 'primary' : 'secondary'} disabled=${c.disabled} title=${c.hint}
                  onClick=${() => cartAct('setInvoiceCurrency', i === 0 ? null : c.code)}>${c.code}</button>`)}
      </div>
      ${cart.rateNote ? html`<p class="note rate-note">${cart.rateNote}</p>` : null}
      <button type="button" class="buyer secondary" onClick=${onBuyer}>
        <strong>${cart.buyer.label}</strong> <span class="muted">${cart.buyer.hint}</span>
      </button>
      ${cart.buyer.noTinNotice ? html`<p class="note">${cart.buyer.noTinNotice}</p>` : null}
      ${cart.takeaway ? html`
        <div class="currency-switch" role="group">
          <button type="button" class=${!cart.takeaway.value ? 'primary' : 'secondary'} onClick=${() => cartAct('setTakeaway', false)}>${cart.takeaway.eatIn}</button>
          <button type="button" class=${cart.takeaway.value ? 'primary' : 'secondary'} onClick=${() => cartAct('setTakeaway', true)}>${cart.takeaway.takeaway}</button>
        </div>` : null}
      ${cart.payingOrderNote ? html`<p class="note">${cart.payingOrderNote}</p>` : null}
      <ul class="cart-lines">
        ${cart.empty ? html`<li class="empty muted">${cart.empty}</li>` : null}
        ${cart.lines.map((l) => html`<${CartLineRow} key=${l.key} line=${l} onEdit=${onEdit}
          added=${added?.key === l.key ? added.count : 0} />`)}
      </ul>
      <div class="cart-close">
      <dl class="totals">
        ${cart.totals.map((t) => html`<div class=${t.grand ? 'grand' : ''}><dt>${t.label}</dt><dd>${t.value}</dd></div>`)}
      </dl>
      <button type="button" class="primary charge" disabled=${!cart.charge.enabled || busy} onClick=${onCharge}>${cart.charge.label}</button>
      ${cart.clear ? html`
        <div class="cart-foot">
          ${cart.saveAsEstimate ? html`<button type="button" class="secondary" onClick=${onSaveEstimate}>${cart.saveAsEstimate}</button>` : null}
          <button type="button" class="secondary" onClick=${() => cartAct('clearCart')}>${cart.clear}</button>
        </div>` : null}
      </div>
    </aside>`;
}

export function TillScreen({ openBackOffice, openScreen }) {
  const [search, setSearch] = useState('');
  const [chip, setChip] = useState('all');
  const [v, setView] = useState(null);
  const [grid, setGrid] = useState(null);
  const [error, setError] = useState('');
  const [editing, setEditing] = useState(null);
  const [dialog, setDialog] = useState(null);  // {kind, Component, props}
  // The cart line the latest scan or tap went to, and a count that moves with every one.
  const [added, setAdded] = useState(null);
  const args = useRef({ search: '', chip: 'all' });
  const searchBox = useRef(null);
  const viewRef = useRef(null);
  const gridRef = useRef(null);
  const dialogOpen = useRef(false);
  dialogOpen.current = dialog !== null;
  // The count of store changes the cart shown was made from, the newest heard of while asking
  // was held back, and the cart calls still out.
  const knownSeq = useRef(-1);
  const heardSeq = useRef(-1);
  const pending = useRef(0);
  const statusGen = useRef(-1);
  const latestVersion = useRef(-1);
  const tilesAsked = useRef(0);
  const tilesBusy = useRef(false);
  const gone = useRef(false);
  const enterRef = useRef(() => {});

  const merge = (fields) => {
    viewRef.current = { ...viewRef.current, ...fields };
    setView(viewRef.current);
  };
  const takeStatus = (answer) => {
    if (typeof answer?.statusGen !== 'number' || answer.statusGen < statusGen.current) return;
    statusGen.current = answer.statusGen;
    merge({ topBar: answer.topBar, confirmLeaving: answer.confirmLeaving });
  };

  // One screenful of tiles for the search and chip; with `more`, the next one after those shown.
  const loadTiles = (more = null, wait = VIEW_RETRY_FIRST_MS / 2) => {
    const mine = ++tilesAsked.current;
    const shown = gridRef.current?.tiles.length ?? 0;
    const asking = more ? { ...args.current, offset: more.offset }
      // Asked again for the same search, the grid keeps as many tiles as it shows.
      : { ...args.current, ...(gridRef.current?.key === keyOf(args.current) ? { limit: Math.max(shown, gridRef.current.pageSize) } : {}) };
    tilesBusy.current = true;
    return till('tiles', asking).then((g) => {
      if (mine !== tilesAsked.current) return;
      tilesBusy.current = false;
      const key = keyOf(asking);
      const old = gridRef.current;
      const next = more && old && old.version === g.version ? { ...g, key, tiles: [...old.tiles, ...g.tiles] } : { ...g, key };
      gridRef.current = next;
      setGrid(next);
      if (latestVersion.current > g.version || (more && old && old.version !== g.version)) loadTiles();
    }, (e) => {
      if (mine !== tilesAsked.current || gone.current) return;
      // Asked again while it is still the newest question, as every view is (store.js).
      console.warn(`The till's tiles are asked again: ${e.message}`);
      wait = Math.min(wait * 2, VIEW_RETRY_LONGEST_MS);
      setTimeout(() => { if (mine === tilesAsked.current && !gone.current) loadTiles(more, wait); }, wait);
    });
  };
  const noteVersion = (version) => {
    if (typeof version !== 'number' || version <= latestVersion.current) return;
    latestVersion.current = version;
    if (!tilesBusy.current && gridRef.current && version > gridRef.current.version) loadTiles();
  };

  // A cart part (of the view, or of a cart call's answer), unless a newer one is shown.
  const takeCart = (answer) => {
    if (!answer || typeof answer.seq !== 'number' || answer.seq < knownSeq.current) return;
    knownSeq.current = answer.seq;
    merge({ cart: answer.cart, inSale: answer.inSale });
    noteVersion(answer.catalogueVersion);
  };
  // One question at a time: news that comes while it is out is asked for once it is answered.
  const refreshing = useRef(false);
  const retryWait = useRef(VIEW_RETRY_FIRST_MS);
  const refresh = () => {
    refreshing.current = true;
    return till('view').then((answer) => {
      const { cart, inSale, catalogueVersion, seq, topBar, confirmLeaving, statusGen: gen, ...rest } = answer;
      merge(rest);
      takeCart(answer);
      takeStatus(answer);
      return true;
    }, (e) => {
      console.warn(`The till is asked again: ${e.message}`);
      return false;
    }).then((answered) => {
      refreshing.current = false;
      if (gone.current) return;
      if (answered) {
        retryWait.current = VIEW_RETRY_FIRST_MS;
        askHeld();
      } else {
        // A till not drawn yet, or news not yet asked for, is asked for again in a while.
        setTimeout(() => { if (!gone.current && !refreshing.current) refresh(); }, retryWait.current);
        retryWait.current = Math.min(retryWait.current * 2, VIEW_RETRY_LONGEST_MS);
      }
    });
  };
  const askHeld = () => {
    if (refreshing.current || pending.current > 0 || dialogOpen.current) return;
    if (heardSeq.current > knownSeq.current) refresh();
  };
  cartCall = async (name, callArgs) => {
    pending.current += 1;
    try {
      const answer = await till(name, callArgs);
      takeCart(answer);
      return answer;
    } finally {
      pending.current -= 1;
      askHeld();
    }
  };

  useEffect(() => {
    args.current = { search, chip };
    loadTiles();
  }, [search, chip]);

  // The search field keeps its own text; the grid follows it once the keys have stopped for
  // the view's `settleMs`, so the keys of a scanner's burst into it draw nothing.
  const settle = useRef(null);
  const lastKeyAt = useRef(0);
  const takeSearch = () => {
    clearTimeout(settle.current);
    settle.current = null;
    const text = searchBox.current?.value ?? '';
    if (text !== args.current.search) setSearch(text);
  };
  const searchTyped = (e) => {
    setError('');
    lastKeyAt.current = e.timeStamp;
    clearTimeout(settle.current);
    const wait = viewRef.current?.scanner?.settleMs ?? 0;
    const check = () => {
      const quiet = performance.now() - lastKeyAt.current;
      if (quiet < wait) settle.current = setTimeout(check, wait - quiet);
      else takeSearch();
    };
    settle.current = setTimeout(check, wait);
  };
  // The texts Enter has sent from the field and C++ has not yet answered, oldest first: the next
  // Enter sends only what was typed after them, so a scan that follows a barcode typed by hand
  // (or a burst a pause cut short) before its answer is not read as one long code with it.
  const handed = useRef([]);
  // How much of `text` the unanswered texts before `upTo` (all of them without it) fill.
  const handedLength = (text, upTo = null) => {
    let length = 0;
    for (const h of handed.current) {
      if (h === upTo) break;
      if (text.startsWith(h, length)) length += h.length;
    }
    return length;
  };
  // Takes the text an Enter used out of the field, where it stands after the unanswered ones
  // before it; keys typed since (the next scan's) stay.
  const takeOut = (taken, pending = false) => {
    const box = searchBox.current;
    if (!box || !taken) return;
    const at = pending ? handedLength(box.value, taken) : 0;
    if (box.value.startsWith(taken, at)) box.value = box.value.slice(0, at) + box.value.slice(at + taken.length);
    takeSearch();
  };
  const addedCount = useRef(0);
  const noteAdded = (answer) => {
    if (answer?.added) setAdded({ key: answer.added, count: ++addedCount.current });
  };
  const enter = async (code, whole) => {
    const typed = whole.slice(handedLength(whole));
    if (!code && !typed.trim()) return;
    // A burst is used up at once, so that the next scan's keys start in an empty field; what
    // else was typed waits for C++ to say whether it was a barcode.
    if (code) takeOut(whole);
    else handed.current.push(typed);
    try {
      const answer = await cartCall('scan', { code, typed });
      if (!code && answer.clearSearch) takeOut(typed, true);
      show(answer);
      noteAdded(answer);
    } catch (e) {
      setError(e.message);
    } finally {
      if (!code) handed.current.splice(handed.current.indexOf(typed), 1);
    }
  };

  useEffect(() => {
    till('shown', { shown: true });
    refresh();
    const changed = (payload) => {
      const seq = typeof payload?.seq === 'number' ? payload.seq : knownSeq.current + 1;
      if (seq <= knownSeq.current) return;
      heardSeq.current = Math.max(heardSeq.current, seq);
      askHeld();
    };
    const stops = [listen('store-changed', changed), listen('till-changed', takeStatus)];
    let lastPing = 0;
    const active = () => {
      const now = Date.now();
      if ((viewRef.current?.autoLockMinutes ?? 0) > 0 && now - lastPing > 5000) {
        lastPing = now;
        till('activity').catch(() => {});
      }
    };
    const events = ['keydown', 'pointerdown', 'pointermove'];
    for (const e of events) window.addEventListener(e, active, true);
    const beforeUnload = (e) => {
      if (viewRef.current?.confirmLeaving) {
        e.preventDefault();
        e.returnValue = '';
      }
    };
    window.addEventListener('beforeunload', beforeUnload);
    const stopScanner = listenForScanner({
      settings: () => viewRef.current?.scanner,
      // The line editor and the options picker leave the scanner on; any other dialog stops it.
      isActive: () => !dialogOpen.current,
      field: () => searchBox.current,
      onCode: (code, typed) => enterRef.current(code, typed),
    });
    return () => {
      gone.current = true;
      clearTimeout(settle.current);
      for (const stop of stops) stop();
      for (const e of events) window.removeEventListener(e, active, true);
      window.removeEventListener('beforeunload', beforeUnload);
      stopScanner();
      till('shown', { shown: false }).catch(() => {});
    };
  }, []);

  // The search has the focus when the till is first drawn.
  const drawn = v !== null && v.cart !== undefined && grid !== null;
  useEffect(() => { if (drawn) searchBox.current?.focus(); }, [drawn]);

  report = setError;
  enterRef.current = enter;
  const show = (result) => setError(result && !result.ok ? result.error : '');
  const tap = async (productId) => {
    setError('');
    try {
      const answer = await cartCall('tap', { productId });
      show(answer);
      noteAdded(answer);
      // A plate with choices: the picker adds it with the ids chosen, C++ works out the rest.
      if (answer?.picker) {
        openDialog('../restaurant/options_picker.js', 'OptionsPicker', {
          productId: answer.picker,
          onClose: closeDialog,
          onAdd: async (pick) => {
            try {
              await act('addToCart', answer.picker, { options: pick.options });
              closeDialog();
              refresh();
            } catch (e) {
              setError(e.message);
            }
          },
        }, '');
      }
    } catch (e) {
      setError(e.message);
    }
  };

  const onButton = async (id) => {
    const named = v.topBar.buttons.find((b) => b.id === id)?.screen;
    if (named) openScreen?.(named);
    if (id === 'backOffice') openBackOffice?.();
    if (id === 'creditNotes') creditNotes();
    if (id === 'lock') {
      await act('logout');
      await refreshRoot();
    }
    if (id === 'estimates') {
      openDialog('./estimate_dialogs.js', 'RecallEstimateDialog', { onClose: closeDialog }, '');
    }
    if (id === 'reprint') {
      openDialog('./reprint_dialog.js', 'ReprintDialog', {
        onClose: closeDialog,
        onChosen: (sale) => showReceipt(sale),
      }, 'Reprinting is not on this till yet.');
    }
    if (id === 'reports') {
      openDialog('./reports_export.js', 'ReportsExportDialog', {
        // A shift closed in the dialog keeps the till up only until the dialog goes.
        onClose: async () => {
          closeDialog();
          await till('dialog', { name: 'reportsClosed' }).catch(() => {});
          await refreshRoot();
        },
      }, 'Reports are not on this till yet.');
    }
  };

  const openDialog = async (path, exportName, props, missing) => {
    const module = await optionalModule(path);
    const Component = module?.[exportName];
    if (!Component) {
      setError(missing);
      return;
    }
    setDialog({ Component, props });
  };
  // What changed while a dialog was open is asked for once it has gone.
  const closeDialog = () => {
    setDialog(null);
    dialogOpen.current = false;
    askHeld();
  };
  const showReceipt = (sale) => openDialog('./receipt_dialog.js', 'ReceiptDialog', {
    sale,
    onClose: () => { closeDialog(); till('dialog', { name: 'receipt' }); },
  }, '');

  const charge = () => openDialog('./payment_dialog.js', 'PaymentDialog', {
    grandTotal: v.cart.charge.total,
    invoiceCurrency: v.cart.charge.currency,
    onClose: closeDialog,
    // The sale is written: the till is asked for once (the emptied cart, and the stock the
    // tiles then ask for), the Receipt dialog takes over, and the fiscal figures are read again.
    onPaid: (sale) => {
      refresh();
      till('dialog', { name: 'receipt' });
      if (sale?.receipt) showReceipt(sale);
      else closeDialog();
    },
  }, v.cart.charge.noDialog);
  // The count on "Credit notes (<n>)" is read again as the dialog opens and closes.
  const creditNotes = () => {
    till('dialog', { name: 'creditNotes' });
    openDialog('./credit_notes_to_issue.js', 'CreditNotesToIssueDialog', {
      onClose: () => { closeDialog(); till('dialog', { name: 'creditNotes' }); },
    }, '');
  };
  const saveEstimate = () => openDialog('./estimate_dialogs.js', 'SaveAsEstimateDialog', { onClose: closeDialog }, '');
  const buyer = () => openDialog('./buyer_dialog.js', 'BuyerDialog', { onClose: closeDialog }, v.cart.buyer.noDialog);

  if (!drawn) return html`<main class="till" data-screen="till"></main>`;
  return html`
    <main class="till" data-screen="till">
      <${TopBar} bar=${v.topBar} onButton=${onButton} />
      <div class="till-body">
        <section class="catalogue" aria-label="Products">
          <div class="search-row">
            <input ref=${searchBox} type="search" class="search" placeholder=${v.search.placeholder}
                   aria-label=${v.search.placeholder} onInput=${searchTyped} />
            <span class="scanner-ready">${v.search.scannerReady}</span>
          </div>
          ${grid.chips.shown ? html`
            <div class="chips" role="group">
              ${grid.chips.items.map((c) => html`
                <button type="button" class=${'chip' + (c.active ? ' active' : '')} aria-pressed=${c.active}
                        onClick=${() => setChip(c.id)}>${c.label} <span class="count">${c.count}</span></button>`)}
            </div>` : null}
          ${error ? html`<p class="error till-error" role="alert">${error}</p>` : null}
          <div class="tiles">
            ${grid.tiles.map((t) => html`<${Tile} key=${t.id} tile=${t} inSale=${v.inSale?.[t.id]} onTap=${tap} />`)}
            ${grid.noTiles ? html`<p class="muted">${grid.noTiles}</p>` : null}
            ${grid.more ? html`
              <button type="button" class="secondary more-tiles" onClick=${() => loadTiles(grid.more)}>${grid.more.label}</button>` : null}
          </div>
        </section>
        <${CartPanel} cart=${v.cart} added=${added} onEdit=${setEditing} onCharge=${charge} onBuyer=${buyer}
          onSaveEstimate=${saveEstimate} busy=${dialog !== null} />
      </div>
      ${editing ? html`<${LineEditor} lineKey=${editing} onClose=${() => setEditing(null)} />` : null}
      ${dialog ? html`<${dialog.Component} ...${dialog.props} />` : null}
    </main>`;
}

// Tiles asked for one search and chip belong together; another pair starts the grid afresh.
const keyOf = (a) => JSON.stringify([a.search, a.chip]);

registerScreen('till', TillScreen);

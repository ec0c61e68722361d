// TillScreen: the counter's selling screen. It lays out the view C++ works out for the state
// (`till.view`: the top bar and its pills, the chips, the tiles and the cart panel with its
// totals) and sends back what is tapped and typed; the page itself only times keys for the
// scanner, and tells C++ when the person is active (for the automatic lock) and when the till
// is shown or left (its timers run while it is shown).
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke, listen } from '../bridge.js';
import { act, refreshRoot } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { LineEditor } from './line_editor.js';
import { listenForScanner } from './till_scanner.js';

const till = (name, args = {}) => invoke('store:till.' + name, args);

// Runs a cart action; a refusal (a line already gone, a closed till) shows in the error line.
let report = () => {};
const cartAct = (name, ...args) => act(name, ...args).catch((e) => report(e.message));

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

function Tile({ tile, onTap }) {
  return html`
    <button type="button" class=${'tile' + (tile.blocked ? ' blocked' : '')} data-product=${tile.id}
            title=${tile.hint || tile.name} onClick=${() => onTap(tile.id)}>
      <span class="tile-name">${tile.name}</span>
      <span class="tile-price">${tile.price}${tile.unitWord ? html` <small>${tile.unitWord}</small>` : null}</span>
      <span class="tile-foot">
        <span class=${'tag ' + tile.tagTone}>${tile.tag}</span>
        <span class="vat">${tile.vatLetter}</span>
      </span>
      ${tile.inSale ? html`<span class="in-sale" aria-label="In this sale">${tile.inSale}</span>` : null}
      ${tile.blocked ? html`<span class="blocked-hint">${tile.hint}</span>` : null}
    </button>`;
}

function CartLineRow({ line, onEdit }) {
  const [qty, setQty] = useState(line.qty);
  useEffect(() => setQty(line.qty), [line.qty]);
  return html`
    <li class="cart-line" data-key=${line.key}>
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
               onChange=${(e) => till('qty', { key: line.key, text: e.currentTarget.value }).catch((x) => report(x.message))} />
        <button type="button" class="secondary small" aria-label="One more"
                onClick=${() => cartAct('setQty', line.key, line.quantityMilli + 1000)}>+</button>
        <button type="button" class="link" onClick=${() => onEdit(line.key)}>edit</button>
      </div>
    </li>`;
}

function CartPanel({ cart, onEdit, onCharge, onBuyer, onSaveEstimate, busy }) {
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
        ${cart.lines.map((l) => html`<${CartLineRow} key=${l.key} line=${l} onEdit=${onEdit} />`)}
      </ul>
      <dl class="totals">
        ${cart.totals.map((t) => html`<div class=${t.grand ? 'grand' : ''}><dt>${t.label}</dt><dd>${t.value}</dd></div>`)}
      </dl>
      <button type="button" class="primary charge" disabled=${!cart.charge.enabled || busy} onClick=${onCharge}>${cart.charge.label}</button>
      ${cart.clear ? html`
        <div class="cart-foot">
          ${cart.saveAsEstimate ? html`<button type="button" class="secondary" onClick=${onSaveEstimate}>${cart.saveAsEstimate}</button>` : null}
          <button type="button" class="secondary" onClick=${() => cartAct('clearCart')}>${cart.clear}</button>
        </div>` : null}
    </aside>`;
}

export function TillScreen({ openBackOffice }) {
  const [search, setSearch] = useState('');
  const [chip, setChip] = useState('all');
  const [v, setView] = useState(null);
  const [error, setError] = useState('');
  const [editing, setEditing] = useState(null);
  const [dialog, setDialog] = useState(null);  // {kind, Component, props}
  const asked = useRef(0);
  const args = useRef({ search: '', chip: 'all' });
  const searchBox = useRef(null);
  const viewRef = useRef(null);
  const dialogOpen = useRef(false);
  dialogOpen.current = dialog !== null;

  const refresh = () => {
    const mine = ++asked.current;
    return till('view', args.current).then((answer) => {
      if (mine !== asked.current) return;
      viewRef.current = answer;
      setView(answer);
    }, () => {});
  };

  useEffect(() => {
    args.current = { search, chip };
    refresh();
  }, [search, chip]);

  useEffect(() => {
    till('shown', { shown: true });
    const stops = [listen('store-changed', refresh), listen('till-changed', refresh)];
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
      onCode: async (code) => {
        // A burst typed into the focused search field is a scan, not a search.
        if (document.activeElement === searchBox.current) setSearch('');
        show(await till('scan', { code }));
      },
    });
    return () => {
      for (const stop of stops) stop();
      for (const e of events) window.removeEventListener(e, active, true);
      window.removeEventListener('beforeunload', beforeUnload);
      stopScanner();
      till('shown', { shown: false }).catch(() => {});
    };
  }, []);

  // The search has the focus when the till is first drawn.
  const drawn = v !== null;
  useEffect(() => { if (drawn) searchBox.current?.focus(); }, [drawn]);

  report = setError;
  const show = (result) => setError(result && !result.ok ? result.error : '');
  const tap = async (productId) => {
    setError('');
    try {
      show(await till('tap', { productId }));
    } catch (e) {
      setError(e.message);
    }
  };

  const onButton = async (id) => {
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
  const closeDialog = () => setDialog(null);
  const showReceipt = (sale) => openDialog('./receipt_dialog.js', 'ReceiptDialog', {
    sale,
    onClose: () => { closeDialog(); till('dialog', { name: 'receipt' }); },
  }, '');

  const charge = () => openDialog('./payment_dialog.js', 'PaymentDialog', {
    grandTotal: v.cart.charge.total,
    invoiceCurrency: v.cart.charge.currency,
    onClose: closeDialog,
    // The sale is written: the Receipt dialog takes over, and the fiscal figures are read again.
    onPaid: (sale) => {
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

  if (!v) return html`<main class="till" data-screen="till"></main>`;
  return html`
    <main class="till" data-screen="till">
      <${TopBar} bar=${v.topBar} onButton=${onButton} />
      <div class="till-body">
        <section class="catalogue" aria-label="Products">
          <div class="search-row">
            <input ref=${searchBox} type="search" class="search" placeholder=${v.search.placeholder}
                   aria-label=${v.search.placeholder} value=${search}
                   onInput=${(e) => { setError(''); setSearch(e.currentTarget.value); }} />
            <span class="scanner-ready">${v.search.scannerReady}</span>
          </div>
          ${v.chips.shown ? html`
            <div class="chips" role="group">
              ${v.chips.items.map((c) => html`
                <button type="button" class=${'chip' + (c.active ? ' active' : '')} aria-pressed=${c.active}
                        onClick=${() => setChip(c.id)}>${c.label} <span class="count">${c.count}</span></button>`)}
            </div>` : null}
          ${error ? html`<p class="error till-error" role="alert">${error}</p>` : null}
          <div class="tiles">
            ${v.tiles.map((t) => html`<${Tile} key=${t.id} tile=${t} onTap=${tap} />`)}
            ${v.noTiles ? html`<p class="muted">${v.noTiles}</p>` : null}
          </div>
        </section>
        <${CartPanel} cart=${v.cart} onEdit=${setEditing} onCharge=${charge} onBuyer=${buyer}
          onSaveEstimate=${saveEstimate} busy=${dialog !== null} />
      </div>
      ${editing ? html`<${LineEditor} lineKey=${editing} onClose=${() => setEditing(null)} />` : null}
      ${dialog ? html`<${dialog.Component} ...${dialog.props} />` : null}
    </main>`;
}

registerScreen('till', TillScreen);

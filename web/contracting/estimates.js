// EstimatesScreen: what has been quoted and what came of it. The list, the row actions and the
// editor are the view's ("estimates"); the page holds the editor's draft as the view handed it
// and asks the view for each step on it (a new draft, opening a row, adding a product, the
// sentence after a save, a typed deposit), then sends the request the view built as store
// actions. Printing takes the page C++ built ("view.estimatePrint").
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen, screenModule } from '../shell/screens.js';
import { AuditHistoryModal } from '../components/audit_history.js';
import { Dialog } from '../components/dialog.js';
import { CustomerPicker } from '../components/party_pickers.js';
import { printEstimate } from '../counter/estimate_dialogs.js';

// A file the till could not save itself (outside the installed program) is downloaded here.
function download(save) {
  const file = save?.download;
  if (!file) return;
  const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], { type: file.mimeType }));
  const a = document.createElement('a');
  a.href = url;
  a.download = file.fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// Asks for a ".json" file and answers its text, or null when none was chosen.
function pickJsonText() {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.json,application/json';
    input.onchange = () => {
      const file = input.files?.[0];
      if (!file) return resolve(null);
      file.text().then(resolve, () => resolve(null));
    };
    input.click();
  });
}

// While the screen is open the relay round runs every minute (never at a desk, whose timer
// view answers none). After each round the list is read again, so that an estimate the till's
// own 15-minute round took in shows as well, and the store's last round is read for the
// mailbox line (by name: the round is the phones' own).
function useRelayTimer(onRound) {
  const timer = useView('estimatesRelayTimer', {});
  const after = useRef(onRound);
  after.current = onRound;
  const ms = timer?.ms;
  useEffect(() => {
    const readLast = () => act('relayLastRound').then((last) => after.current(last ?? null), () => {});
    readLast();
    if (!ms) return undefined;
    const id = setInterval(() => { act('relayTick').then(readLast, readLast); }, ms);
    return () => clearInterval(id);
  }, [ms]);
}

const screenView = (args) => view('screen', { id: 'estimates', args });

function RevisionsDialog({ estimateId, onClose }) {
  const v = useView('estimateRevisions', { estimateId });
  const [error, setError] = useState('');
  return html`<${Dialog} title=${v?.title ?? ''} onClose=${onClose} className="estimate-revisions" closeButton=${false}>
    ${!v ? html`<p class="muted">Reading the revisions.</p>` : v.error ? html`<div class="note error"><strong>${v.failedHeading}</strong><p>${v.error}</p></div>` : html`
      ${v.empty ? html`<p class="muted">${v.empty}</p>` : html`
        <table class="list"><thead><tr>${v.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
          <tbody>${v.rows.map((r) => html`<tr key=${r.revision}>
            <td>${r.label}</td><td>${r.saved}</td><td>${r.by}</td><td class="num">${r.lines}</td><td class="num">${r.total}</td>
            <td><button type="button" class="secondary" onClick=${async () => setError(await printEstimate(estimateId, { revision: r.revision }))}>${r.printLabel}</button></td>
          </tr>`)}</tbody></table>`}
      <p class="muted">${v.foot}</p>`}
    ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    <div class="actions"><button type="button" class="secondary" onClick=${onClose}>${v?.closeLabel ?? 'Close'}</button></div>
  <//>`;
}

function Editor({ e, draft, setDraft, chooser, setChooser, onCancel, onSave, busy }) {
  const c = e.chooser;
  const setLine = (key, change) => setDraft({ ...draft, lines: draft.lines.map((l) => (l.key === key ? { ...l, ...change } : l)) });
  const field = (key) => ({ value: draft[key] ?? '', onInput: (ev) => setDraft({ ...draft, [key]: ev.currentTarget.value }) });
  // A line's fields show the draft as typed: the view's copy is one answer behind while it is
  // asked, and would put the older figure back under the caret.
  const typed = (key, what, shown) => draft.lines.find((x) => x.key === key)?.[what] ?? shown;
  const add = async () => {
    const res = await screenView({ draft, op: { kind: 'add', productId: chooser.productId, quantity: chooser.quantity } });
    setDraft(res.opResult.draft);
    setChooser({ productId: '', quantity: '1' });
  };
  return html`<section class="estimate-editor">
    <h2>${e.heading}</h2>
    ${e.revisionNote ? html`<p class="muted">${e.revisionNote}</p>` : null}
    <div class="row">
      <label>${c.productLabel} <select aria-label=${c.productLabel} value=${chooser.productId}
        onChange=${(ev) => setChooser({ ...chooser, productId: ev.currentTarget.value })}>
        <option value="">${c.chooseLabel}</option>
        ${c.products.map((p) => html`<option key=${p.id} value=${p.id}>${p.label}</option>`)}</select></label>
      <label>${c.quantityLabel} <input type="number" step="0.001" min="0" value=${chooser.quantity}
        onInput=${(ev) => setChooser({ ...chooser, quantity: ev.currentTarget.value })} /></label>
      <button type="button" class="secondary" disabled=${!c.addEnabled} onClick=${add}>${c.addLabel}</button>
    </div>
    ${e.lines.length === 0 ? html`<p class="muted">${e.noLines}</p>` : html`
      <table class="list estimate-lines"><thead><tr>${e.columns.map((h) => html`<th>${h}</th>`)}</tr></thead>
        <tbody>${e.lines.map((l) => html`<tr key=${l.key}>
          <td>${l.item}${l.discountNote ? html`<br /><small class="muted">${l.discountNote}</small>` : null}</td>
          <td><input type="number" step="0.001" min="0" aria-label=${e.columns[1]} value=${typed(l.key, 'quantity', l.quantity)}
            onInput=${(ev) => setLine(l.key, { quantity: ev.currentTarget.value })} /></td>
          <td><input type="number" step="0.01" min="0" aria-label=${e.columns[2]} value=${typed(l.key, 'price', l.price)}
            onInput=${(ev) => setLine(l.key, { price: ev.currentTarget.value })} />
            ${l.priceNote ? html`<br /><small class="muted">${l.priceNote}</small>` : null}</td>
          <td><button type="button" class="secondary" onClick=${() => setDraft({ ...draft, lines: draft.lines.filter((x) => x.key !== l.key) })}>${e.removeLabel}</button></td>
        </tr>`)}</tbody></table>`}
    <${CustomerPicker} id="estimate-editor-quoted-to" label=${e.quotedToLabel} name=${draft.name} customer=${draft.customer}
      newNote=${e.newNameNote} onChange=${(name, customer) => setDraft({ ...draft, name, customer })} />
    <label>${e.validUntilLabel} <input type="date" ...${field('validUntil')} /></label>
    <label>${e.leadTimeLabel} <input placeholder=${e.leadTimePlaceholder} ...${field('leadTime')} /></label>
    <label>${e.notesLabel} <textarea rows="3" placeholder=${e.notesPlaceholder} ...${field('notes')}></textarea></label>
    <p class="muted">${e.pricingNote}</p>
    <div class="actions">
      <button type="button" class="secondary" onClick=${onCancel}>${e.cancelLabel}</button>
      <button type="button" disabled=${busy || !e.saveEnabled} onClick=${onSave}>${e.saveLabel}</button>
    </div>
  </section>`;
}

function Row({ r, labels, busy, run, onEdit, onHistory, onRevisions, deleting, setDeleting, depositFor, setDepositFor }) {
  const [other, setOther] = useState('');
  const start = (bp) => run(async () => {
    const res = await act('startProject', { estimateId: r.id, depositBp: bp });
    if (res && res.ok === false) throw new Error(res.error || labels.notStarted);
    const projectNumber = res?.project?.number ?? res?.number ?? '';
    const done = await screenView({ op: { kind: 'started', number: r.number, projectNumber, depositBp: bp } });
    setDepositFor('');
    return done.opResult.message;
  });
  const otherKey = async (ev) => {
    if (ev.key !== 'Enter') return;
    const res = await screenView({ op: { kind: 'deposit', text: other } });
    if (res.opResult.depositBp) start(res.opResult.depositBp);
  };
  return html`<tr data-estimate=${r.number}>
    <td>${r.number}${r.revisionNote ? html`<br /><small class="muted">${r.revisionNote}</small>` : null}</td>
    <td>${r.quotedTo}</td><td>${r.date}</td><td>${r.validUntil}</td><td class="num">${r.total}</td>
    <td>${r.status}${r.statusNote ? html`<br /><small class="muted">${r.statusNote}</small>` : null}</td>
    <td class="row-actions">
      <button type="button" class="secondary" onClick=${() => run(async () => { const err = await printEstimate(r.id); if (err) throw new Error(err); })}>${labels.print}</button>
      ${r.editable ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => onEdit(r.id, false)}>${labels.edit}</button>`
        : html`<button type="button" class="secondary" disabled=${busy} title=${r.copyTooltip} onClick=${() => onEdit(r.id, true)}>${labels.copy}</button>`}
      <button type="button" class="secondary" onClick=${() => onHistory({ id: r.id, title: r.number })}>${labels.history}</button>
      ${r.hasRevisions ? html`<button type="button" class="secondary" onClick=${() => onRevisions(r.id)}>${labels.revisions}</button>` : null}
      ${r.projectText ? html`<span>${r.projectText}</span>` : null}
      ${r.canStart ? (depositFor === r.id ? html`<span class="deposit-choice">${labels.deposit}
          <button type="button" disabled=${busy} onClick=${() => start(3000)}>${labels.deposit30}</button>
          <button type="button" disabled=${busy} onClick=${() => start(5000)}>${labels.deposit50}</button>
          <input class="small" aria-label=${labels.otherDeposit} placeholder=${labels.otherDeposit} value=${other}
            onInput=${(ev) => setOther(ev.currentTarget.value)} onKeyDown=${otherKey} />
          <button type="button" class="secondary" onClick=${() => setDepositFor('')}>${labels.cancel}</button></span>`
        : html`<button type="button" class="secondary" disabled=${busy} onClick=${() => setDepositFor(r.id)}>${labels.start}</button>`) : null}
      ${r.statusAction ? html`<button type="button" class="secondary" disabled=${busy}
          onClick=${() => run(async () => { await act('setEstimateStatus', r.id, r.statusAction.status); return r.statusAction.done; })}>${r.statusAction.label}</button>` : null}
      ${r.canDelete ? (deleting === r.id
        ? html`<button type="button" class="danger" disabled=${busy} onClick=${() => run(async () => { setDeleting(''); await act('deleteEstimate', r.id); })}>${labels.reallyDelete}</button>`
        : html`<button type="button" class="secondary" disabled=${busy} onClick=${() => setDeleting(r.id)}>${labels.delete}</button>`) : null}
    </td>
  </tr>`;
}

export function EstimatesScreen({ screen }) {
  const [draft, setDraft] = useState(null);
  const [chooser, setChooser] = useState({ productId: '', quantity: '1' });
  const [message, setMessage] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const [deleting, setDeleting] = useState('');
  const [depositFor, setDepositFor] = useState('');
  const [revisionsOf, setRevisionsOf] = useState('');
  const [history, setHistory] = useState(null);
  const [profileDialog, setProfileDialog] = useState(false);
  const [relayLast, setRelayLast] = useState(null);
  const v = useView('screen', { id: 'estimates', args: { draft, chooser, rev, relayLast } });
  useRelayTimer((last) => {
    setRelayLast(last);
    setRev((n) => n + 1);
  });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1><p>${v.intro}</p>`;

  // Runs a change; what it answers is the message, a refusal the error.
  const run = async (step) => {
    setBusy(true);
    setMessage('');
    setError('');
    try {
      const said = await step();
      if (typeof said === 'string') setMessage(said);
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const write = async () => {
    const res = await screenView({ op: { kind: 'new' } });
    setMessage('');
    setError('');
    setDraft(res.opResult.draft);
  };
  const open = async (estimateId, copy) => {
    const res = await screenView({ op: { kind: 'open', estimateId, copy } });
    if (res.opResult.error) return setError(res.opResult.error);
    setError('');
    setMessage(res.opResult.message ?? '');
    setDraft(res.opResult.draft);
  };
  // The request is asked of C++ again at the click, so it never carries a draft one key behind.
  const save = () => run(async () => {
    const e = (await screenView({ draft, chooser })).editor;
    if (!e.request) throw new Error(e.problem ?? '');
    const saved = await act('saveEstimate', e.request);
    const said = (await screenView({ draft, op: { kind: 'saved', estimate: saved } })).opResult.message;
    setDraft(null);
    return said;
  });

  const ph = v.phones;
  const saveProfile = () => run(async () => {
    const res = await act('savePhoneProfile');
    download(res?.save);
    if (!res?.ok) throw new Error(res?.message ?? '');
    return res.message;
  });
  const openFromPhone = async () => {
    const text = await pickJsonText();
    if (text === null) return;
    run(async () => {
      const res = await act('importPhoneEstimate', text);
      if (!res || res.ok === false) throw new Error(res?.error || ph.notTaken);
      return (await screenView({ op: { kind: 'imported', result: res } })).opResult.message;
    });
  };
  const LinkDialog = screenModule('phoneLinkDialog');

  return html`<section class="estimates-screen">
    <h1>${v.title}</h1>
    <p class="muted">${v.intro}</p>
    ${ph.mailbox ? html`<p class="muted estimates-mailbox">${ph.mailbox}</p>` : null}
    ${message ? html`<p class="ok" role="status">${message}</p>` : null}
    ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    ${v.editor && draft ? html`<${Editor} e=${v.editor} draft=${draft} setDraft=${setDraft} chooser=${chooser} setChooser=${setChooser}
        onCancel=${() => setDraft(null)} onSave=${save} busy=${busy} />`
      : html`<div class="actions"><button type="button" onClick=${write}>${v.writeLabel}</button>
        <button type="button" class="secondary" disabled=${busy || !LinkDialog} onClick=${() => setProfileDialog(true)}>${ph.copyProfileLabel}</button>
        <button type="button" class="secondary" disabled=${busy} onClick=${openFromPhone}>${ph.openEstimateLabel}</button></div>`}
    ${v.empty ? html`<p class="muted">${v.empty}</p>` : html`
      <table class="list estimates-list"><thead><tr>${v.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
        <tbody>${v.rows.map((r) => html`<${Row} key=${r.id} r=${r} labels=${v.labels} busy=${busy} run=${run} onEdit=${open}
          onHistory=${setHistory} onRevisions=${setRevisionsOf} deleting=${deleting} setDeleting=${setDeleting} depositFor=${depositFor}
          setDepositFor=${setDepositFor} />`)}</tbody></table>`}
    ${revisionsOf ? html`<${RevisionsDialog} estimateId=${revisionsOf} onClose=${() => setRevisionsOf('')} />` : null}
    ${profileDialog && LinkDialog ? html`<${LinkDialog} onClose=${() => setProfileDialog(false)} onUseFile=${saveProfile} />` : null}
    ${history ? html`<${AuditHistoryModal} entity="estimate" id=${history.id} title=${history.title} onClose=${() => setHistory(null)} />` : null}
  </section>`;
}

registerScreen('estimates', EstimatesScreen);

// ProjectsScreen: the list of jobs and their money, the start form, and one project's page with
// its steps. Every text, figure, enabled state and request is C++'s ("projects" view); the page
// keeps what is being typed and sends the request the view worked out.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

const choose = (list, value, onChange, label) => html`<select aria-label=${label} value=${value}
  onChange=${(e) => onChange(e.currentTarget.value)}>${list.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>`;

function StartForm({ form, given, setGiven, onStarted, onClose }) {
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  if (form.emptyText) {
    return html`<section class="card"><h2>${form.title}</h2><p>${form.emptyText}</p>
      <button type="button" class="secondary" onClick=${onClose}>${form.closeLabel}</button></section>`;
  }
  const set = (key) => (e) => setGiven({ ...given, [key]: e.currentTarget.value });
  const start = async () => {
    setBusy(true);
    setError('');
    try {
      const res = await act('startProject', form.request);
      if (!res?.ok) return setError(res?.error || form.failedText);
      onStarted(res);
    } catch (e) {
      setError(e.message || form.failedText);
    } finally {
      setBusy(false);
    }
  };
  return html`<section class="card start-project">
    <h2>${form.title}</h2>
    <label>${form.estimateLabel} ${choose(form.estimates, form.estimateId, (v) => setGiven({ ...given, estimateId: v }), form.estimateLabel)}</label>
    <label>${form.nameLabel} <input placeholder=${form.namePlaceholder} value=${given.name ?? ''} onInput=${set('name')} /></label>
    <div class="row"><label>${form.depositLabel} <input inputmode="decimal" value=${form.percent} onInput=${set('percent')} /></label>
      ${form.chips.map((c) => html`<button key=${c.value} type="button" class="chip" onClick=${() => setGiven({ ...given, percent: c.value })}>${c.label}</button>`)}
      ${form.depositDue ? html`<span>${form.depositDue}</span>` : null}</div>
    <label>${form.dueLabel} <input type="date" value=${given.dueOn ?? ''} onInput=${set('dueOn')} /></label>
    ${form.leadTimeText ? html`<p class="muted small">${form.leadTimeText}</p>` : null}
    <label>${form.notesLabel} <textarea value=${given.notes ?? ''} onInput=${set('notes')}></textarea></label>
    ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    <div class="row"><button type="button" disabled=${busy || !form.submitEnabled} onClick=${start}>${form.submitLabel}</button>
      <button type="button" class="secondary" onClick=${onClose}>${form.cancelLabel}</button></div>
  </section>`;
}

function ProjectList({ v, filter, setFilter, onOpen, start, setStart, onStarted }) {
  const l = v.list;
  return html`
    <div class="row head"><h1>${l.title}</h1>
      ${l.startLabel ? html`<button type="button" onClick=${() => setStart({ open: true })}>${l.startLabel}</button>` : null}</div>
    <p class="muted">${l.intro}</p>
    ${v.start ? html`<${StartForm} form=${v.start} given=${start} setGiven=${setStart} onStarted=${onStarted} onClose=${() => setStart({})} />` : null}
    <div class="row chips">${l.chips.map((c) => html`<button key=${c.value} type="button" class=${c.active ? 'chip active' : 'chip'}
      aria-pressed=${c.active} onClick=${() => setFilter(c.value)}>${c.label}</button>`)}
      ${l.owedText ? html`<b class="owed">${l.owedText}</b>` : null}</div>
    ${l.emptyText ? html`<p class="muted">${l.emptyText}</p>` : html`
    <table class="list projects">
      <thead><tr>${l.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${l.rows.map((r) => html`<tr key=${r.id} class=${r.dimmed ? 'dimmed' : ''}>
        <td><b>${r.number}</b><br />${r.name}</td><td>${r.customer}</td>
        <td>${r.stage}${r.writtenOff ? html` <span class="tag bad">${r.writtenOff}</span>` : null}${r.due ? html`<br /><small>${r.due}</small>` : null}</td>
        <td class="num">${r.total}</td><td class="num">${r.paid}</td><td class="num">${r.owed}</td>
        <td><button type="button" class="secondary" aria-label=${`${r.openLabel} ${r.number}`} onClick=${() => onOpen(r.id)}>${r.openLabel}</button></td>
      </tr>`)}</tbody>
    </table>`}`;
}

function ProjectPage({ v, forms, setForms, reload, onBack, done, setDone }) {
  const p = v.page;
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useState({});
  const [pin, setPin] = useState('');
  const [newReceipt, setNewReceipt] = useState(null);
  const [printed, setPrinted] = useState('');
  const set = (form, key, value) => setForms({ ...forms, [form]: { ...(forms[form] ?? {}), [key]: value } });
  const input = (form, key) => (e) => set(form, key, e.currentTarget.value);
  // Asks C++ for the request at the click, so what is sent is what was typed.
  const run = async (name, pick, kind, after) => {
    setBusy(true);
    setError('');
    setDone(null);
    try {
      const fresh = (await view('screen', { id: 'projects', args: { open: p.id, ...forms } })).page;
      const request = pick(fresh);
      if (request.problem) return setError(request.problem);
      const res = await act(name, ...request.args);
      if (res && res.ok === false) return setError(res.error);
      // Only the plain figures of the answer go back to the view (not the whole sale).
      const figures = Object.fromEntries(Object.entries(res ?? {}).filter(([, x]) => x === null || typeof x !== 'object'));
      setDone({ kind, ...figures, ...(request.done ?? {}) });
      if (after) after(res);
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
      reload();
    }
  };
  const print = async (name, arg, pickPage, goneText) => {
    setError('');
    try {
      const res = name.startsWith('view.') ? await view(name.slice(5), arg) : await act(name, arg);
      const page = pickPage(res);
      if (!page) return setError(goneText);
      await printHtmlPage(page.html, page.jobName);
      setPrinted(res?.printedText ?? '');
    } catch (e) {
      setError(e.message);
    }
  };
  const d = p.deposit;
  const pay = p.payments;
  const u = p.unpaid;
  return html`
    <button type="button" class="link" onClick=${onBack}>${p.backLabel}</button>
    <div class="row head"><h1>${p.head}</h1>
      ${p.editLabel ? html`<button type="button" class="secondary" onClick=${() => set('details', 'open', !forms.details?.open)}>${p.editLabel}</button>` : null}
      <button type="button" class="secondary" onClick=${() => setForms({ ...forms, history: !forms.history })}>${p.historyLabel}</button></div>
    ${p.history ? html`<section class="card history" aria-label=${p.history.title}><h2>${p.history.title}</h2>
      ${p.history.rows.length === 0 ? html`<p class="muted">${p.history.emptyText}</p>` : html`<table class="list"><tbody>
        ${p.history.rows.map((r) => html`<tr key=${r.id}><td>${r.when}</td><td>${r.who}</td><td>${r.what}</td></tr>`)}</tbody></table>`}
      <button type="button" class="secondary" onClick=${() => setForms({ ...forms, history: false })}>${p.history.closeLabel}</button></section>` : null}
    <p>${p.sub}</p>
    ${p.details ? html`<section class="card details">
      <label>${p.details.nameLabel} <input value=${p.details.name} onInput=${input('details', 'name')} /></label>
      <label>${p.details.customerLabel} <select disabled=${p.details.fixed} value=${p.details.customerId} onChange=${input('details', 'customerId')}>
        ${p.details.customers.map((c) => html`<option key=${c.value} value=${c.value}>${c.label}</option>`)}</select></label>
      ${p.details.fixedNote ? html`<small class="muted">${p.details.fixedNote}</small>` : null}
      <label>${p.details.dueLabel} <input type="date" value=${p.details.dueOn} onInput=${input('details', 'dueOn')} /></label>
      <label>${p.details.leadTimeLabel} <input value=${p.details.leadTime} onInput=${input('details', 'leadTime')} /></label>
      <label>${p.details.percentLabel} <input inputmode="decimal" disabled=${p.details.fixed} value=${p.details.percent} onInput=${input('details', 'percent')} /></label>
      <label>${p.details.notesLabel} <textarea value=${p.details.notes} onInput=${input('details', 'notes')}></textarea></label>
      <div class="row"><button type="button" disabled=${busy} onClick=${() => run('saveProject', (f) => ({ args: [f.details.request] }), 'saved',
        () => setForms({ ...forms, details: {} }))}>${p.details.saveLabel}</button>
        <button type="button" class="secondary" onClick=${() => setForms({ ...forms, details: {} })}>${p.details.cancelLabel}</button></div>
    </section>` : null}
    ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    ${printed ? html`<p role="status" class="printed">${printed}</p>` : null}
    ${p.doneText ? html`<p role="status">${p.doneText}
      ${newReceipt && pay?.form?.printLabel ? html` <button type="button" class="secondary" onClick=${() => print('paymentReceipt', newReceipt, (r) => r?.print, p.receiptGoneText)}>${pay.form.printLabel}</button>` : null}</p>` : null}
    <dl class="figures">${p.figures.map((f) => html`<div key=${f.label} class=${f.marked ? 'marked' : ''}><dt>${f.label}</dt><dd>${f.value}</dd></div>`)}</dl>

    <section class="step"><h2>${p.estimate.title}</h2><p>${p.estimate.text}
      ${p.estimate.printLabel ? html` <button type="button" class="secondary" onClick=${() => print('view.estimatePrint', { estimateId: p.estimate.estimateId }, (r) => (r?.html ? r : null), p.estimate.goneText)}>${p.estimate.printLabel}</button>` : null}</p></section>

    <section class="step deposit"><h2>${d.title}</h2><p>${d.text}</p>
      ${d.kind === 'invoiced' ? html`<button type="button" class="secondary" onClick=${() => print('loadSaleForReprint', d.saleId, (r) => r?.receipt?.a4, p.invoiceGoneText)}>${d.printLabel}</button>` : null}
      ${d.kind === 'form' ? html`
        ${d.accountNote ? html`<p class="muted">${d.accountNote}</p>` : null}
        <div class="row">
          <label>${d.methodLabel} ${choose(d.methods, d.method, (m) => set('deposit', 'method', m), d.methodLabel)}</label>
          <label>${d.amountLabel} <input inputmode="decimal" value=${d.amount} onInput=${input('deposit', 'amount')} /></label>
          ${d.referenceLabel ? html`<label>${d.referenceLabel} <input placeholder=${d.referencePlaceholder} value=${forms.deposit?.reference ?? ''} onInput=${input('deposit', 'reference')} /></label>` : null}
        </div>
        <button type="button" disabled=${busy} onClick=${() => run('invoiceProject', (f) => ({ problem: f.deposit.problem, args: [p.id, f.deposit.tenders],
          done: {} }), 'deposit', () => setForms({ ...forms, deposit: {} }))}>${d.submitLabel}</button>` : null}
    </section>

    ${pay ? html`<section class="step payments"><h2>${pay.title}</h2>
      ${pay.emptyText ? html`<p class="muted">${pay.emptyText}</p>` : html`<table class="list">
        <thead><tr>${pay.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
        <tbody>${pay.rows.map((r) => html`<tr key=${r.id} class=${r.id === newReceipt ? 'highlight' : ''}>
          <td>${r.receiptNo}</td><td>${r.date}</td><td>${r.method}</td><td>${r.reference}</td><td class="num">${r.amount}</td>
          <td><button type="button" class="secondary" aria-label=${`${r.printLabel} ${r.receiptNo}`} onClick=${() => print('paymentReceipt', r.id, (x) => x?.print, p.receiptGoneText)}>${r.printLabel}</button></td></tr>`)}</tbody></table>`}
      ${pay.form ? html`<div class="row">
        <label>${pay.form.dateLabel} <input type="date" min=${pay.form.minDate} max=${pay.form.maxDate} value=${pay.form.date} onInput=${input('payment', 'date')} /></label>
        <label>${pay.form.amountLabel} <input inputmode="decimal" value=${pay.form.amount} onInput=${input('payment', 'amount')} /></label>
        <label>${pay.form.methodLabel} ${choose(pay.form.methods, pay.form.method, (m) => set('payment', 'method', m), pay.form.methodLabel)}</label>
        <label>${pay.form.referenceLabel} <input value=${forms.payment?.reference ?? ''} onInput=${input('payment', 'reference')} /></label>
        <button type="button" disabled=${busy} onClick=${() => run('recordInvoicePayment', (f) => ({ problem: f.payments.form.problem,
          args: [f.payments.form.request], done: { amountMinor: f.payments.form.request.amountMinor } }), 'payment',
          (res) => { setNewReceipt(res.receiptId); setForms({ ...forms, payment: {} }); })}>${pay.form.submitLabel}</button>
        ${pay.form.confirmSignedOffLabel && error?.endsWith(pay.form.signOffRefusalEnding) ? html`<button type="button" class="secondary" disabled=${busy}
          onClick=${() => run('recordInvoicePayment', (f) => ({ problem: f.payments.form.problem,
            args: [{ ...f.payments.form.request, confirmSignedOff: true }], done: { amountMinor: f.payments.form.request.amountMinor } }), 'payment',
            (res) => { setNewReceipt(res.receiptId); setForms({ ...forms, payment: {} }); })}>${pay.form.confirmSignedOffLabel}</button>` : null}
      </div>` : null}
    </section>` : null}

    ${u ? html`<section class="step unpaid"><h2>${u.title}</h2>
      ${u.badDebts.map((b) => html`<div key=${b.id} class="bad-debt"><p>${b.text}</p>
        ${b.recoveries.map((line, i) => html`<p key=${i} class="small">${line}</p>`)}
        <div class="row">
          ${b.relief ? html`<button type="button" class="secondary" onClick=${() => setShown({ ...shown, [b.id]: 'relief' })}>${b.relief.openLabel}</button>` : null}
          ${b.recovery ? html`<button type="button" class="secondary" onClick=${() => { setShown({ ...shown, [b.id]: 'recovery' }); set('recovery', 'badDebtId', b.id); }}>${b.recovery.openLabel}</button>` : null}
          ${b.undo ? html`<button type="button" class="secondary" onClick=${() => { setShown({ ...shown, [b.id]: 'undo' }); set('undo', 'badDebtId', b.id); }}>${b.undo.openLabel}</button>` : null}
        </div>
        ${shown[b.id] === 'relief' && b.relief ? html`<div class="card">
          <label><input type="checkbox" checked=${forms.relief?.furnished === true && forms.relief?.badDebtId === b.id}
            onChange=${(e) => setForms({ ...forms, relief: { badDebtId: b.id, furnished: e.currentTarget.checked } })} /> ${b.relief.checkLabel}</label>
          <p class="muted small">${b.relief.note}</p>
          <button type="button" disabled=${busy || !b.relief.submitEnabled} onClick=${() => run('claimBadDebtRelief',
            (f) => ({ args: [f.unpaid.badDebts.find((x) => x.id === b.id).relief.request] }), 'relief')}>${b.relief.submitLabel}</button></div>` : null}
        ${shown[b.id] === 'recovery' && b.recovery ? html`<div class="card"><p class="muted small">${b.recovery.note}</p>
          <div class="row"><label>${b.recovery.amountLabel} <input inputmode="decimal" value=${b.recovery.amount} onInput=${input('recovery', 'amount')} /></label>
          <label>${b.recovery.methodLabel} ${choose(b.recovery.methods, b.recovery.method, (m) => set('recovery', 'method', m), b.recovery.methodLabel)}</label>
          <label>${b.recovery.referenceLabel} <input value=${forms.recovery?.reference ?? ''} onInput=${input('recovery', 'reference')} /></label></div>
          <button type="button" disabled=${busy} onClick=${() => run('recoverBadDebt', (f) => {
            const r = f.unpaid.badDebts.find((x) => x.id === b.id).recovery;
            return { problem: r.problem, args: [r.request], done: { amountMinor: r.request.amountMinor } };
          }, 'recovery', () => setForms({ ...forms, recovery: {} }))}>${b.recovery.submitLabel}</button>
          ${b.recovery.confirmSignedOffLabel && error?.endsWith(b.recovery.signOffRefusalEnding) ? html`<button type="button" class="secondary" disabled=${busy}
            onClick=${() => run('recoverBadDebt', (f) => {
              const r = f.unpaid.badDebts.find((x) => x.id === b.id).recovery;
              return { problem: r.problem, args: [{ ...r.request, confirmSignedOff: true }], done: { amountMinor: r.request.amountMinor } };
            }, 'recovery', () => setForms({ ...forms, recovery: {} }))}>${b.recovery.confirmSignedOffLabel}</button>` : null}</div>` : null}
        ${shown[b.id] === 'undo' && b.undo ? html`<div class="card">
          <label>${b.undo.reasonLabel} <input placeholder=${b.undo.reasonPlaceholder} value=${forms.undo?.reason ?? ''} onInput=${input('undo', 'reason')} /></label>
          <button type="button" disabled=${busy || !b.undo.submitEnabled} onClick=${() => run('undoWriteOff',
            (f) => ({ args: [f.unpaid.badDebts.find((x) => x.id === b.id).undo.request] }), 'undo')}>${b.undo.submitLabel}</button></div>` : null}
      </div>`)}
      ${u.writeOff ? html`<button type="button" class="secondary" onClick=${() => set('writeOff', 'open', true)}>${u.writeOff.openLabel}</button>
        ${forms.writeOff?.open ? html`<div class="card write-off"><p>${u.writeOff.text}</p>
          <label>${u.writeOff.dateLabel} <input type="date" min=${u.writeOff.minDate} max=${u.writeOff.maxDate} value=${u.writeOff.date} onInput=${input('writeOff', 'date')} /></label>
          <label>${u.writeOff.reasonLabel} <input placeholder=${u.writeOff.reasonPlaceholder} value=${forms.writeOff?.reason ?? ''} onInput=${input('writeOff', 'reason')} /></label>
          <label>${u.writeOff.pinLabel} <input type="password" inputmode="numeric" autocomplete="off" value=${pin}
            onInput=${(e) => { setPin(e.currentTarget.value); set('writeOff', 'pinTyped', e.currentTarget.value !== ''); }} /></label>
          ${u.writeOff.reliefNote ? html`<p class="muted small">${u.writeOff.reliefNote}</p>` : null}
          ${u.writeOff.reliefLabel ? html`<label><input type="checkbox" checked=${u.writeOff.relief} onChange=${(e) => set('writeOff', 'relief', e.currentTarget.checked)} /> ${u.writeOff.reliefLabel}</label>` : null}
          ${u.writeOff.furnishedLabel ? html`<label><input type="checkbox" checked=${u.writeOff.furnished} onChange=${(e) => set('writeOff', 'furnished', e.currentTarget.checked)} /> ${u.writeOff.furnishedLabel}</label>` : null}
          <button type="button" disabled=${busy || !u.writeOff.submitEnabled} onClick=${() => {
            const typed = pin;
            setPin('');
            run('writeOffInvoice', (f) => ({ args: [{ ...f.unpaid.writeOff.request, approverPin: typed }] }), 'writeOff',
              () => setForms({ ...forms, writeOff: {} }));
          }}>${u.writeOff.submitLabel}</button></div>` : null}` : null}
    </section>` : null}

    ${p.statusButtons.length ? html`<div class="row status-buttons">${p.statusButtons.map((b) => b.askLabel ? html`<span key=${b.status}>
      ${forms.cancel?.open ? html`<label>${b.askLabel} <input value=${forms.cancel?.reason ?? ''} onInput=${input('cancel', 'reason')} /></label>
        <button type="button" disabled=${busy || !b.confirmEnabled} onClick=${() => run('setProjectStatus', () => ({ args: [p.id, b.status, b.reason] }), 'status',
          () => setForms({ ...forms, cancel: {} }))}>${b.confirmLabel}</button>
        <button type="button" class="secondary" onClick=${() => setForms({ ...forms, cancel: {} })}>${b.keepLabel}</button>`
        : html`<button type="button" class="secondary" onClick=${() => set('cancel', 'open', true)}>${b.label}</button>`}</span>`
      : html`<button key=${b.status} type="button" class="secondary" disabled=${busy} onClick=${() => run('setProjectStatus', () => ({ args: [p.id, b.status] }), 'status')}>${b.label}</button>`)}</div>` : null}`;
}

export function ProjectsScreen({ screen }) {
  const [filter, setFilter] = useState('current');
  const [open, setOpen] = useState(null);
  const [start, setStart] = useState({});
  const [forms, setForms] = useState({});
  const [done, setDone] = useState(null);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'projects', args: open ? { open, ...forms, done, rev } : { filter, start, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  const reload = () => setRev((n) => n + 1);
  const openProject = (id) => { setForms({}); setDone(null); setOpen(id); };
  if (open) {
    if (v.goneText) return html`<p class="error">${v.goneText}</p>`;
    if (!v.page) return html`<p class="muted">${v.readingText}</p>`;
    return html`<${ProjectPage} v=${v} forms=${forms} setForms=${setForms} reload=${reload} done=${done} setDone=${setDone}
      onBack=${() => { setOpen(null); reload(); }} />`;
  }
  if (!v.list) return html`<h1>${v.title}</h1>`;
  return html`<${ProjectList} v=${v} filter=${filter} setFilter=${setFilter} onOpen=${openProject} start=${start} setStart=${setStart}
    onStarted=${(res) => { setStart({}); openProject(res.id); setDone({ kind: 'started', number: res.number }); }} />`;
}

registerScreen('projects', ProjectsScreen);

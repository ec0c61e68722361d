// BankRecScreen: a bank statement brought to the same figure as the cash book. The page keeps
// what was chosen, picked and typed; the view ("bankrec") reads the chosen file's bytes, which
// the page hands over as they are, and gives every text, figure and enabled state. The page
// never sends lines, pairs or balances of its own: the store works them out again.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';

const NO_IMPORT = { text: '', fileBase64: '', filename: '', dateOrder: '', closing: '' };

// The file's bytes as base64, for C++ to decode.
function readAsBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function ImportPanel({ panel, imp, setImp, onImport, busy }) {
  const r = panel.reading;
  const chooseFile = async (e) => {
    const file = e.currentTarget.files?.[0];
    if (!file) return;
    const fileBase64 = await readAsBase64(file);
    setImp({ ...imp, text: '', fileBase64, filename: file.name, dateOrder: '' });
  };
  return html`<section class="bankrec-import">
    <h2>${panel.heading}</h2>
    <p>${panel.intro}</p>
    <label class="file-choice"><input type="file" accept=${panel.accept} onChange=${chooseFile} />
      ${panel.filename ? html` <span>${panel.filename}</span>` : null}</label>
    <textarea rows="5" aria-label=${panel.placeholder} placeholder=${panel.placeholder} value=${imp.text}
      onInput=${(e) => setImp({ ...imp, text: e.currentTarget.value, fileBase64: '', filename: '' })}></textarea>
    ${panel.problem ? html`<p class="note" role="alert">${panel.problem}</p>` : null}
    ${r ? html`
      ${r.warnings.map((w) => html`<p class="note">${w}</p>`)}
      <fieldset><legend>${r.dateOrderLabel}</legend>
        ${r.dateOrders.map((o) => html`<label key=${o.value}><input type="radio" name="bankrec-order" value=${o.value}
          checked=${r.dateOrder === o.value} onChange=${() => setImp({ ...imp, dateOrder: o.value })} /> ${o.label}</label>`)}
      </fieldset>
      <label>${r.closingLabel} <input inputmode="decimal" value=${r.closing}
        onInput=${(e) => setImp({ ...imp, closing: e.currentTarget.value })} /></label>
      <p class="muted">${r.closingHint}</p>
      ${r.closingProblem ? html`<p class="error">${r.closingProblem}</p>` : null}
      <table class="list"><thead><tr>${r.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
        <tbody>${r.preview.map((l) => html`<tr key=${l.id}><td>${l.date}</td><td>${l.description}</td>
          <td class="num">${l.amount}</td></tr>`)}</tbody></table>
      ${r.more ? html`<p class="muted">${r.more}</p>` : null}
      <p>${r.checkNote}</p>
      <button type="button" disabled=${busy || !r.mayImport} onClick=${onImport}>${r.importLabel}</button>` : null}
  </section>`;
}

function Booking({ b, onChange, onRecord, onCancel, busy }) {
  return html`<div class="bankrec-booking">
    <p>${b.question}</p>
    <label>${b.choosePrompt} <select aria-label=${b.choosePrompt} value=${b.accountCode}
      onChange=${(e) => onChange({ bookingAccount: e.currentTarget.value })}>
      <option value="">${b.choosePrompt}</option>
      ${b.accounts.map((a) => html`<option key=${a.code} value=${a.code}>${a.label}</option>`)}</select></label>
    <label>${b.memoLabel} <input value=${b.memo} onInput=${(e) => onChange({ bookingMemo: e.currentTarget.value })} /></label>
    <button type="button" disabled=${busy} onClick=${onRecord}>${b.recordLabel}</button>
    <button type="button" class="secondary" onClick=${onCancel}>${b.cancelLabel}</button>
  </div>`;
}

function Summary({ s }) {
  const column = (rows, total) => html`<table class="list"><tbody>
    ${rows.map((r, i) => html`<tr key=${i}><td>${r.label}</td><td class="num">${r.amount}</td></tr>`)}
    <tr class="total"><th>${total.label}</th><th class="num">${total.amount}</th></tr></tbody></table>`;
  return html`<section class="bankrec-summary">
    <h2>${s.heading}</h2>
    <div class="columns">${column(s.left, s.leftTotal)}${column(s.right, s.rightTotal)}</div>
    <div class="note" role="note"><strong>${s.resultHeading}</strong> ${s.resultText}</div>
  </section>`;
}

export function BankRecScreen({ screen }) {
  const [choice, setChoice] = useState({ accountCode: '', statementId: '', noneChosen: false });
  const [importOpen, setImportOpen] = useState(false);
  const [imp, setImp] = useState(NO_IMPORT);
  const [picks, setPicks] = useState({ pickLine: '', pickEntry: '' });
  const [booking, setBooking] = useState({ bookingLine: '' });
  const [closingTyped, setClosingTyped] = useState(null);
  const [note, setNote] = useState('');
  const [message, setMessage] = useState('');
  const [refusedBooking, setRefusedBooking] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const args = { ...choice, importOpen, import: imp, ...picks, ...booking, rev };
  if (closingTyped !== null) args.closingTyped = closingTyped;
  const v = useView('screen', { id: 'bankrec', args });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1><p>${v.intro}</p>`;
  const st = v.statement;

  const fresh = () => {
    setPicks({ pickLine: '', pickEntry: '' });
    setBooking({ bookingLine: '' });
    setClosingTyped(null);
    setRev((n) => n + 1);
  };
  // Runs one step, shows its sentence and loads the statement again.
  const run = async (step, after) => {
    setBusy(true);
    setMessage('');
    try {
      const res = await step();
      if (res && res.ok === false) {
        setMessage(res.error || 'It could not be posted.');
      } else {
        if (after) after(res);
        if (res?.message) setMessage(res.message);
      }
    } catch (e) {
      setMessage(e.message);
    } finally {
      setBusy(false);
      fresh();
    }
  };
  const pickLine = (id) => setPicks({ ...picks, pickLine: picks.pickLine === id ? '' : id });
  const pickEntry = (id) => setPicks({ ...picks, pickEntry: picks.pickEntry === id ? '' : id });
  const doImport = () => run(() => act('bankRec.saveStatement', { ...imp, accountCode: v.accountCode }), (res) => {
    setImp(NO_IMPORT);
    setImportOpen(false);
    setChoice({ ...choice, statementId: res.statementId, noneChosen: false });
  });
  const record = (b, confirmSignedOff = false) => {
    if (!b.request) return setMessage(b.problem);
    setRefusedBooking(b);  // offered again confirmed should a sign-off refuse it
    const request = confirmSignedOff ? { ...b.request, confirmSignedOff: true } : b.request;
    return run(() => act('bookBankLine', request), (res) => { if (res?.ok) { setMessage(b.doneText); setRefusedBooking(null); } });
  };

  return html`
    <h1>${v.title}</h1>
    <p>${v.intro}</p>
    ${message ? html`<p role="status">${message}</p>` : null}
    ${refusedBooking && v.confirmSignedOffLabel && message.endsWith(v.signOffRefusalEnding)
      ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => record(refusedBooking, true)}>${v.confirmSignedOffLabel}</button>` : null}
    <div class="bankrec-choice">
      <label>${v.accountLabel} <select aria-label=${v.accountLabel} value=${v.accountCode}
        onChange=${(e) => { setChoice({ accountCode: e.currentTarget.value, statementId: '', noneChosen: false }); fresh(); }}>
        ${v.accounts.map((a) => html`<option key=${a.code} value=${a.code}>${a.label}</option>`)}</select></label>
      ${v.lastReconciled ? html`<p class="muted">${v.lastReconciled}</p>` : null}
      <label>${v.statementLabel} <select aria-label=${v.statementLabel} value=${v.statementId}
        onChange=${(e) => { const id = e.currentTarget.value; setChoice({ ...choice, statementId: id, noneChosen: !id }); fresh(); }}>
        <option value="">${v.noneLabel}</option>
        ${v.statements.map((s) => html`<option key=${s.id} value=${s.id}>${s.label}</option>`)}</select></label>
      <button type="button" class="link" onClick=${() => { setImportOpen(!importOpen); setImp(NO_IMPORT); }}>${v.importLink}</button>
    </div>
    ${v.import ? html`<${ImportPanel} panel=${v.import} imp=${imp} setImp=${setImp} onImport=${doImport} busy=${busy} />` : null}
    ${v.empty ? html`<div class="note"><strong>${v.empty.heading}</strong> ${v.empty.text}</div>` : null}
    ${v.problem ? html`<p class="error">${v.problem}</p>` : null}
    ${st ? html`
      ${st.signedOff ? html`<div class="note"><strong>${st.signedOff.heading}</strong> ${st.signedOff.text}
        <button type="button" class="link" disabled=${busy}
          onClick=${() => run(() => act('bankRec.reopen', st.id))}>${st.signedOff.reopenLabel}</button></div>` : null}
      <div class="bankrec-buttons">
        <button type="button" disabled=${busy || !st.buttons.find.enabled}
          onClick=${() => run(() => act('bankRec.addMatches', { statementId: st.id, matchedBy: 'auto' }))}>${st.buttons.find.label}</button>
        <button type="button" class="secondary" disabled=${busy || !st.buttons.undo.enabled}
          onClick=${() => run(() => act('bankRec.clearAutoMatches', st.id))}>${st.buttons.undo.label}</button>
        <button type="button" class=${st.buttons.matchTwo.highlighted ? '' : 'secondary'}
          disabled=${busy || !st.buttons.matchTwo.enabled}
          onClick=${() => run(() => act('bankRec.addMatches', { statementId: st.id, matchedBy: 'manual', pairs: [st.pick] }))}>${st.buttons.matchTwo.label}</button>
      </div>
      ${st.pickWarning ? html`<p class="note">${st.pickWarning}</p>` : null}
      <div class="columns bankrec-sides">
        <section><h2>${st.statementTable.heading}</h2>
          ${st.statementTable.rows.length === 0 ? html`<p class="muted">${st.statementTable.empty}</p>` : html`
          <table class="list"><thead><tr>${st.statementTable.columns.map((c) => html`<th>${c}</th>`)}<th></th></tr></thead>
            <tbody>${st.statementTable.rows.map((r) => html`
              <tr key=${r.id} class=${[r.picked ? 'picked' : '', r.matched ? 'done' : ''].join(' ')} aria-selected=${r.picked}
                onClick=${() => r.pickable && pickLine(r.id)}>
                <td>${r.date}</td><td>${r.description}</td><td class="num">${r.amount}</td>
                <td>${r.recordLabel ? html`<button type="button" class="link"
                  onClick=${(e) => { e.stopPropagation(); setBooking({ bookingLine: r.id }); }}>${r.recordLabel}</button>` : r.matched ? '✓' : null}</td></tr>
              ${r.links.map((m) => html`<tr key=${r.id + m.entryId} class="match-link"><td></td><td colspan="2">${m.text}</td>
                <td>${m.unmatchLabel ? html`<button type="button" class="link" disabled=${busy}
                  onClick=${() => run(() => act('bankRec.removeMatch', r.id, m.entryId))}>${m.unmatchLabel}</button>` : null}</td></tr>`)}
              ${st.booking && st.booking.lineId === r.id ? html`<tr key=${r.id + '-booking'}><td colspan="4">
                <${Booking} b=${st.booking} busy=${busy} onChange=${(c) => setBooking({ ...booking, ...c })}
                  onRecord=${() => record(st.booking)} onCancel=${() => setBooking({ bookingLine: '' })} /></td></tr>` : null}`)}
            </tbody></table>`}
        </section>
        <section><h2>${st.bookTable.heading}</h2>
          ${st.bookTable.rows.length === 0 ? html`<p class="muted">${st.bookTable.empty}</p>` : html`
          <table class="list"><thead><tr>${st.bookTable.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
            <tbody>${st.bookTable.rows.map((r) => html`
              <tr key=${r.entryId} class=${[r.picked ? 'picked' : '', r.cleared ? 'done' : ''].join(' ')} aria-selected=${r.picked}
                onClick=${() => r.pickable && pickEntry(r.entryId)}>
                <td>${r.date}</td><td>${r.entry}</td><td class="num">${r.amount}</td></tr>`)}</tbody></table>`}
        </section>
      </div>
      <${Summary} s=${st.summary} />
      ${st.closing ? html`<div class="bankrec-closing">
        <label>${st.closing.label} <input inputmode="decimal" value=${st.closing.value}
          onInput=${(e) => setClosingTyped(e.currentTarget.value)} /></label>
        <button type="button" class="secondary" disabled=${busy}
          onClick=${() => run(() => act('bankRec.setClosingBalance', st.id, st.closing.value))}>${st.closing.updateLabel}</button>
        <p class="muted">${st.closing.hint}</p></div>` : null}
      ${st.signOff ? html`<div class="bankrec-signoff">
        <label>${st.signOff.noteLabel} <input value=${note} placeholder=${st.signOff.placeholder ?? ''}
          onInput=${(e) => setNote(e.currentTarget.value)} /></label>
        ${st.signOff.hint ? html`<p class="muted">${st.signOff.hint}</p>` : null}
        <button type="button" disabled=${busy}
          onClick=${() => run(() => act('bankRec.complete', { statementId: st.id, note }), () => setNote(''))}>${st.signOff.signLabel}</button>
        <button type="button" class="secondary" disabled=${busy}
          onClick=${() => run(() => act('bankRec.deleteStatement', st.id), () => setChoice({ ...choice, statementId: '' }))}>${st.signOff.removeLabel}</button>
      </div>` : null}` : null}`;
}

registerScreen('bankrec', BankRecScreen);

// JournalEntriesScreen: a hand-posted journal typed line by line and checked live by C++, the
// note for statutory figures, posting, and the entries posted by hand with reversing and
// correcting. Every text, total, problem and enabled state is the view's ("journals"); the
// amounts typed are read by C++, which hands back the lines in cents that the action is sent.
// The fields show what is typed, never the view's copy of it: a render before the answer to the
// newest keystroke would put the older text back under the caret.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { Message, runChange } from './run_change.js';

const emptyLine = () => ({ accountCode: '', debit: '', credit: '', memo: '' });
const emptyLines = () => [emptyLine(), emptyLine(), emptyLine(), emptyLine()];

export function JournalEntriesScreen({ screen }) {
  const [date, setDate] = useState('');
  const [memo, setMemo] = useState('');
  const [lines, setLines] = useState(emptyLines);
  const [correcting, setCorrecting] = useState(null);
  const [reason, setReason] = useState('');
  const [shown, setShown] = useState({});
  const [message, setMessage] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const typed = { date, memo, lines, correcting: correcting ? { entryId: correcting, reason } : null };
  const v = useView('screen', { id: 'journals', args: { ...typed, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1><div class="note"><strong>${v.deniedHeading}</strong><p>${v.deniedText}</p></div>`;

  const setLine = (i, patch) => setLines((now) => now.map((l, j) => (j === i ? { ...l, ...patch } : l)));
  const empty = () => {
    setMemo('');
    setLines(emptyLines());
    setCorrecting(null);
    setReason('');
  };
  const post = async () => {
    // What is sent is what C++ reads from exactly what is typed now.
    const fresh = (await view('screen', { id: 'journals', args: typed })).post;
    if (!fresh.mayPost) return;
    await runChange({
      name: fresh.action, args: [fresh.send], doneText: fresh.doneText, failedText: fresh.failedText, setBusy, setMessage,
      after: (res) => {
        if (res?.ok) {
          if (correcting) { setDate(''); empty(); } else { setMemo(''); setLines(emptyLines()); }
        }
        setRev((n) => n + 1);
      },
    });
  };
  const reverse = (e) => runChange({
    name: 'reverseManualJournal', args: e.reverse.send, doneText: e.reverse.doneText, failedText: e.reverse.failedText,
    setBusy, setMessage, after: () => setRev((n) => n + 1),
  });
  const correct = (e) => {
    setDate(e.correct.form.date);
    setMemo(e.correct.form.memo);
    setLines(e.correct.form.lines);
    setCorrecting(e.id);
    setReason('');
    setMessage(null);
    window.scrollTo?.(0, 0);
    document.querySelector('.bo-content, main')?.scrollTo?.(0, 0);
  };
  const p = v.post;
  return html`
    <h1>${v.title}</h1>
    <p class="muted">${v.intro}</p>
    ${v.correcting ? html`<div class="banner warn journal-correcting"><p>${v.correcting.banner}</p>
      <button type="button" class="link" onClick=${() => { setDate(''); empty(); }}>${v.correcting.stopLabel}</button></div>
      <label class="field"><span>${v.correcting.reasonLabel}</span><input value=${reason}
        onInput=${(e) => setReason(e.currentTarget.value)} /></label>` : null}
    <div class="row">
      <label class="field"><span>${v.dateLabel}</span><input type="date" value=${date || v.date}
        onInput=${(e) => setDate(e.currentTarget.value)} /><span class="small muted">${v.dateHint}</span></label>
      <label class="field journal-memo"><span>${v.memoLabel}</span><input placeholder=${v.memoPlaceholder} value=${memo}
        onInput=${(e) => setMemo(e.currentTarget.value)} /><span class="small muted">${v.memoHint}</span></label>
    </div>
    <table class="table journal-lines">
      <thead><tr>${v.columns.map((c, i) => html`<th key=${c} class=${i === 1 || i === 2 ? 'num' : ''}>${c}</th>`)}</tr></thead>
      <tbody>
        ${lines.map((l, i) => html`<tr key=${i}>
          <td><select aria-label=${`${v.columns[0]} ${i + 1}`} value=${l.accountCode} onChange=${(e) => setLine(i, { accountCode: e.currentTarget.value })}>
            <option value="">${v.accountPlaceholder}</option>
            ${v.accounts.map((a) => html`<option key=${a.value} value=${a.value}>${a.label}</option>`)}</select></td>
          <td class="num"><input aria-label=${`${v.columns[1]} ${i + 1}`} inputmode="decimal" placeholder=${v.amountPlaceholder} value=${l.debit}
            onInput=${(e) => setLine(i, { debit: e.currentTarget.value, credit: '' })} /></td>
          <td class="num"><input aria-label=${`${v.columns[2]} ${i + 1}`} inputmode="decimal" placeholder=${v.amountPlaceholder} value=${l.credit}
            onInput=${(e) => setLine(i, { credit: e.currentTarget.value, debit: '' })} /></td>
          <td><input aria-label=${`${v.columns[3]} ${i + 1}`} value=${l.memo} onInput=${(e) => setLine(i, { memo: e.currentTarget.value })} /></td>
        </tr>`)}
        <tr class="total journal-totals"><td>${v.totalsLabel}</td><td class="num">${v.totals.debit}</td>
          <td class="num">${v.totals.credit}</td><td>${v.totals.balance}</td></tr>
      </tbody>
    </table>
    <button type="button" class="secondary" onClick=${() => setLines([...lines, emptyLine()])}>${v.addLineLabel}</button>
    ${v.statutory ? html`<div class="note journal-statutory"><strong>${v.statutory.heading}</strong>
      <ul>${v.statutory.items.map((t) => html`<li key=${t}>${t}</li>`)}</ul><p>${v.statutory.text}</p></div>` : null}
    ${p.signOff ? html`<p class="note journal-signoff">${p.signOff}</p>` : null}
    <div class="row journal-post">
      <button type="button" disabled=${busy || !p.mayPost} onClick=${post}>${p.label}</button>
      ${v.problem ? html`<span class="error journal-problem">${v.problem}</span>` : null}
    </div>
    <${Message} message=${message} />
    <h2>${v.listHeading}</h2>
    ${v.entries.length === 0 ? html`<p class="muted">${v.none}</p>` : html`<table class="table journal-list">
      <thead><tr>${v.listColumns.map((c, i) => html`<th key=${i} class=${i === 3 ? 'num' : ''}>${c}</th>`)}</tr></thead>
      <tbody>${v.entries.map((e) => html`<tr key=${e.id} class="journal-entry" data-entry=${e.id}>
        <td>${e.date}</td>
        <td>${e.memo}${e.flag ? html`<div class="small muted">${e.flag}</div>` : null}
          ${shown[e.id] ? html`<table class="table journal-entry-lines"><tbody>${e.lines.map((l, i) => html`<tr key=${i}>
            <td>${l.account}</td><td class="num">${l.debit}</td><td class="num">${l.credit}</td></tr>`)}</tbody></table>` : null}</td>
        <td>${e.postedBy}</td>
        <td class="num">${e.amount}</td>
        <td>
          <button type="button" class="secondary" onClick=${() => setShown({ ...shown, [e.id]: !shown[e.id] })}>${shown[e.id] ? e.hideLinesLabel : e.showLinesLabel}</button>
          ${e.reverse ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => reverse(e)}>${e.reverse.label}</button>` : null}
          ${e.correct ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => correct(e)}>${e.correct.label}</button>` : null}
        </td></tr>`)}</tbody></table>`}
    <p class="muted small">${v.foot}</p>`;
}

registerScreen('journals', JournalEntriesScreen);

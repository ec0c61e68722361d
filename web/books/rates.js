// ExchangeRatesScreen and RevaluationScreen: recording the day's rate, the rates recorded, and
// the preview and posting of a revaluation. Every text, figure and enabled state is the view's
// ("rates", "revaluation"); the rate typed is sent as typed and read by C++.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { Message, runChange } from './run_change.js';

export function ExchangeRatesScreen({ screen }) {
  const [date, setDate] = useState('');
  const [rate, setRate] = useState('');
  const [message, setMessage] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'rates', args: { date, rate, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const save = () => runChange({
    name: 'saveFxRate', args: v.send, doneText: v.savedText, failedText: '', setBusy, setMessage,
    after: (res) => { if (res?.ok) setRate(''); setRev((n) => n + 1); },
  });
  return html`
    <h1>${v.title}</h1>
    <p class="muted">${v.hint}</p>
    <div class="row rates-form">
      <label class="field"><span>${v.dateLabel}</span><input type="date" value=${date || v.date}
        onInput=${(e) => setDate(e.currentTarget.value)} /></label>
      <label class="field"><span>${v.rateLabel}</span><input inputmode="decimal" step="0.0001" placeholder=${v.ratePlaceholder}
        value=${rate} onInput=${(e) => setRate(e.currentTarget.value)} /></label>
    </div>
    <button type="button" disabled=${busy || !v.maySave} onClick=${save}>${v.saveLabel}</button>
    <${Message} message=${message} />
    ${v.rows.length === 0 ? html`<p class="muted">${v.none}</p>` : html`<table class="table rates-table">
      <thead><tr>${v.columns.map((c) => html`<th key=${c}>${c}</th>`)}</tr></thead>
      <tbody>${v.rows.map((r) => html`<tr key=${r.id}><td>${r.effectiveFrom}</td><td>${r.pair}</td><td class="num">${r.rate}</td>
        <td>${r.fraction}</td><td><span class=${`pill ${r.status.tone}`} title=${r.status.tooltip ?? undefined}>${r.status.text}</span></td></tr>`)}</tbody>
    </table>`}`;
}

export function RevaluationScreen({ screen }) {
  const [asAt, setAsAt] = useState('');
  const [message, setMessage] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'revaluation', args: { asAt, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const post = (confirmSignedOff = false) => runChange({
    name: 'postRevaluation', args: confirmSignedOff === true ? [...v.post.send, { confirmSignedOff: true }] : v.post.send, doneText: v.post.doneText, failedText: v.post.failedText, setBusy,
    setMessage, after: () => setRev((n) => n + 1),
  });
  const note = (n) => n ? html`<div class=${`note revaluation-note ${n.tone}`}><strong>${n.heading}</strong><p>${n.text}</p>
    ${n.more ? html`<p>${n.more}</p>` : null}</div>` : null;
  return html`
    <h1>${v.title}</h1>
    <p class="muted">${v.intro}</p>
    <div class="row">
      <label class="field"><span>${v.currencyLabel}</span><select value=${v.currency}>
        ${v.currencies.map((c) => html`<option key=${c} value=${c}>${c}</option>`)}</select>
        <span class="small muted">${v.currencyHint}</span></label>
      <label class="field"><span>${v.asAtLabel}</span><input type="date" value=${asAt || v.asAt}
        onInput=${(e) => { setAsAt(e.currentTarget.value); setMessage(null); }} />
        <span class="small muted">${v.asAtHint}</span></label>
    </div>
    ${v.posted ? note(v.posted) : null}
    ${v.table ? html`<table class="table revaluation-table">
      <thead><tr>${v.table.columns.map((c, i) => html`<th key=${c} class=${i ? 'num' : ''}>${c}</th>`)}</tr></thead>
      <tbody>${v.table.rows.map((r) => html`<tr key=${r.account}><td>${r.account}</td><td class="num">${r.held}</td>
        <td class="num">${r.carried}</td><td class="num">${r.worth}</td><td class="num">${r.difference}</td></tr>`)}
        <tr class="total"><td colspan="4">${v.table.totalLabel}</td><td class="num">${v.table.total}</td></tr></tbody>
    </table>` : null}
    ${note(v.note)}
    ${v.post ? html`<button type="button" disabled=${busy} onClick=${post}>${v.post.label}</button>` : null}
    <${Message} message=${message} />
    ${v.post?.confirmSignedOffLabel && message?.tone === 'bad' && message.text.endsWith(v.post.signOffRefusalEnding)
      ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => post(true)}>${v.post.confirmSignedOffLabel}</button>` : null}`;
}

registerScreen('rates', ExchangeRatesScreen);
registerScreen('revaluation', RevaluationScreen);

// OpeningBalancesScreen: the six asset and two liability figures, their totals, what is left
// for Owner's Capital, and posting them as one journal. Every text, total, warning and enabled
// state is the view's ("opening"); the figures typed are read by C++, which hands back the
// journal that is posted.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';

export function OpeningBalancesScreen({ screen }) {
  const [date, setDate] = useState('');
  const [figures, setFigures] = useState({});
  const [done, setDone] = useState('');
  const [failed, setFailed] = useState('');
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'opening', args: { date, figures, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const post = async () => {
    setBusy(true);
    setDone('');
    setFailed('');
    try {
      const fresh = await view('screen', { id: 'opening', args: { date, figures } });
      if (!fresh.mayPost || !fresh.draft) return;
      await act('accounting.post', fresh.draft);
      setDone(fresh.doneText);
      setFigures({});
    } catch (e) {
      // A refused post leaves the figures as typed, and says why.
      setFailed(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const table = (t) => html`<section class="opening-table"><h2>${t.heading}</h2><table class="table">
    <thead><tr><th></th><th class="num">${v.amountLabel}</th></tr></thead>
    <tbody>${t.rows.map((r) => html`<tr key=${r.code}><td>${r.label}</td>
      <td class="num"><input aria-label=${r.label} inputmode="decimal" placeholder=${v.amountPlaceholder}
        value=${figures[r.code] ?? ''} onInput=${(e) => { setDone(''); setFigures({ ...figures, [r.code]: e.currentTarget.value }); }} />
        ${r.problem ? html`<div class="error small">${r.problem}</div>` : null}</td></tr>`)}
      <tr class="total"><td><strong>${t.totalLabel}</strong></td><td class="num"><strong>${t.total}</strong></td></tr></tbody>
  </table></section>`;
  return html`
    <h1>${v.title}</h1>
    <p class="muted">${v.hint}</p>
    ${v.warning ? html`<div class="banner warn opening-warning"><p>${v.warning}</p></div>` : null}
    <label class="field opening-date"><span>${v.dateLabel}</span><input type="date" value=${date || v.date}
      onInput=${(e) => setDate(e.currentTarget.value)} /></label>
    <div class="row opening-tables">${table(v.assets)}${table(v.liabilities)}</div>
    <dl class="opening-readout">${v.readout.map((r) => html`<div key=${r.label}><dt>${r.label}</dt><dd>${r.value}</dd></div>`)}</dl>
    <button type="button" disabled=${busy || !v.mayPost} onClick=${post}>${v.postLabel}</button>
    ${done ? html`<p class="books-done" role="status">${done}</p>` : null}
    ${failed ? html`<p class="error" role="alert">${failed}</p>` : null}`;
}

registerScreen('opening', OpeningBalancesScreen);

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
  const [lists, setLists] = useState({});
  const [done, setDone] = useState('');
  const [failed, setFailed] = useState('');
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'opening', args: { date, figures, lists, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const post = async (confirmSignedOff = false) => {
    setBusy(true);
    setDone('');
    setFailed('');
    try {
      const fresh = await view('screen', { id: 'opening', args: { date, figures, lists } });
      if (!fresh.mayPost || !fresh.draft) return;
      const draft = confirmSignedOff === true ? { ...fresh.draft, confirmSignedOff: true } : fresh.draft;
      await (fresh.parties ? act('accounting.post', draft, fresh.parties) : act('accounting.post', draft));
      setDone(fresh.doneText);
      setFigures({});
      setLists({});
    } catch (e) {
      // A refused post leaves the figures as typed, and says why.
      setFailed(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  // The open amounts per customer or supplier under a figure; every check is the view's.
  const setRows = (code, rows) => { setDone(''); setLists({ ...lists, [code]: rows }); };
  const partyList = (code, l) => {
    const rows = lists[code] ?? [];
    const change = (i, key, value) => setRows(code, rows.map((x, j) => (j === i ? { ...x, [key]: value } : x)));
    const add = html`<button type="button" class="secondary small" onClick=${() => setRows(code, [...rows, { partyId: '', amount: '' }])}>
      ${rows.length ? l.addLabel : l.openLabel}</button>`;
    return html`<tr class="opening-parties"><td colspan="2">
      ${rows.length ? html`<p class="muted small">${l.hint}</p>
      <table class="table"><thead><tr><th>${l.partyLabel}</th><th class="num">${l.amountLabel}</th><th></th></tr></thead>
      <tbody>${l.rows.map((x, i) => html`<tr key=${i}>
        <td><select aria-label=${`${l.partyLabel} ${i + 1}`} value=${rows[i]?.partyId ?? ''} onChange=${(e) => change(i, 'partyId', e.currentTarget.value)}>
          ${l.options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select></td>
        <td class="num"><input aria-label=${`${l.amountLabel} ${i + 1}`} inputmode="decimal" placeholder=${v.amountPlaceholder}
          value=${rows[i]?.amount ?? ''} onInput=${(e) => change(i, 'amount', e.currentTarget.value)} />
          ${x.problem ? html`<div class="error small">${x.problem}</div>` : null}</td>
        <td><button type="button" class="secondary small" onClick=${() => setRows(code, rows.filter((_, j) => j !== i))}>${l.removeLabel}</button></td>
      </tr>`)}
      <tr class="total"><td></td><td class="num">${l.total}</td><td></td></tr></tbody></table>
      ${l.problem ? html`<p class="error small" role="alert">${l.problem}</p>` : null}` : null}
      ${add}</td></tr>`;
  };
  const table = (t) => html`<section class="opening-table"><h2>${t.heading}</h2><table class="table">
    <thead><tr><th></th><th class="num">${v.amountLabel}</th></tr></thead>
    <tbody>${t.rows.map((r) => html`<tr key=${r.code}><td>${r.label}</td>
      <td class="num"><input aria-label=${r.label} inputmode="decimal" placeholder=${v.amountPlaceholder}
        value=${figures[r.code] ?? ''} onInput=${(e) => { setDone(''); setFigures({ ...figures, [r.code]: e.currentTarget.value }); }} />
        ${r.problem ? html`<div class="error small">${r.problem}</div>` : null}</td></tr>
      ${r.list ? partyList(r.code, r.list) : null}`)}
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
    ${failed ? html`<p class="error" role="alert">${failed}</p>` : null}
    ${failed && v.confirmSignedOffLabel && failed.endsWith(v.signOffRefusalEnding)
      ? html`<button type="button" class="secondary" disabled=${busy || !v.mayPost} onClick=${() => post(true)}>${v.confirmSignedOffLabel}</button>` : null}`;
}

registerScreen('opening', OpeningBalancesScreen);

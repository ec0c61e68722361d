// DataHealthScreen: the seven checks with what each found, and their corrections. Every text,
// state, row and button comes from the view ("health"); a correction is the applyDataFix
// action, whose message is shown before the checks are run again.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { registerScreen } from './screens.js';

export function DataHealthScreen({ screen }) {
  const [rev, setRev] = useState(0);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState('');
  const [failed, setFailed] = useState('');
  const [chosen, setChosen] = useState({});
  const texts = useView('screen', { id: 'health', args: { textsOnly: true } });
  const v = useView('screen', { id: 'health', args: { rev } });
  const t = v ?? texts;
  if (!t) return html`<h1>${screen.heading}</h1>`;

  const fix = (request) => async () => {
    setDone('');
    setFailed('');
    setBusy(true);
    try {
      const res = await act('applyDataFix', request);
      if (res && res.ok) setDone(res.message);
      else setFailed(res?.error || t.nothingChanged);
    } catch (e) {
      setFailed(e.message || t.nothingChanged);
    } finally {
      setBusy(false);
      setChosen({});
      setRev((n) => n + 1);
    }
  };

  return html`
    <h1>${t.heading}</h1>
    <p>${t.intro}</p>
    <button type="button" disabled=${busy || !v} onClick=${() => { setDone(''); setFailed(''); setRev((n) => n + 1); }}>${t.checkAgain}</button>
    ${failed ? html`<p role="alert" class="error">${failed}</p>` : null}
    ${done ? html`<p role="status" class="good">${done}</p>` : null}
    ${!v ? html`<p role="status">${t.checking}</p>` : html`
      <p class="health-summary">${v.summary}</p>
      <p class="muted">${v.ledgers}</p>
      ${v.checks.map((c) => html`
        <section class="health-check" data-check=${c.id}>
          <h2>${c.title}</h2>
          <p><strong>${c.stateText}</strong></p>
          <p class="muted">${c.why}</p>
          ${c.rows.length ? html`
            <table>
              <tbody>
                ${c.rows.map((r) => html`
                  <tr class=${r.blocked ? 'muted' : ''} data-item=${r.id}>
                    <td>${r.label}</td>
                    <td>${r.detail}${r.blockedBy ? html`<br /><small>${r.blockedBy}</small>` : null}</td>
                    ${c.perSale ? html`
                      <td>
                        <select aria-label=${t.chooseCustomer} value=${chosen[r.id] ?? ''}
                                onChange=${(e) => setChosen({ ...chosen, [r.id]: e.currentTarget.value })}>
                          <option value="">${t.chooseCustomer}</option>
                          ${v.customers.map((p) => html`<option value=${p.id}>${p.name}</option>`)}
                        </select>
                        <button type="button" disabled=${busy || !chosen[r.id]}
                                onClick=${fix({ check: c.id, saleId: r.id, customerId: chosen[r.id] })}>${t.putOnAccount}</button>
                      </td>` : null}
                  </tr>`)}
              </tbody>
            </table>` : null}
          ${c.more ? html`<p class="muted">${c.more}</p>` : null}
          ${c.guidance ? html`<p>${c.guidance}</p>` : null}
          ${c.fixButton ? html`<button type="button" disabled=${busy} onClick=${fix({ check: c.id })}>${c.fixButton}</button>` : null}
          ${c.confirmSignedOffButton ? html`<button type="button" disabled=${busy} onClick=${fix({ check: c.id, confirmSignedOff: true })}>${c.confirmSignedOffButton}</button>` : null}
        </section>`)}`}`;
}

registerScreen('health', DataHealthScreen);

// ExpiryAlertsScreen: expired batches and those expiring within the chosen window, with their
// value at cost. C++ ("expiry") works out the lists, days, values and every text.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';

function ExpiryTable({ part, columns }) {
  if (part.rows.length === 0) return html`<p class="muted">${part.empty}</p>`;
  return html`
    <table class="expiry-table">
      <thead><tr>
        <th>${columns[0]}</th><th>${columns[1]}</th><th>${columns[2]}</th><th>${part.daysHeading}</th>
        <th class="num">${columns[4]}</th><th class="num">${columns[5]}</th>
      </tr></thead>
      <tbody>${part.rows.map((r) => html`
        <tr key=${r.layerId}>
          <td>${r.product}</td><td>${r.batch}</td><td>${r.expiry}</td>
          <td><span class=${r.flagged ? 'pill bad' : ''}>${r.days}</span></td>
          <td class="num">${r.qty}</td><td class="num">${r.costValue}</td>
        </tr>`)}
      </tbody>
    </table>`;
}

export function ExpiryAlertsScreen({ screen }) {
  const [window, setWindow] = useState(90);
  const v = useView('screen', { id: 'expiry', args: { window } });
  if (!v || !v.allowed) return html`<h1>${screen.heading}</h1>`;
  return html`
    <h1>${v.title}</h1>
    <div class="chips" role="group">
      ${v.windows.map((w) => html`
        <button type="button" key=${w.days} class=${w.chosen ? 'chip active' : 'chip'} aria-pressed=${w.chosen}
                onClick=${() => setWindow(w.days)}>${w.label}</button>`)}
    </div>
    <dl class="figures">${v.figures.map((f) => html`<div key=${f.label}><dt>${f.label}</dt><dd>${f.value}</dd></div>`)}</dl>
    ${v.expiredNote ? html`<p class="notice warn" role="status">${v.expiredNote}</p>` : null}
    <h2>${v.expired.heading}</h2>
    <${ExpiryTable} part=${v.expired} columns=${v.columns} />
    <h2>${v.expiring.heading}</h2>
    <${ExpiryTable} part=${v.expiring} columns=${v.columns} />
    ${v.undated ? html`<p class="muted">${v.undated.before} <b>${v.undated.bold}</b> ${v.undated.after}
      ${v.undated.notFefo ? html` ${v.undated.notFefo}` : null}</p>` : null}`;
}

registerScreen('expiry', ExpiryAlertsScreen);

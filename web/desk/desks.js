// DesksScreen (counter): answering desks on or off, the counter's address and fingerprint, a
// pairing code on show, and the paired desks. Every text comes from C++ (`deskServiceView`'s
// `screen`); the page lays it out and sends the actions.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act } from '../store.js';
import { registerScreen } from '../shell/screens.js';

const message = (e) => (e && e.message) || String(e);

export function DesksScreen({ screen }) {
  const [view, setView] = useState(null);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState('');

  const load = () => act('deskServiceView').then(setView, (e) => setFailed(message(e)));
  useEffect(() => { load(); }, []);
  // While a code is on show the view is read again every 3 seconds; the code goes as soon as
  // the counter says pairing has closed (used, run out, or cancelled after wrong tries).
  useEffect(() => {
    if (!code) return undefined;
    const timer = setInterval(() => {
      act('deskServiceView').then((v) => {
        setView(v);
        if (!v.pairingOpen) setCode('');
      }, () => {});
    }, 3000);
    return () => clearInterval(timer);
  }, [code]);

  const run = async (fn) => {
    setFailed('');
    setBusy(true);
    try {
      await fn();
    } catch (e) {
      setFailed(message(e));
    } finally {
      setBusy(false);
    }
  };

  const s = view?.screen;
  if (!s) {
    return html`<h1>${screen.heading}</h1>${failed ? html`<p role="alert" class="error">${failed}</p>` : null}`;
  }
  const error = failed ? html`<p role="alert" class="error">${failed}</p>` : null;
  if (!s.available) return html`<h1>${s.heading}</h1><p>${s.intro}</p>${error}<p class="warning">${s.unavailable}</p>`;

  const a = s.answering;
  const turn = () => run(async () => {
    setView(await act('setDeskServiceOn', a.turnTo));
    setCode('');
  });
  const showCode = () => run(async () => setCode(await act('beginDeskPairing')));
  const cancel = () => run(async () => {
    await act('cancelDeskPairing');
    setCode('');
  });
  const remove = (row) => {
    if (!window.confirm(row.confirm)) return;
    run(async () => {
      await act('removeDesk', row.id);
      setView(await act('deskServiceView'));
    });
  };

  return html`
    <h1>${s.heading}</h1>
    <p>${s.intro}</p>
    ${error}
    <section class="desk-answering">
      <p><strong>${a.label}</strong> <span class="desk-state">${a.value}</span>
        <button type="button" disabled=${busy} onClick=${turn}>${a.button}</button></p>
      <p class="muted">${a.note}</p>
      ${a.awakeProblem ? html`<p class="warning">${a.awakeProblem}</p>` : null}
    </section>
    ${s.address ? html`<section>
      <p><strong>${s.address.label}</strong> <span class="desk-address">${s.address.value}</span></p>
      <p class="muted">${s.address.hint}</p></section>` : null}
    ${s.fingerprint ? html`<section>
      <p><strong>${s.fingerprint.label}</strong> <code class="desk-fingerprint">${s.fingerprint.value}</code></p>
      <p class="muted">${s.fingerprint.hint}</p></section>` : null}
    ${s.pairing ? html`<section>
      <p><strong>${s.pairing.label}</strong></p>
      ${code ? html`
        <p class="pairing-code">${code}</p>
        <p>${s.pairing.hint}</p>
        <button type="button" class="secondary" disabled=${busy} onClick=${cancel}>${s.pairing.cancel}</button>`
      : html`<button type="button" disabled=${busy} onClick=${showCode}>${s.pairing.button}</button>`}
    </section>` : null}
    <section>
      ${s.desks.rows.length === 0 ? html`<p>${s.desks.empty}</p>` : html`
        <table class="desks">
          <thead><tr>${s.desks.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
          <tbody>${s.desks.rows.map((row) => html`<tr>
            <td>${row.name}</td><td>${row.paired}</td><td>${row.lastSeen}</td>
            <td><button type="button" class="secondary" disabled=${busy} onClick=${() => remove(row)}>${row.remove}</button></td>
          </tr>`)}</tbody>
        </table>`}
    </section>`;
}

registerScreen('desks', DesksScreen);

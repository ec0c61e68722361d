// The till's place in the root until the till itself is drawn here: who is selling, the way to
// the back office for a person who may manage, and "Lock".
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot } from '../store.js';
import { BackOffice } from './back_office.js';
import { screenModule } from './screens.js';

export function TillFrame({ till }) {
  const [backOffice, setBackOffice] = useState(false);
  // A screen the till's bar opens by name (the tables grid) takes the till's place until it goes back.
  const [over, setOver] = useState(null);
  const Till = screenModule('till');
  const Over = over ? screenModule(over) : null;
  if (backOffice) return html`<${BackOffice} onClose=${() => setBackOffice(false)} />`;
  if (Over) return html`<${Over} onBack=${() => setOver(null)} />`;
  if (Till) return html`<${Till} till=${till} openBackOffice=${() => setBackOffice(true)} openScreen=${setOver} />`;
  const lock = async () => {
    await act('logout');
    await refreshRoot();
  };
  return html`
    <main class="till" data-screen="till">
      <header class="till-bar">
        <span class="badge small">${till.initials}</span>
        <span><strong>${till.name}</strong> <span class="muted">${till.where}</span></span>
        <span class="spacer"></span>
        ${till.mayOpenBackOffice ? html`<button type="button" class="secondary" onClick=${() => setBackOffice(true)}>Back office</button>` : null}
        <button type="button" class="secondary" onClick=${lock}>Lock</button>
      </header>
    </main>`;
}

// The centred card of the role choice, pairing and problem screens. `version` is the text shown
// at its foot ("Version 2.3.0").
import { html } from '../html.js';

export function DeskCard({ title, version, children }) {
  return html`
    <main class="desk-card">
      <img class="logo" src="/favicon.svg" alt="Kestro POS" width="48" height="48" />
      <h1>${title}</h1>
      ${children}
      ${version ? html`<p class="version">${version}</p>` : null}
    </main>`;
}

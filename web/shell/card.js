// The centred card of the start-up, set-up and open-shift screens.
import { html } from '../html.js';

export function CentredCard({ className = '', children, label }) {
  return html`<main class=${'centred ' + className}><section class="card" aria-label=${label}>${children}</section></main>`;
}

export function Logo({ white = false }) {
  return html`<img class="logo" src=${white ? '/logo-white.svg' : '/favicon.svg'} alt="Kestro POS" width="48" height="48" />`;
}

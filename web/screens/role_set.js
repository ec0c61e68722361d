// Shown once the machine has its role, until the screens that follow it are built.
import { html } from '../html.js';
import { DeskCard } from './desk_card.js';

export function RoleSetScreen({ role, version }) {
  const title = role === 'desk' ? 'This machine is a desk.' : 'This machine is the counter.';
  return html`<${DeskCard} title=${title} version=${version} />`;
}

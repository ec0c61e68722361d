// The pages' icons, drawn as small line pictures so that no font has to carry them.
import { html } from '../html.js';

const PATHS = {
  selling: 'M3 4h2l2 10h10l2-7H7 M9 19a1 1 0 1 0 0.01 0 M16 19a1 1 0 1 0 0.01 0',
  contracting: 'M3 20h18 M5 20V10l7-5 7 5v10 M10 20v-5h4v5',
  kitchen: 'M5 10h14v3a7 7 0 0 1-14 0z M8 7V4 M12 7V3 M16 7V4',
  stock: 'M3 8l9-4 9 4-9 4z M3 8v8l9 4 9-4V8 M12 12v8',
  money: 'M3 7h18v10H3z M12 12a2 2 0 1 0 0.01 0 M6 10v4 M18 10v4',
  reports: 'M4 20V4 M4 20h16 M8 16v-5 M12 16V8 M16 16v-3',
  zimra: 'M6 3h12v18l-3-2-3 2-3-2-3 2z M9 8h6 M9 12h6',
  settings: 'M12 9a3 3 0 1 0 0.01 0 M12 2v3 M12 19v3 M2 12h3 M19 12h3 M5 5l2 2 M17 17l2 2 M5 19l2-2 M17 7l2-2',
  bell: 'M6 16V11a6 6 0 0 1 12 0v5l2 2H4z M10 20a2 2 0 0 0 4 0',
  menu: 'M4 6h16 M4 12h16 M4 18h16',
  close: 'M6 6l12 12 M18 6L6 18',
};

export function Icon({ name, size = 18 }) {
  const d = PATHS[name];
  if (!d) return null;
  return html`<svg class="icon-svg" width=${size} height=${size} viewBox="0 0 24 24" fill="none" stroke="currentColor"
      stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d=${d} /></svg>`;
}

// A plain table: `columns` [{key, label, numeric}] and `rows` (objects keyed alike, with an `id`).
// The texts in the cells are the view's, shown as they come.
import { html } from '../html.js';

export function Table({ caption, columns, rows, empty }) {
  if (!rows?.length && empty) return html`<p class="muted">${empty}</p>`;
  return html`
    <table class="table">
      ${caption ? html`<caption>${caption}</caption>` : null}
      <thead><tr>${columns.map((c) => html`<th scope="col" class=${c.numeric ? 'num' : ''}>${c.label}</th>`)}</tr></thead>
      <tbody>
        ${rows.map((r) => html`<tr key=${r.id}>${columns.map((c) => html`<td class=${c.numeric ? 'num' : ''}>${r[c.key]}</td>`)}</tr>`)}
      </tbody>
    </table>`;
}

// KioskScreen: the view ("kiosk") asks the host for the kiosk state each time the screen opens
// and says where locking the till down is done instead. Nothing here switches anything.
import { html } from '../html.js';
import { useView } from '../store.js';
import { registerScreen } from './screens.js';

export function KioskScreen({ screen }) {
  const v = useView('screen', { id: 'kiosk', args: {} });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  return html`
    <h1>${v.title}</h1>
    <p>${v.intro}</p>
    ${v.note ? html`<aside class="note" aria-label=${v.note.heading}><h2>${v.note.heading}</h2><p>${v.note.text}</p></aside>` : null}`;
}

registerScreen('kiosk', KioskScreen);

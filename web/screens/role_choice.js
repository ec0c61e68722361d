// RoleChoiceScreen: asked once, on a machine that has no role yet.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act } from '../store.js';
import { DeskCard } from './desk_card.js';

export function RoleChoiceScreen({ version, onChosen }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const choose = async (role) => {
    setBusy(true);
    setError('');
    try {
      await act('chooseInstallRole', role);
      onChosen();
    } catch (e) {
      setError(e.message);
      setBusy(false);
    }
  };

  return html`
    <${DeskCard} title="Is this machine the counter or a desk?" version=${version}>
      <p>This is asked once. It cannot be changed afterwards.</p>
      <div class="choices">
        <button type="button" data-role="counter" disabled=${busy} onClick=${() => choose('counter')}>
          <strong>The counter</strong>
          <span>Where the shop sells. It holds the business's books and the fiscal device, and a new business is set up here.</span>
        </button>
        <button type="button" data-role="desk" disabled=${busy} onClick=${() => choose('desk')}>
          <strong>A desk</strong>
          <span>A back office machine in the same building. It works in the counter's management area over the shop's network, keeps no books of its own, and never sells.</span>
        </button>
      </div>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    <//>`;
}

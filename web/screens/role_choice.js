// RoleChoiceScreen: asked once, on a machine that has no role yet. Choosing a desk is asked
// again, in the words the view gives, since the program cannot undo it.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act } from '../store.js';
import { DeskCard } from './desk_card.js';

export function RoleChoiceScreen({ version, choice, onChosen }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [confirming, setConfirming] = useState(false);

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

  const confirm = choice?.deskConfirm;
  if (confirming && confirm) {
    return html`
      <${DeskCard} title=${confirm.title} version=${version}>
        <p>${confirm.text}</p>
        <div class="actions">
          <button type="button" class="secondary" disabled=${busy} onClick=${() => { setConfirming(false); setError(''); }}>${confirm.back}</button>
          <button type="button" class="primary" disabled=${busy} onClick=${() => choose('desk')}>${confirm.confirm}</button>
        </div>
        ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      <//>`;
  }

  return html`
    <${DeskCard} title="Is this machine the counter or a desk?" version=${version}>
      <p>This is asked once. It cannot be changed afterwards.</p>
      <div class="choices">
        <button type="button" data-role="counter" disabled=${busy} onClick=${() => choose('counter')}>
          <strong>The counter</strong>
          <span>Where the shop sells. It holds the business's books and the fiscal device, and a new business is set up here.</span>
        </button>
        <button type="button" data-role="desk" disabled=${busy} onClick=${() => (confirm ? setConfirming(true) : choose('desk'))}>
          <strong>A desk</strong>
          <span>A back office machine in the same building. It works in the counter's management area over the shop's network, keeps no books of its own, and never sells.</span>
        </button>
      </div>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    <//>`;
}

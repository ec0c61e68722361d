// The root: asks the host for the install state and shows the screen it calls for.
import { render } from 'preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { html } from './html.js';
import { invoke } from './bridge.js';
import { DeskCard } from './screens/desk_card.js';
import { RoleChoiceScreen } from './screens/role_choice.js';
import { RoleSetScreen } from './screens/role_set.js';

function Root() {
  const [view, setView] = useState(null);
  const [error, setError] = useState('');

  const load = useCallback(async () => {
    try {
      const [install, version] = await Promise.all([invoke('install_state'), invoke('app_version')]);
      setView({ install, version });
    } catch (e) {
      setError(e.message);
    }
  }, []);

  useEffect(() => { load(); }, [load]);

  if (error) return html`<${DeskCard} title="Kestro POS"><p class="error" role="alert">${error}</p><//>`;
  if (!view) return null;
  if (view.install.role === null) {
    return html`<${RoleChoiceScreen} version=${view.version} onChosen=${load} />`;
  }
  return html`<${RoleSetScreen} role=${view.install.role} version=${view.version} />`;
}

render(html`<${Root} />`, document.getElementById('root'));

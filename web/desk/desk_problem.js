// The desk's problem screen and its pairing screen. Every text, the counters' fingerprints in
// fours, the lone counter chosen and whether "Pair" may be pressed come from C++
// (`view.deskProblem`, `view.deskPairing`); the page lays them out and sends the actions.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, useView, view } from '../store.js';
import { DeskCard } from '../screens/desk_card.js';
import { registerScreen } from '../shell/screens.js';

const message = (e) => (e && e.message) || String(e);

function PairingScreen() {
  const [found, setFound] = useState(null);
  const [failed, setFailed] = useState('');
  const [address, setAddress] = useState('');
  const [code, setCode] = useState('');
  const [name, setName] = useState('Back office');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const look = () => {
    setFound(null);
    setFailed('');
    act('lookForCounters').then((list) => setFound(list || []), (e) => { setFailed(message(e)); setFound([]); });
  };
  useEffect(look, []);
  const v = useView('deskPairing', { found, failed, address, code, name });
  // A lone counter found is chosen as the address, unless one was typed already.
  useEffect(() => { if (v?.chosen && !address.trim()) setAddress(v.chosen); }, [v?.chosen]);
  if (!v) return null;

  const pair = async (e) => {
    e.preventDefault();
    setBusy(true);
    setError('');
    try {
      await act('pairDesk', address, code, v.trimmedName);
      refreshRoot();
    } catch (err) {
      setError(message(err));
      setBusy(false);
    }
  };
  return html`
    <${DeskCard} title=${v.title} version=${v.version}>
      <p>${v.intro}</p>
      <form class="desk-pairing" onSubmit=${pair}>
        <fieldset>
          <legend>${v.counterLabel}</legend>
          ${v.looking ? html`<p class="muted">${v.lookingText}</p>` : null}
          ${v.counters.map((c) => html`<label class="counter-choice">
            <input type="radio" name="counter" value=${c.address} checked=${address === c.address}
                   onChange=${() => setAddress(c.address)} />
            <span>${c.address}</span><code class="fingerprint">${c.fingerprint}</code></label>`)}
          ${v.noneFound ? html`<p class="muted">${v.noneFound}</p>` : null}
          ${v.failed ? html`<p class="error">${v.failed}</p>` : null}
          <input type="text" aria-label=${v.counterLabel} name="address" placeholder=${v.addressPlaceholder} value=${address}
                 onInput=${(e) => setAddress(e.target.value)} />
          <button type="button" class="secondary" disabled=${v.looking || busy} onClick=${look}>${v.lookAgain}</button>
        </fieldset>
        <label>${v.codeLabel}
          <input type="text" name="code" class="mono" autocomplete="off" autocapitalize="characters" spellcheck="false"
                 placeholder=${v.codePlaceholder} value=${code} onInput=${(e) => setCode(e.target.value.toUpperCase())} /></label>
        <label>${v.nameLabel}
          <input type="text" name="deskName" maxlength=${v.nameLimit} value=${name} onInput=${(e) => setName(e.target.value)} /></label>
        <p class="muted">${v.nameHint}</p>
        <button type="submit" class="primary" disabled=${busy || !v.canPair}>${busy ? v.pairing : v.pair}</button>
        ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      </form>
    <//>`;
}

function ProblemScreen({ v }) {
  const [busy, setBusy] = useState('');
  const [error, setError] = useState('');
  const press = async (b) => {
    if (b.confirm && !window.confirm(b.confirm)) return;
    setBusy(b.action);
    setError('');
    try {
      await act(b.action);
      refreshRoot();
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy('');
    }
  };
  return html`
    <${DeskCard} title=${v.title} version=${v.version}>
      <p class="desk-problem">${v.message}</p>
      <div class="actions">${v.buttons.map((b) => html`
        <button type="button" class=${b.action === 'reconnectDesk' ? 'primary' : 'secondary'} disabled=${!!busy}
                onClick=${() => press(b)}>${busy === b.action && b.busy ? b.busy : b.label}</button>`)}</div>
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    <//>`;
}

export function DeskProblemScreen({ problem }) {
  const v = useView('deskProblem', { kind: problem?.kind, message: problem?.message });
  if (!v) return null;
  return v.pairing ? html`<${PairingScreen} />` : html`<${ProblemScreen} v=${v} />`;
}

// The two banners of a desk's back office: the counter not answering, and a change made
// elsewhere (checked every 30 seconds while shown).
export function DeskBanners() {
  const [v, setV] = useState(null);
  const [busy, setBusy] = useState('');
  const read = () => view('deskBanners').then(setV, () => {});
  useEffect(() => {
    read();
    let timer = null;
    view('deskBanners').then((first) => {
      if (!first?.desk) return;
      timer = setInterval(() => { act('checkDeskChanges').catch(() => {}).finally(read); }, first.checkEveryMs);
    }, () => {});
    const again = setInterval(read, 3000);
    return () => { if (timer) clearInterval(timer); clearInterval(again); };
  }, []);
  if (!v || !v.desk) return null;
  const run = async (action, which) => {
    setBusy(which);
    try { await act(action); } catch (e) { /* shown by the state it leaves */ } finally { setBusy(''); read(); refreshRoot(); }
  };
  return html`
    ${v.unreachable ? html`<div class="banner warn desk-unreachable" role="alert">
      <p><strong>${v.unreachable.lead}</strong> ${v.unreachable.text}</p>
      <button type="button" class="secondary" disabled=${!!busy} onClick=${() => run('reconnectDesk', 'u')}>
        ${busy === 'u' ? v.unreachable.busy : v.unreachable.button}</button></div>` : null}
    ${v.changed ? html`<div class="banner desk-changed" role="status">
      <p><strong>${v.changed.lead}</strong> ${v.changed.text}</p>
      <button type="button" class="secondary" disabled=${!!busy} onClick=${() => run('reloadContext', 'c')}>
        ${busy === 'c' ? v.changed.busy : v.changed.button}</button></div>` : null}`;
}

registerScreen('deskProblem', DeskProblemScreen);

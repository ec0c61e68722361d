// LoginScreen: choose your name, then your PIN on the keypad. The people, their badges, the
// dots, whether "Log in" may be pressed and the wait after too many wrong PINs come from the
// view; the PIN is checked by `login`.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, serial, view } from '../store.js';
import { Keypad, PinDots } from '../components/keypad.js';
import { Logo } from './card.js';

export function LoginScreen({ login }) {
  const [chosen, setChosen] = useState(null);
  const [pad, setPad] = useState(null);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const queue = useRef(serial());
  const digits = useRef('');
  const current = useRef({ pad: null, busy: false });
  const waitTimer = useRef(null);
  const padView = (key) => view('pinPad', { digits: digits.current, key, staffId: chosenRef.current?.id ?? '' });
  const show = (v) => {
    digits.current = v.digits;
    current.current.pad = v;
    setPad(v);
    // While a wait runs, the view is asked again each second: it says how long is left and
    // when the key may be pressed again.
    clearTimeout(waitTimer.current);
    if (v.waitSeconds > 0) {
      waitTimer.current = setTimeout(() => queue.current(async () => show(await padView(''))), 1000);
    }
  };
  useEffect(() => () => clearTimeout(waitTimer.current), []);

  const chosenRef = useRef(null);
  const choose = (person) => {
    chosenRef.current = person;
    setChosen(person);
    setMessage('');
    digits.current = '';
    queue.current(async () => show(await padView('')));
  };

  const submit = async () => {
    current.current.busy = true;
    setBusy(true);
    try {
      const answer = await act('login', chosenRef.current.id, digits.current);
      if (answer?.ok) {
        await refreshRoot();
        return;
      }
      // A refusal for the wait is shown by the keypad's own wait line.
      setMessage(answer?.waitSeconds > 0 ? '' : (answer?.reason ?? ''));
    } catch (e) {
      setMessage(e.message);
    }
    digits.current = '';
    show(await padView(''));
    current.current.busy = false;
    setBusy(false);
  };

  const onKey = useCallback((key) => {
    if (!chosenRef.current) return;
    queue.current(async () => {
      if (key === 'submit') {
        if (current.current.pad?.canSubmit && !current.current.busy) await submit();
        return;
      }
      setMessage('');
      show(await padView(key));
    });
  }, []);

  // The keyboard types on the keypad from the moment a person is chosen (a quick typist, or a
  // PIN pad that types like a keyboard, may start before the keypad is drawn).
  useEffect(() => {
    const onDown = (e) => {
      if (e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement) return;
      if (e.ctrlKey || e.metaKey || e.altKey || !chosenRef.current) return;
      if (/^[0-9]$/.test(e.key)) onKey(e.key);
      else if (e.key === 'Backspace') onKey('delete');
      else if (e.key === 'Enter') onKey('submit');
      else return;
      e.preventDefault();
    };
    document.addEventListener('keydown', onDown);
    return () => document.removeEventListener('keydown', onDown);
  }, [onKey]);

  return html`
    <main class="login">
      <section class="brand-panel">
        <${Logo} white />
        <h1>Sell. Fiscalise.<br />Account.</h1>
        <p>Every sale fiscalised with ZIMRA as it happens, and the books kept as you trade.</p>
        <ul class="points">
          <li><strong>${login.placeTitle}</strong><span>${login.placeLine}</span></li>
          <li><strong>Offline first</strong><span>Works without the internet</span></li>
        </ul>
      </section>
      <section class="login-panel" aria-label="Log in">
        <p class="business">${login.businessName}</p>
        <h2>Who is working?</h2>
        <p class="muted">Choose your name, then enter your PIN.</p>
        ${login.emptyNote ? html`<p class="note">${login.emptyNote}</p>` : null}
        <div class="people">
          ${login.people.map((p) => html`
            <button type="button" class=${chosen?.id === p.id ? 'person chosen' : 'person'} aria-pressed=${chosen?.id === p.id}
                    onClick=${() => choose(p)}>
              <span class="badge" style=${{ background: p.colour }}>${p.initials}</span>
              <span class="name">${p.name}</span>
              <span class="role">${p.role}</span>
            </button>`)}
        </div>
        ${chosen ? html`
          <div class="pin-entry">
            <p class="caption">Your PIN</p>
            <${PinDots} dots=${pad?.dots} />
            <${Keypad} onKey=${onKey} canSubmit=${Boolean(pad?.canSubmit) && !busy} submitLabel="Log in" keyboard=${false} />
            ${message ? html`<p class="error" role="alert">${message}</p>` : null}
            ${pad?.wait ? html`<p class="pin-wait" role="status">${pad.wait}</p>` : null}
          </div>` : null}
        <p class="version">${login.version}</p>
      </section>
    </main>`;
}

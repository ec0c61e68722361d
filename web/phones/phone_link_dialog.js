// PhoneLinkDialog: the business profile handed to a phone over the shop's network. The offer is
// made by the till ("phoneLinkOffer"); the page keeps its state, the offer and the seconds left,
// and C++ ("view.phoneLinkDialog") says what each state shows and which state the host's status
// moves it to. Other screens open it by name (`screenModule('phoneLinkDialog')`), never by import.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { Dialog } from '../components/dialog.js';

const message = (e) => (e && e.message) || String(e);

export function PhoneLinkDialog({ onClose, onUseFile }) {
  const [st, setSt] = useState('starting');
  const [error, setError] = useState(null);
  const [offer, setOffer] = useState(null);
  const [left, setLeft] = useState(0);
  const [status, setStatus] = useState(null);
  const closed = useRef(false);
  const v = useView('phoneLinkDialog', { state: st, error, offer, secondsLeft: left, status });

  const start = async () => {
    setSt('starting');
    setError(null);
    setStatus(null);
    setOffer(null);
    try {
      const made = await act('phoneLinkOffer');
      // Closed while the offer was being made: it goes as soon as it exists.
      if (closed.current) {
        if (made) act('phoneLinkStop').catch(() => {});
        return;
      }
      if (!made) return setSt('nobridge');
      setOffer(made);
      setLeft(made.seconds);
      setSt('showing');
    } catch (e) {
      if (closed.current) return;
      setError(message(e));
      setSt('failed');
    }
  };
  useEffect(() => {
    start();
    return () => {
      closed.current = true;
      act('phoneLinkStop').catch(() => {});
    };
  }, []);

  useEffect(() => {
    if (st === 'showing' && v && v.state !== 'showing') setSt(v.state);
  }, [v?.state]);
  const pollMs = st === 'showing' && v?.pollMs;
  useEffect(() => {
    if (!pollMs) return undefined;
    const timer = setInterval(() => { act('phoneLinkStatus').then(setStatus, () => {}); }, pollMs);
    return () => clearInterval(timer);
  }, [pollMs, offer]);
  const stepMs = st === 'showing' && v?.stepMs;
  useEffect(() => {
    if (!stepMs) return undefined;
    const timer = setInterval(() => setLeft((n) => Math.max(0, n - 1)), stepMs);
    return () => clearInterval(timer);
  }, [stepMs, offer]);

  if (!v) return null;
  const o = v.offer;
  return html`<${Dialog} title=${v.title} onClose=${onClose} className="phone-dialog phone-link-dialog">
    <button type="button" class="dialog-close secondary" aria-label=${v.closeLabel} onClick=${onClose}>×</button>
    ${v.error ? html`<div class="note error" role="alert">${v.error}</div>` : null}
    ${v.text ? html`<p class=${v.state === 'taken' ? 'ok' : ''} role="status">${v.text}</p>` : null}
    ${o ? html`<p>${o.instructions}</p>
      <img class="phone-code" src=${o.image} width=${o.size} height=${o.size} alt=${o.alt} />
      <p class="muted">${o.countdown}</p>
      <p class="phone-link-urls">${o.urls}</p>` : null}
    ${v.newCodeLabel ? html`<button type="button" onClick=${start}>${v.newCodeLabel}</button>` : null}
    <div class="actions">
      <button type="button" class="secondary" onClick=${() => { onClose(); onUseFile?.(); }}>${v.fileLabel}</button>
      <button type="button" class="secondary" onClick=${onClose}>${v.footLabel}</button>
    </div>
  <//>`;
}

registerScreen('phoneLinkDialog', PhoneLinkDialog);

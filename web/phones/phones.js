// PhonesScreen ("phones"): the relay switched on and off, the last round, the linked phones with
// their kind, and LinkPhoneDialog, which shows a link code until a new phone shows up. The page
// keeps only what the actions answered and the seconds left; every text, the buttons there are,
// the phone that is new and how often to ask are C++'s ("screen" phones, "view.linkPhoneDialog").
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { Dialog } from '../components/dialog.js';
import './phone_link_dialog.js';

const message = (e) => (e && e.message) || String(e);

function RelayDisclosure({ d }) {
  return html`<div class="note relay-disclosure">
    <h2>${d.heading}</h2>
    <ul>${d.items.map((i) => html`<li><strong>${i.lead}</strong> ${i.text}</li>`)}</ul>
  </div>`;
}

export function LinkPhoneDialog({ role, onClose }) {
  const [code, setCode] = useState(null);
  const [error, setError] = useState(null);
  const [left, setLeft] = useState(0);
  const [noted, setNoted] = useState(null);
  const [phones, setPhones] = useState([]);
  const [linked, setLinked] = useState(null);
  const round = useRef(0);
  const v = useView('linkPhoneDialog', { role, code, error, secondsLeft: left, noted, phones, linked });

  const start = async () => {
    const mine = ++round.current;
    setCode(null);
    setError(null);
    setNoted(null);
    try {
      const before = await act('relayPhones');
      const c = await act('relayLinkCode', role);
      const { seconds } = await view('linkPhoneDialog', { role });
      if (mine !== round.current) return;
      setNoted((before ?? []).map((p) => p.id));
      setPhones(before ?? []);
      setCode(c);
      setLeft(seconds);
    } catch (e) {
      if (mine === round.current) setError(message(e));
    }
  };
  useEffect(() => {
    start();
    return () => { round.current++; };
  }, []);

  const pollMs = noted && v?.pollMs;
  useEffect(() => {
    if (!pollMs) return undefined;
    const timer = setInterval(() => { act('relayPhones').then((list) => setPhones(list ?? []), () => {}); }, pollMs);
    return () => clearInterval(timer);
  }, [pollMs]);
  const stepMs = code && v?.stepMs;
  useEffect(() => {
    if (!stepMs) return undefined;
    const timer = setInterval(() => setLeft((n) => Math.max(0, n - 1)), stepMs);
    return () => clearInterval(timer);
  }, [stepMs, code]);
  // The new phone ends the polling; its first round starts now rather than in up to 15 minutes.
  useEffect(() => {
    if (v?.newPhone && !linked) {
      setLinked(v.newPhone.label);
      act('relayTick').catch(() => {});
    }
  }, [v?.newPhone?.id]);

  if (!v) return null;
  return html`<${Dialog} title=${v.title} onClose=${onClose} className="phone-dialog link-phone-dialog">
    <button type="button" class="dialog-close secondary" aria-label=${v.closeLabel} onClick=${onClose}>×</button>
    ${v.error ? html`<div class="note error" role="alert">${v.error}</div>` : null}
    ${v.waiting ? html`<p class="muted">${v.waiting}</p>` : null}
    ${v.code ? html`<p>${v.code.instructions}</p>
      <img class="phone-code" src=${v.code.image} width=${v.code.size} height=${v.code.size} alt=${v.code.alt} />
      <p class="muted">${v.code.countdown}</p>` : null}
    ${v.lapsed ? html`<p>${v.lapsed.text}</p><button type="button" onClick=${start}>${v.lapsed.button}</button>` : null}
    ${v.linkedText ? html`<p class="ok" role="status">${v.linkedText}</p>` : null}
    <div class="actions"><button type="button" class="secondary" onClick=${onClose}>${v.footLabel}</button></div>
  <//>`;
}

export function PhonesScreen({ screen }) {
  const [data, setData] = useState({ loaded: false, rev: 0 });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [linking, setLinking] = useState('');
  const v = useView('screen', { id: 'phones', args: data });

  const load = async () => {
    try {
      const status = await act('relayStatus');
      const phones = status?.linked ? await act('relayPhones') : [];
      const roles = await act('phoneRoles').catch(() => ({}));
      setData((d) => ({ loaded: true, status, phones, roles, rev: d.rev + 1 }));
    } catch (e) {
      setError(message(e));
      setData((d) => ({ ...d, loaded: true, rev: d.rev + 1 }));
    }
  };
  useEffect(() => { load(); }, []);

  const run = async (step) => {
    setBusy(true);
    setError('');
    try {
      await step();
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(false);
    }
  };

  if (!v) return html`<h1>${screen.heading}</h1>`;
  const err = error ? html`<p class="error" role="alert">${error}</p>` : null;
  if (v.unavailable) return html`<h1>${v.heading}</h1><p>${v.intro}</p>${err}<p class="warning">${v.unavailable}</p>`;
  // Not allowed, or the view answered before the status was read.
  if (!v.toggle) return html`<h1>${v.heading}</h1>${err}`;

  const t = v.toggle;
  const toggle = () => run(async () => {
    const status = await act(t.action, ...(t.action === 'relaySetEnabled' ? [t.to] : []));
    const phones = status?.enabled && status?.linked ? await act('relayPhones') : data.phones;
    setData((d) => ({ ...d, status, phones, rev: d.rev + 1 }));
  });
  const checkNow = () => run(async () => {
    await act('relayTick');
    await load();
  });
  const setKind = (row, kind) => run(async () => {
    await act('setPhoneRole', row.id, kind);
    setData((d) => ({ ...d, roles: { ...d.roles, [row.id]: kind }, rev: d.rev + 1 }));
  });
  const unlink = (row) => {
    if (!window.confirm(row.confirm)) return;
    run(async () => {
      await act('relayUnlink', row.id, row.label);
      await load();
    });
  };
  const p = v.phones;

  return html`<section class="phones-screen">
    <h1>${v.heading}</h1>
    <p>${v.intro}</p>
    ${err}
    ${v.disclosure ? html`<${RelayDisclosure} d=${v.disclosure} />` : null}
    <p><strong>${t.label}</strong> <span class="relay-state">${t.value}</span>
      <button type="button" class=${t.danger ? 'danger' : ''} disabled=${busy} onClick=${toggle}>${t.button}</button></p>
    <p class="muted">${t.note}</p>
    ${v.lastRound ? html`<section class="relay-last">
      <p><strong>${v.lastRound.label}</strong> <span class="relay-last-text">${v.lastRound.text}</span></p>
      <p class="muted">${v.lastRound.note}</p>
      <button type="button" class="secondary" disabled=${busy} onClick=${checkNow}>${v.lastRound.checkLabel}</button>
    </section>` : null}
    ${p ? html`<table class="list linked-phones">
      <thead><tr>${p.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
      <tbody>${p.empty ? html`<tr><td colspan=${p.columns.length}>${p.empty}</td></tr>` : p.rows.map((r) => html`<tr key=${r.id} data-phone=${r.id}>
        <td>${r.label}</td>
        ${r.kind ? html`<td><select aria-label=${r.kind.label} value=${r.kind.value} disabled=${busy}
          onChange=${(ev) => setKind(r, ev.currentTarget.value)}>
          ${r.kind.options.map((o) => html`<option value=${o.value}>${o.label}</option>`)}</select></td>` : null}
        <td>${r.linked}</td><td>${r.lastSeen}</td>
        <td><button type="button" class="secondary" disabled=${busy} onClick=${() => unlink(r)}>${r.unlinkLabel}</button></td>
      </tr>`)}</tbody></table>` : null}
    ${v.linkButtons.length ? html`<div class="actions">${v.linkButtons.map((b) => html`
      <button type="button" disabled=${busy} onClick=${() => setLinking(b.role)}>${b.label}</button>`)}</div>` : null}
    ${v.unlinkNote ? html`<p class="muted">${v.unlinkNote}</p>` : null}
    ${linking ? html`<${LinkPhoneDialog} role=${linking} onClose=${() => { setLinking(''); load(); }} />` : null}
  </section>`;
}

registerScreen('phones', PhonesScreen);

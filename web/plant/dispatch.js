// DispatchScreen: the dispatch and return notes, the send-out form, an opened note with its
// returns and the phone's evidence, what has come back and what never will. Every text, default,
// check and request is C++'s ("dispatch" screen view and the sendOutForm, returnForm,
// writeOffForm, notePrint and hireAgreementPrint views); the page keeps what is typed and lays it out.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

const pill = (p) => (p ? html`<span class=${`tag ${p.tone}`}>${p.text}</span>` : null);

function Field({ f, value, onChange }) {
  const v = value ?? f.value;
  if (f.type === 'select') {
    return html`<label>${f.label} <select aria-label=${f.label} value=${v} onChange=${(e) => onChange(e.currentTarget.value)}>
      ${f.options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>
      ${f.note ? html`<small class="muted">${f.note}</small>` : null}</label>`;
  }
  const type = f.type === 'date' ? 'date' : f.type === 'datetime' ? 'datetime-local' : 'text';
  return html`<label>${f.label} <input aria-label=${f.label} type=${type} placeholder=${f.hint} value=${v}
    onInput=${(e) => onChange(e.currentTarget.value)} />${f.note ? html`<small class="muted">${f.note}</small>` : null}</label>`;
}

// Runs a form's request: the view checks what is typed first and answers the action to run.
async function sendForm(name, args, setSaid) {
  const sent = await view(name, { ...args, send: true });
  if (!sent) return null;
  if (sent.error) { setSaid(sent.error); return null; }
  try {
    const r = await act(sent.request.action, ...sent.request.args);
    if (!r?.ok) { setSaid(r?.error); return null; }
    return r;
  } catch (e) {
    setSaid(e.message);
    return null;
  }
}

function SendOut({ onCancel, onDone }) {
  const [typed, setTyped] = useState({});
  const [lines, setLines] = useState([]);
  const [scan, setScan] = useState('');
  const [said, setSaid] = useState(null);
  const [busy, setBusy] = useState(false);
  const f = useView('sendOutForm', { typed, lines });
  if (!f) return null;
  const set = (key, value) => setTyped({ ...typed, [key]: value });
  const setLine = (i, key, value) => setLines(lines.map((l, j) => (j === i ? { ...l, [key]: value } : l)));
  const add = async () => {
    const r = await view('sendOutForm', { typed, lines, scan });
    if (r?.scanError) return setSaid(r.scanError);
    if (r?.scanned) { setLines([...lines, { equipmentId: r.scanned }]); setScan(''); setSaid(null); }
  };
  const pickBooking = (id) => {
    const fill = f.bookingFills[id];
    if (!fill) return set('bookingId', '');
    setTyped({ ...typed, ...fill.typed, bookingId: id });
    setLines(fill.lines);
  };
  const write = async () => {
    setBusy(true);
    const r = await sendForm('sendOutForm', { typed, lines }, setSaid);
    setBusy(false);
    if (r) onDone(r);
  };
  return html`<section class="card send-out"><h1>${f.heading}</h1>
    ${f.fromBooking ? html`<${Field} f=${{ ...f.fromBooking, type: 'select', value: '' }} value=${typed.bookingId} onChange=${pickBooking} />` : null}
    <${Field} f=${{ ...f.going, type: 'select' }} value=${typed.destKind} onChange=${(v) => set('destKind', v)} />
    ${f.fields.map((x) => html`<${Field} key=${x.key} f=${x} value=${typed[x.key]} onChange=${(v) => set(x.key, v)} />`)}
    <div class="row">
      <input aria-label=${f.scanHint} placeholder=${f.scanHint} value=${scan} onInput=${(e) => setScan(e.currentTarget.value)}
        onKeyDown=${(e) => { if (e.key === 'Enter') add(); }} />
      <button type="button" class="secondary" onClick=${add}>${f.addLabel}</button>
      <label>${f.yardLabel} <select aria-label=${f.yardLabel} value=""
        onChange=${(e) => { const id = e.currentTarget.value; if (id) setLines([...lines, { equipmentId: id }]); }}>
        ${f.yardOptions.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select></label>
    </div>
    ${f.linesEmpty ? html`<p class="muted">${f.linesEmpty}</p>` : html`<table class="list">
      <thead><tr>${f.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${f.lines.map((l, i) => html`<tr key=${l.equipmentId}><td>${l.item}</td>
        <td>${l.counted ? html`<input aria-label=${`${l.item} qty`} value=${l.qty} onInput=${(e) => setLine(i, 'qty', e.currentTarget.value)} />` : '1'}</td>
        <td>${l.counted ? null : html`<input aria-label=${`${l.item} hours out`} value=${l.hours} onInput=${(e) => setLine(i, 'hours', e.currentTarget.value)} />`}</td>
        <td><input aria-label=${`${l.item} fuel`} placeholder=${l.fuelHint} value=${l.fuel} onInput=${(e) => setLine(i, 'fuel', e.currentTarget.value)} /></td>
        <td><input aria-label=${`${l.item} condition`} placeholder=${l.conditionHint} value=${l.condition} onInput=${(e) => setLine(i, 'condition', e.currentTarget.value)} /></td>
        <td><button type="button" class="link" onClick=${() => setLines(lines.filter((_, j) => j !== i))}>${f.removeLabel}</button></td></tr>`)}</tbody>
    </table>`}
    ${said ? html`<p role="alert">${said}</p>` : null}
    <div class="row"><button type="button" class="secondary" onClick=${onCancel}>${f.cancelLabel}</button>
      <button type="button" disabled=${busy} onClick=${write}>${busy ? f.writingLabel : f.sendLabel}</button></div>
  </section>`;
}

function ComeBack({ id, onCancel, onDone }) {
  const [typed, setTyped] = useState({});
  const [lines, setLines] = useState({});
  const [said, setSaid] = useState(null);
  const [busy, setBusy] = useState(false);
  const f = useView('returnForm', { id, typed, lines });
  if (!f) return null;
  const setLine = (lineId, key, value) => setLines({ ...lines, [lineId]: { ...(lines[lineId] || {}), [key]: value } });
  const write = async () => {
    setBusy(true);
    const r = await sendForm('returnForm', { id, typed, lines }, setSaid);
    setBusy(false);
    if (r) onDone(r);
  };
  const input = (l, key, label) => html`<input aria-label=${`${l.item} ${label}`} value=${l[key]}
    onInput=${(e) => setLine(l.id, key, e.currentTarget.value)} />`;
  // A tick shows what was clicked at once; the view's answer follows.
  const tick = (l, key, label, shown) => html`<label><input type="checkbox" aria-label=${`${l.item} ${label}`}
    checked=${lines[l.id]?.[key] !== undefined ? lines[l.id][key] === '1' : shown}
    onChange=${(e) => setLine(l.id, key, e.currentTarget.checked ? '1' : '0')} /> ${label}</label>`;
  return html`<section class="card come-back"><h2>${f.heading}</h2>
    ${f.fields.map((x) => html`<${Field} key=${x.key} f=${x} value=${typed[x.key]} onChange=${(v) => setTyped({ ...typed, [x.key]: v })} />`)}
    <table class="list"><thead><tr>${f.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${f.lines.map((l) => html`<tr key=${l.id}><td>${l.item}</td><td class="num">${l.stillOut}</td>
        <td>${l.counted ? input(l, 'back', 'back now') : tick(l, 'back', f.backTick, l.back === '1')}</td>
        <td>${l.counted ? input(l, 'damaged', 'damaged') : null}</td>
        <td>${l.counted ? null : input(l, 'hours', 'hours in')}</td>
        <td>${input(l, 'fuel', 'fuel')}</td>
        <td><input aria-label=${`${l.item} condition`} placeholder=${l.conditionHint} value=${l.condition}
          onInput=${(e) => setLine(l.id, 'condition', e.currentTarget.value)} /></td>
        ${'damage' in l ? html`<td>${input(l, 'damage', 'damage charged')}</td><td>${input(l, 'fuelCharge', 'fuel charged')}</td>` : null}
        <td>${tick(l, 'toRepair', 'straight to repair', l.toRepair)}</td></tr>`)}</tbody></table>
    ${f.repairer ? html`<${Field} f=${f.repairer} value=${typed.repairer} onChange=${(v) => setTyped({ ...typed, repairer: v })} />` : null}
    <p class="muted">${f.text}</p>
    ${said ? html`<p role="alert">${said}</p>` : null}
    <div class="row"><button type="button" class="secondary" onClick=${onCancel}>${f.cancelLabel}</button>
      <button type="button" disabled=${busy} onClick=${write}>${busy ? f.writingLabel : f.sendLabel}</button></div>
  </section>`;
}

function WriteOff({ lineId, onCancel, onDone }) {
  const [typed, setTyped] = useState({});
  const [said, setSaid] = useState(null);
  const f = useView('writeOffForm', { lineId, typed });
  if (!f) return null;
  const write = async () => {
    const r = await sendForm('writeOffForm', { lineId, typed }, setSaid);
    if (r) onDone(r);
  };
  return html`<section class="card write-off"><h2>${f.heading}</h2>
    ${f.fields.map((x) => html`<${Field} key=${x.key} f=${x} value=${typed[x.key]} onChange=${(v) => setTyped({ ...typed, [x.key]: v })} />`)}
    <p class="muted">${f.text}</p>
    ${said ? html`<p role="alert">${said}</p>` : null}
    <div class="row"><button type="button" class="secondary" onClick=${onCancel}>${f.cancelLabel}</button>
      <button type="button" onClick=${write}>${f.sendLabel}</button></div>
  </section>`;
}

// The signature as C++ drew it, laid out here: the pages' policy refuses the style attribute of
// markup, and the drawing's height is set through the style object instead.
function Signature({ s }) {
  return html`<div class="signature"><svg viewBox=${s.viewBox}
    style=${{ height: `${s.height}px`, width: 'auto' }} preserveAspectRatio="xMinYMid meet">
    <path d=${s.path} fill="none" stroke="#000" stroke-width="6" stroke-linecap="round" stroke-linejoin="round" /></svg></div>`;
}

// The phone's evidence: who made and signed it, the signature (a path C++ drew from checked
// whole-number points only) and the photographs, opened large on a click.
function Evidence({ e }) {
  const [photos, setPhotos] = useState(null);
  const [large, setLarge] = useState(null);
  if (!e) return null;
  const load = async () => setPhotos(await act('notePhotos', e.photos.kind, e.photos.id));
  return html`<div class="phone-evidence">
    ${e.text ? html`<p class="muted">${e.text}</p>` : null}
    ${e.signature ? html`<${Signature} s=${e.signature} />` : null}
    ${e.photos && !photos ? html`<button type="button" class="link" onClick=${load}>${e.photos.label}</button>` : null}
    ${photos ? html`<div class="row">${photos.map((p) => html`<img key=${p.id} src=${p.src} alt=${p.caption || ''} height="64"
      onClick=${() => setLarge(p)} />`)}</div>` : null}
    ${large ? html`<div class="overlay" onClick=${() => setLarge(null)}><img src=${large.src} alt=${large.caption || ''} style="max-width:90vw;max-height:90vh" /></div>` : null}
  </div>`;
}

function Note({ n, onBack, onChanged }) {
  const [form, setForm] = useState(null);
  const print = async (returnId) => {
    const p = await view('notePrint', returnId ? { id: n.id, returnId } : { id: n.id });
    if (p) await printHtmlPage(p.html, p.jobName);
  };
  const printAgreement = async () => {
    const p = await view('hireAgreementPrint', { id: n.id });
    if (p) await printHtmlPage(p.html, p.jobName);
  };
  return html`<button type="button" class="link" onClick=${onBack}>${n.backLabel}</button>
    <h1>${n.heading}</h1>
    <div class="row"><button type="button" class="secondary" onClick=${() => print(null)}>${n.printLabel}</button>
      ${n.agreementLabel ? html`<button type="button" class="secondary" onClick=${printAgreement}>${n.agreementLabel}</button>` : null}</div>
    <${Evidence} e=${n.evidence} />
    <p>${n.outLine}</p>
    <table class="list dispatch-lines"><thead><tr>${n.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${n.lines.map((l) => html`<tr key=${l.id}><td>${l.item}</td><td class="num">${l.out}</td><td class="num">${l.back}</td>
        <td class="num">${l.lost}</td><td class="num">${l.stillOut}</td><td>${l.hours}</td><td>${l.condition}</td>
        <td>${l.writeOffLabel ? html`<button type="button" class="link" onClick=${() => setForm({ writeOff: l.id })}>${l.writeOffLabel}</button>` : null}</td></tr>`)}</tbody></table>
    ${form?.writeOff ? html`<${WriteOff} lineId=${form.writeOff} onCancel=${() => setForm(null)}
      onDone=${(r) => { setForm(null); onChanged('writeOff', r); }} />` : null}
    ${n.returns.length ? html`<h2>${n.returnsTitle}</h2>` : null}
    ${n.returns.map((r) => html`<div key=${r.id} class="card return-note"><b>${r.number}</b> ${r.collected} <span class="muted">${r.back}</span>
      <${Evidence} e=${r.evidence} />
      ${r.lines.map((t, i) => html`<div key=${i}>${t}</div>`)}
      <button type="button" class="link" onClick=${() => print(r.id)}>${r.printLabel}</button></div>`)}
    ${n.recordLabel && !form ? html`<button type="button" onClick=${() => setForm({ back: true })}>${n.recordLabel}</button>` : null}
    ${form?.back ? html`<${ComeBack} id=${n.id} onCancel=${() => setForm(null)}
      onDone=${(r) => { setForm(null); onChanged('return', r); }} />` : null}`;
}

export function DispatchScreen({ screen }) {
  const [show, setShow] = useState('out');
  const [open, setOpen] = useState('');
  const [sending, setSending] = useState(false);
  const [done, setDone] = useState(null);
  const v = useView('screen', { id: 'dispatch', args: { show, open, done } });
  if (!v) return html`<h1>${screen.heading}</h1><p class="muted">Opening</p>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  const changed = (kind, result) => setDone({ kind, result });
  if (sending) {
    return html`<${SendOut} onCancel=${() => setSending(false)}
      onDone=${(r) => { setSending(false); setOpen(r.id); changed('dispatch', r); }} />`;
  }
  const message = v.message ? html`<p role="status">${v.message}</p>` : null;
  if (open && v.note) {
    return html`${message}<${Note} key=${open} n=${v.note} onBack=${() => { setOpen(''); setDone(null); }} onChanged=${changed} />`;
  }
  return html`<h1>${v.title}</h1><p class="muted">${v.intro}</p>
    ${v.alerts.map((a) => html`<p key=${a.id} class=${`notice ${a.tone}`}>${a.text}</p>`)}
    ${message}
    <div class="row">
      ${v.sendLabel ? html`<button type="button" onClick=${() => { setDone(null); setSending(true); }}>${v.sendLabel}</button>` : null}
      ${v.showChoices.map((c) => html`<label key=${c.value}><input type="radio" name="dispatch-show" checked=${v.show === c.value}
        onChange=${() => setShow(c.value)} /> ${c.label}</label>`)}
    </div>
    ${v.emptyText ? html`<p class="muted">${v.emptyText}</p>` : html`<table class="list dispatch">
      <thead><tr>${v.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${v.rows.map((r) => html`<tr key=${r.id}><td><b>${r.number}</b></td><td>${r.out}</td>
        <td>${r.to}<br /><small class="muted">${r.toSub}</small></td><td>${pill(r.dueBack)}</td>
        <td>${r.what.map((w, i) => html`<div key=${i}>${w}</div>`)}</td><td>${r.stage}</td>
        <td><button type="button" class="link" onClick=${() => { setDone(null); setOpen(r.id); }}>${v.openLabel}</button></td></tr>`)}</tbody>
    </table>`}`;
}

registerScreen('dispatch', DispatchScreen);

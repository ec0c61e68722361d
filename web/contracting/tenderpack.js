// TenderPackScreen: the company documents kept once with their copies, the business's bids, and
// one bid's checklist with its index and pack. Every text, pill, enabled state and request is
// C++'s ("tenderpack" view); the page keeps what is being typed and the bytes of the files
// chosen, asks the view for the request at the click, fills the chosen bytes in and sends it.
import { useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { download } from '../components/download.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

const TONES = { ok: 'good', warn: 'warning', bad: 'bad' };
const pill = (p) => (p ? html`<span class=${`pill ${TONES[p.tone] ?? ''}`}>${p.text}</span>` : null);

// The file as Base64, its bytes turned to text 32768 at a time so no call takes too many arguments.
async function toBase64(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  return btoa(text);
}

// The request with each chosen file's bytes in place of its key. A file whose bytes are not held
// is left out, so the stored copy stays rather than being replaced by nothing.
function filled(value, files) {
  if (Array.isArray(value)) return value.map((v) => filled(v, files));
  if (!value || typeof value !== 'object') return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) {
    if (k === 'file' && v && typeof v.key === 'string') {
      if (files.has(v.key)) out[k] = { name: v.name, mime: v.mime, data: files.get(v.key) };
    } else {
      out[k] = filled(v, files);
    }
  }
  return out;
}

function Field({ f, value, onChange, disabled }) {
  const change = (e) => onChange(f.key, e.currentTarget.value);
  if (f.type === 'select') {
    return html`<label>${f.label} <select aria-label=${f.label} value=${value} disabled=${disabled} onChange=${change}>
      ${f.options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select></label>`;
  }
  const type = { date: 'date', datetime: 'datetime-local' }[f.type] ?? 'text';
  return html`<label>${f.label} <input aria-label=${f.label} type=${type} value=${value} disabled=${disabled} onInput=${change} /></label>`;
}

function DocumentForm({ form, typed, setTyped, onChoose, onSave, onCancel }) {
  if (form.goneText) return html`<p class="error">${form.goneText}</p>`;
  const set = (key, value) => setTyped({ ...typed, [key]: value });
  return html`<section class="card tender-document-form" data-form="document" data-chosen=${typed.chosen?.name ?? ''}>
    ${form.fields.map((f) => html`<${Field} key=${f.key} f=${f} value=${typed[f.key] ?? f.value ?? ''} onChange=${set} />`)}
    <label>${form.file.label} <input aria-label=${form.file.label} type="file" accept=${form.file.accept}
      onChange=${(e) => onChoose(form.file.key, e.currentTarget, (chosen) => set('chosen', chosen))} /></label>
    ${form.kept ? html`<small class="muted">${form.kept}</small>` : null}
    <label>${form.notes.label} <textarea aria-label=${form.notes.label} value=${typed.notes ?? form.notes.value ?? ''}
      onInput=${(e) => set('notes', e.currentTarget.value)}></textarea></label>
    <div class="row"><button type="button" class="secondary" onClick=${onCancel}>${form.cancelLabel}</button>
      <button type="button" onClick=${onSave}>${form.save.label}</button></div>
  </section>`;
}

function Lines({ error, note }) {
  return html`${error ? html`<p class="error" role="alert">${error}</p>` : null}
    ${note ? html`<p class="ok" role="status">${note}</p>` : null}`;
}

function BidPage({ p, draft, setDraft, onChoose, run, onBack, error, note, newKey }) {
  const d = draft ?? p.draft;
  const set = (key, value) => setDraft({ ...d, [key]: value });
  const items = d.items ?? [];
  const setItem = (key, change) => setDraft({ ...d, items: items.map((it) => (it.key === key ? { ...it, ...change } : it)) });
  const it = p.items;
  return html`
    <div class="row head"><h1><button type="button" class="link" onClick=${onBack}>${p.backLabel}</button> / ${p.number}</h1>
      <button type="button" class="secondary" onClick=${() => run((v) => v.bid?.print, 'print')}>${p.print.label}</button>
      ${p.savePack ? html`<button type="button" class="secondary" onClick=${() => run((v) => v.bid?.savePack, 'save')}>${p.savePack.label}</button>` : null}</div>
    <${Lines} error=${error} note=${note} />
    <section class="card tender-bid" data-form="bid">
      ${p.fields.map((f) => html`<${Field} key=${f.key} f=${f} value=${d[f.key] ?? f.value ?? ''} onChange=${set} disabled=${!p.editable} />`)}
    </section>
    <section class="card"><div class="row head"><h2>${it.title}</h2>
      ${it.addLabel ? html`<button type="button" class="secondary"
        onClick=${() => setDraft({ ...d, items: [...items, { key: newKey(), label: '', document_id: '', done: false }] })}>${it.addLabel}</button>` : null}</div>
      <table class="list tender-items"><thead><tr>${it.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
        <tbody>${it.rows.map((r) => { const mine = items.find((x) => x.key === r.key) ?? {}; return html`<tr key=${r.key} data-label=${r.label} data-chosen=${mine.chosen?.name ?? ''}>
          <td><input aria-label=${it.columns[0]} value=${mine.label ?? r.label} disabled=${!p.editable}
            onInput=${(e) => setItem(r.key, { label: e.currentTarget.value })} /></td>
          <td><select aria-label=${it.columns[1]} value=${mine.document_id ?? r.documentId} disabled=${!p.editable}
            onChange=${(e) => setItem(r.key, { document_id: e.currentTarget.value })}>
            ${r.documentChoices.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select></td>
          <td>${r.chooser ? html`<input aria-label=${it.fileLabel} type="file" accept=${it.accept}
              onChange=${(e) => onChoose(r.key, e.currentTarget, (chosen) => setItem(r.key, { chosen }))} />` : null}
            ${r.copy ? html`<button type="button" class="link" onClick=${() => run((v) => v.bid?.items.rows.find((x) => x.key === r.key)?.copy, 'copy')}>${r.copy.label}</button>` : null}</td>
          <td><input type="checkbox" aria-label=${it.columns[3]} checked=${mine.done ?? r.done} disabled=${!p.editable}
            onChange=${(e) => setItem(r.key, { done: e.currentTarget.checked })} /></td>
          <td>${r.state.tone ? pill(r.state) : html`<span class="muted">${r.state.text}</span>`}</td>
          <td>${it.takeOffLabel ? html`<button type="button" class="link"
            onClick=${() => setDraft({ ...d, items: items.filter((x) => x.key !== r.key) })}>${it.takeOffLabel}</button>` : null}</td>
        </tr>`; })}</tbody></table>
      ${p.save ? html`<div class="row"><button type="button" onClick=${() => run((v) => v.bid?.save, 'saveBid')}>${p.save.label}</button></div>` : null}
    </section>`;
}

export function TenderPackScreen({ screen }) {
  const [open, setOpen] = useState(null);
  const [doc, setDoc] = useState(null);
  const [draft, setDraft] = useState(null);
  const [note, setNote] = useState('');
  const [error, setError] = useState('');
  const [rev, setRev] = useState(0);
  const files = useRef(new Map());
  const keys = useRef(0);
  const args = { open, doc, bid: draft };
  const v = useView('screen', { id: 'tenderpack', args: { ...args, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;

  const freshView = (more = {}) => view('screen', { id: 'tenderpack', args: { ...args, ...more } });
  // A file chosen: the view judges its size before a byte of it is read.
  const choose = async (key, input, keep) => {
    const file = input.files?.[0];
    if (!file) return;
    setError('');
    const chosen = { name: file.name, size: file.size, mime: file.type };
    const withChosen = key === 'doc' ? { doc: { ...doc, chosen } }
      : { bid: { ...(draft ?? v.bid.draft), items: (draft ?? v.bid.draft).items.map((x) => (x.key === key ? { ...x, chosen } : x)) } };
    const fresh = await freshView(withChosen);
    const problem = key === 'doc' ? fresh.main?.documents?.form?.fileProblem
      : fresh.bid?.items.rows.find((x) => x.key === key)?.fileProblem;
    if (problem) {
      input.value = '';
      setError(problem);
      return;
    }
    files.current.set(key, await toBase64(file));
    keep(chosen);
  };
  // Runs the button `pick` finds in the view as it stands now.
  const run = async (pick, what) => {
    setError('');
    setNote('');
    try {
      const b = pick(await freshView());
      if (!b?.request) return setError('That was not done.');
      if (b.problem) return setError(b.problem);
      if (b.confirm && !window.confirm(b.confirm)) return;
      const res = await act(b.request.action, ...filled(b.request.args, files.current));
      if (!res || res.ok === false) {
        download(res?.save?.download);
        return setError(res?.error || 'That was not done.');
      }
      if (what === 'print') return printHtmlPage(res.print.dialogHtml, res.print.jobName);
      if (what === 'save' || what === 'copy') {
        download(res.save?.download);
        return setNote(res.message);
      }
      if (what === 'newBid') {
        setDraft(null);
        return setOpen(res.id);
      }
      if (what === 'saveDoc') setDoc(null);
      if (what === 'saveBid') setDraft(null);
      files.current.clear();
      setNote(b.doneText ?? '');
    } catch (e) {
      setError(e.message);
    } finally {
      setRev((n) => n + 1);
    }
  };

  if (open) {
    const back = () => { setOpen(null); setDraft(null); setNote(''); setError(''); files.current.clear(); };
    if (v.goneText) return html`<button type="button" class="link" onClick=${back}>${v.backLabel}</button><p class="error">${v.goneText}</p>`;
    if (!v.bid) return html`<h1>${v.title}</h1>`;
    return html`<${BidPage} p=${v.bid} draft=${draft} setDraft=${setDraft} onChoose=${choose} run=${run} onBack=${back}
      error=${error} note=${note} newKey=${() => `new-${++keys.current}`} />`;
  }
  const m = v.main;
  if (!m) return html`<h1>${v.title}</h1>`;
  const docs = m.documents;
  const bids = m.bids;
  return html`
    <h1>${m.heading}</h1>
    <p class="muted">${m.intro}</p>
    <${Lines} error=${error} note=${note} />
    <section class="card"><div class="row head"><h2>${docs.title}</h2>
      ${docs.add ? html`<select aria-label=${docs.add.label} value=""
        onChange=${(e) => { const c = docs.add.choices.find((x) => x.value === e.currentTarget.value); if (c) { files.current.delete('doc'); setDoc(c.form); } e.currentTarget.value = ''; }}>
        <option value="">${docs.add.label}</option>
        ${docs.add.choices.map((c) => html`<option key=${c.value} value=${c.value}>${c.label}</option>`)}</select>` : null}</div>
      ${docs.form ? html`<${DocumentForm} form=${docs.form} typed=${doc ?? {}} setTyped=${setDoc} onChoose=${choose}
        onSave=${() => run((x) => x.main?.documents?.form?.save, 'saveDoc')} onCancel=${() => { files.current.delete('doc'); setDoc(null); }} />` : null}
      ${docs.emptyText ? html`<p class="muted">${docs.emptyText}</p>` : html`<table class="list tender-documents">
        <thead><tr>${docs.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
        <tbody>${docs.rows.map((r) => html`<tr key=${r.id} data-title=${r.title}>
          <td>${r.title}${r.notes ? html`<br /><small>${r.notes}</small>` : null}</td><td>${r.number}</td><td>${r.expires}</td>
          <td>${r.copy ? html`<button type="button" class="link" onClick=${() => run((x) => x.main?.documents?.rows.find((y) => y.id === r.id)?.copy, 'copy')}>${r.copy.label}</button>` : pill(r.noCopy)}</td>
          <td>${pill(r.state)}</td>
          ${r.change ? html`<td><button type="button" class="link" onClick=${() => { files.current.delete('doc'); setDoc(r.change.form); }}>${r.change.label}</button>
            <button type="button" class="link" onClick=${() => run((x) => x.main?.documents?.rows.find((y) => y.id === r.id)?.remove, 'remove')}>${r.remove.label}</button></td>` : null}
        </tr>`)}</tbody></table>`}
    </section>
    ${bids ? html`<section class="card"><div class="row head"><h2>${bids.title}</h2>
      ${bids.new ? html`<button type="button" onClick=${() => run((x) => x.main?.bids?.new, 'newBid')}>${bids.new.label}</button>` : null}</div>
      ${bids.emptyText ? html`<p class="muted">${bids.emptyText}</p>` : html`<table class="list tender-bids">
        <thead><tr>${bids.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
        <tbody>${bids.rows.map((r) => html`<tr key=${r.id} class="clickable" tabindex="0" onClick=${() => { setNote(''); setError(''); setOpen(r.id); }}
          onKeyDown=${(e) => { if (e.key === 'Enter') setOpen(r.id); }}>
          <td><b>${r.number}</b> ${r.title}</td><td>${r.entity}</td><td>${r.closes}</td><td>${pill(r.ready)}</td><td>${r.status}</td>
        </tr>`)}</tbody></table>`}
    </section>` : null}`;
}

registerScreen('tenderpack', TenderPackScreen);

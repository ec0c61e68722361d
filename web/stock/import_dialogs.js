// ProductImportDialog and PartyImportDialog: the text of a chosen file or of rows pasted, read by
// C++ on every change ("productImport" / "partyImport"), which words the preview, the counts, the
// button and what the import did. The page hands back the text with the view's reading; C++
// reads it again and writes it only when that reading still holds.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { act, useView, view } from '../store.js';
import { Dialog } from '../components/dialog.js';

function download(file) {
  const bytes = Uint8Array.from(atob(file.base64Content), (c) => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], { type: file.mimeType }));
  const a = document.createElement('a');
  a.href = url;
  a.download = file.fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

async function saveTemplate(file) {
  let result;
  try {
    const saved = await invoke('save_file', file);
    result = { ok: true, path: saved?.path ?? file.fileName, location: saved?.location ?? '' };
  } catch {
    try {
      download(file);
      result = { ok: true, path: file.fileName, location: 'your Downloads folder' };
    } catch (e) {
      result = { ok: false, error: e?.message ?? '' };
    }
  }
  return (await view('savedMessage', { result, what: file.what })).message;
}

function ImportBody({ v, text, setText, fileName, setFileName, done, setDone, saved, setSaved, rowCells, checkFile }) {
  const [refused, setRefused] = useState(null);
  const chooseFile = async (e) => {
    const file = e.currentTarget.files?.[0];
    if (!file) return;
    e.currentTarget.value = '';
    setDone(null);
    setFileName(file.name);
    // C++ looks at the first bytes first: a workbook's bytes are never read into the box.
    const head = Array.from(new Uint8Array(await file.slice(0, 16).arrayBuffer()));
    const checked = await checkFile(head);
    setRefused(checked?.fileRefused ?? null);
    setText(checked?.fileRefused ? '' : await file.text());
  };
  if (done) {
    return html`<p role="status" data-testid="import-done">${done.message}</p>${done.note ? html`<p class="muted">${done.note}</p>` : null}`;
  }
  return html`
    <div class="import-source">
      <label class="button-like">${v.chooseFile}
        <input type="file" accept=${v.accept} class="visually-hidden" onChange=${chooseFile} />
      </label>
      ${fileName ? html`<span class="muted">${fileName}</span>` : null}
      <button type="button" onClick=${async () => setSaved(await saveTemplate(v.template))}>${v.downloadTemplate}</button>
      ${saved ? html`<span class="muted" role="status">${saved}</span>` : null}
    </div>
    <label class="field"><span>${v.pasteLabel}</span>
      <textarea rows="5" class="mono" placeholder=${v.placeholder} value=${text} aria-label=${v.pasteLabel}
                onInput=${(e) => { setText(e.currentTarget.value); setFileName(null); setRefused(null); setDone(null); }} /></label>
    <p class="muted">${v.hint.before} <b>${v.hint.bold}</b> ${v.hint.after}</p>
    ${refused ?? v.fileError ? html`<p class="error" role="alert">${refused ?? v.fileError}</p>` : null}
    ${v.unknown ? html`<p>${v.unknown.label} <b>${v.unknown.columns.join(', ')}</b></p>` : null}
    ${v.summary ? html`<p data-testid="import-summary">${v.summary}</p>` : null}
    ${v.rows.length ? html`
      <div class="import-preview">
        <table>
          <thead><tr>${v.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
          <tbody>${v.rows.map((r) => html`
            <tr key=${r.line} data-line=${r.line}>
              <td>${r.line}</td>
              <td>${r.problem ? html`<span class="pill bad">${r.action}</span>` : r.action}</td>
              ${r.problem ? html`<td colspan=${v.columns.length - 2} class="error">${r.errors}</td>` : rowCells(r)}
            </tr>`)}
          </tbody>
        </table>
      </div>` : null}
    ${v.updatesNote ? html`<p class="muted">${v.updatesNote}</p>` : null}`;
}

function ImportDialog({ viewName, kind, rowCells, onImport, onClose, className }) {
  const [text, setText] = useState('');
  const [fileName, setFileName] = useState(null);
  const [done, setDone] = useState(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [saved, setSaved] = useState(null);
  const v = useView(viewName, kind ? { kind, text } : { text });
  if (!v) return null;
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      setDone(await onImport(text, v.reading));
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
    }
  };
  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className=${className} closeButton=${!done}>
      <${ImportBody} v=${v} text=${text} setText=${(t) => { setText(t); setError(null); }} fileName=${fileName}
        setFileName=${setFileName} done=${done} setDone=${setDone} saved=${saved} setSaved=${setSaved}
        rowCells=${rowCells} checkFile=${(fileHead) => view(viewName, kind ? { kind, text: '', fileHead } : { text: '', fileHead })} />
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
      <div class="actions">
        ${done ? null : html`<button type="button" class="primary" disabled=${busy || !v.importEnabled} onClick=${run}>${v.importLabel}</button>`}
        <button type="button" onClick=${onClose}>${done ? v.closeLabel : v.cancelLabel}</button>
      </div>
    <//>`;
}

export function ProductImportDialog({ onClose }) {
  const rowCells = (r) => html`<td>${r.code}</td><td>${r.name}</td><td>${r.cost}</td><td>${r.price}</td><td>${r.vat}</td><td>${r.qty}</td>`;
  return html`<${ImportDialog} viewName="productImport" rowCells=${rowCells} onClose=${onClose} className="stock-import"
    onImport=${(text, reading) => act('importProducts', text, reading)} />`;
}

export function PartyImportDialog({ kind, onClose }) {
  const rowCells = (r) => html`
    <td>${r.name}${r.matched ? html`<div class="muted">${r.matched}</div>` : null}</td>
    <td>${r.tin}</td><td>${r.vat}</td>${kind === 'customer' ? html`<td>${r.credit}</td>` : null}`;
  return html`<${ImportDialog} viewName="partyImport" kind=${kind} rowCells=${rowCells} onClose=${onClose} className="stock-import"
    onImport=${(text, reading) => act('importParties', kind, text, reading)} />`;
}

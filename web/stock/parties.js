// PartiesScreen ("customers" and "suppliers") with its PartyEditor. The list, its filter, the
// editor's checks, the duplicate warning and the record a save sends are C++'s ("screen" view of
// the id); the page only holds what is typed and sends the record back.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';
import { partyModals } from './party_modals.js';
import { AuditHistoryModal, HISTORY_LABEL } from '../components/audit_history.js';

function PartyEditor({ editor, typed, onType, onSave, onCancel, busy, refusal }) {
  return html`
    <section class="party-editor card" aria-label=${editor.heading}>
      <h2>${editor.heading}</h2>
      <div class="design-fields">
        ${editor.fields.map((f) => html`<div key=${f.key} class="field">
          <label for=${'party-' + f.key}>${f.label}</label>
          <input id=${'party-' + f.key} inputmode=${f.numeric ? 'numeric' : undefined} placeholder=${f.placeholder}
            value=${typed[f.key] ?? ''} onInput=${(e) => onType(f.key, e.currentTarget.value)} />
          ${f.error ? html`<p class="error small">${f.error}</p>` : null}
        </div>`)}
      </div>
      ${editor.duplicateWarning ? html`<p class="warning" role="status">${editor.duplicateWarning}</p>` : null}
      ${refusal ? html`<div class="notice error" role="alert"><b>${editor.notSavedHeading}</b><p>${refusal}</p></div>` : null}
      <div class="actions">
        <button type="button" disabled=${busy || !editor.mayAdd} onClick=${onSave}>${editor.saveLabel}</button>
        <button type="button" class="secondary" onClick=${onCancel}>${editor.cancelLabel}</button>
      </div>
    </section>`;
}

export function PartiesScreen({ screen }) {
  const [query, setQuery] = useState('');
  const [showOff, setShowOff] = useState(false);
  const [editor, setEditor] = useState(null);
  const [status, setStatus] = useState('');
  const [refusal, setRefusal] = useState('');
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const [modal, setModal] = useState(null);
  // Customers and suppliers share this module: moving between them starts afresh.
  useEffect(() => {
    setQuery('');
    setShowOff(false);
    setEditor(null);
    setStatus('');
    setRefusal('');
    setModal(null);
  }, [screen.id]);
  const v = useView('screen', { id: screen.id, args: { query, showOff, editor, rev } });
  if (!v || v.kind !== screen.id) return html`<h1>${screen.heading}</h1>`;
  const save = async () => {
    if (!v.editor?.mayAdd) return;
    setBusy(true);
    setRefusal('');
    try {
      const res = await act(v.saveAction, v.editor.record);
      if (res?.ok) {
        setStatus(v.editor.savedText);
        setEditor(null);
      } else {
        setRefusal(res?.error ?? '');
      }
    } catch (e) {
      setRefusal(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const toggle = async (row) => {
    try {
      const res = await act(v.saveAction, row.toggleRecord);
      setStatus(res?.ok ? '' : res?.error ?? '');
    } catch (e) {
      setStatus(e.message);
    } finally {
      setRev((n) => n + 1);
    }
  };
  const statement = async (row) => {
    try {
      const res = await act('customerStatement', row.id, row.statement.from, row.statement.to);
      if (!res?.print) return setStatus(v.statementFailed);
      await printHtmlPage(res.print.html, res.print.jobName);
    } catch (e) {
      setStatus(v.statementFailed);
    }
  };
  const open = (fields) => { setRefusal(''); setEditor({ ...fields }); };
  const Modals = modal?.kind === 'record'
    ? html`<${AuditHistoryModal} entity=${modal.entity} id=${modal.id} title=${modal.name} onClose=${() => setModal(null)} />`
    : partyModals(modal, () => { setModal(null); setRev((n) => n + 1); });
  return html`
    <h1>${v.title}</h1>
    <p class="muted">${v.intro}</p>
    ${!v.allowed ? null : html`
    <div class="row">
      <input type="search" class="search" placeholder=${v.searchPlaceholder} aria-label=${v.searchLabel}
        value=${query} onInput=${(e) => setQuery(e.currentTarget.value)} />
      ${v.showOffLabel ? html`<label class="check"><input type="checkbox" checked=${showOff}
        onChange=${(e) => setShowOff(e.currentTarget.checked)} /> ${v.showOffLabel}</label>` : null}
      <span class="spacer"></span>
      <button type="button" onClick=${() => open(v.blankEditor)}>${v.newLabel}</button>
    </div>
    ${status ? html`<p role="status">${status}</p>` : null}
    ${v.editor && editor ? html`<${PartyEditor} editor=${v.editor} typed=${editor} busy=${busy} refusal=${refusal}
      onType=${(key, text) => setEditor({ ...editor, [key]: text })} onSave=${save}
      onCancel=${() => { setEditor(null); setRefusal(''); }} />` : null}
    ${v.rows.length === 0 ? html`<p class="muted">${v.emptyText}</p>` : html`
    <table class="list parties">
      <thead><tr>${v.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>
        ${v.rows.map((r) => html`<tr key=${r.id} class=${r.off ? 'muted' : ''}>
          <td><b>${r.name}</b>${r.email ? html`<br /><small>${r.email}</small>` : null}</td>
          <td>${r.tin}</td><td>${r.vatNumber}</td><td>${r.phone}</td>
          ${'creditLimit' in r ? html`<td class="num">${r.creditLimit}</td>` : null}
          <td>${r.status}</td>
          <td class="row-actions">
            <button type="button" class="secondary" onClick=${() => open(r.editFields)}>${r.editLabel}</button>
            <button type="button" class="secondary" onClick=${() => setModal({ kind: 'history', side: v.one, partyId: r.id, name: r.name })}>${r.historyLabel}</button>
            ${r.projectsLabel ? html`<button type="button" class="secondary" onClick=${() => setModal({ kind: 'account', customerId: r.id, name: r.name })}>${r.projectsLabel}</button>` : null}
            ${r.statement ? html`<button type="button" class="secondary" onClick=${() => statement(r)}>${r.statement.label}</button>` : null}
            <button type="button" class="secondary" onClick=${() => setModal({ kind: 'record', entity: v.one, id: r.id, name: r.name })}>${HISTORY_LABEL}</button>
            <button type="button" class="secondary" onClick=${() => toggle(r)}>${r.toggleLabel}</button>
          </td>
        </tr>`)}
      </tbody>
    </table>
    ${v.more ? html`<p class="muted">${v.more}</p>` : null}`}`}
    ${Modals}`;
}

registerScreen('customers', PartiesScreen);
registerScreen('suppliers', PartiesScreen);

// UsersScreen: everyone who may log in, the editor of one person, and each person's history.
// The list, the summaries, what each permission box does when clicked, whether "Save" is
// enabled and the person it sends are the view's ("users"); saveStaff decides and refuses.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { Dialog } from '../components/dialog.js';
import { AuditHistoryModal } from '../components/audit_history.js';
import { registerScreen } from './screens.js';

function UserEditor({ e, editing, setEditing, pin, setPin, busy, refusal, onSave, onClose }) {
  const set = (patch) => setEditing({ ...editing, ...patch });
  const a = e.access;
  return html`
    <${Dialog} title=${e.title} onClose=${onClose} className="user-editor">
      <form onSubmit=${(ev) => { ev.preventDefault(); if (e.canSave && !busy) onSave(); }}>
        <label class="field">${e.nameLabel} <input value=${editing.name} onInput=${(ev) => set({ name: ev.currentTarget.value })} /></label>
        <label class="field">${e.roleLabel}
          <select value=${e.role} onChange=${(ev) => set({ role: ev.currentTarget.value })}>
            ${e.roles.map((r) => html`<option value=${r.value}>${r.label}</option>`)}
          </select></label>
        <fieldset><legend>${e.accessHeading}</legend>
          <p>${a.text}</p>
          ${a.kind === 'role' ? html`<button type="button" class="secondary" onClick=${() => set({ permissions: a.permissions })}>${a.button}</button>` : null}
          ${a.kind === 'individual' ? html`
            ${a.boxes.map((x) => html`<label key=${x.key} class="permission">
              <input type="checkbox" checked=${x.checked} onChange=${() => set({ permissions: x.toggled })} />
              ${x.label} <small class="muted">${x.hint}</small></label>`)}
            <button type="button" class="secondary" onClick=${() => set({ permissions: null })}>${a.button}</button>` : null}
        </fieldset>
        <label><input type="checkbox" checked=${e.desk} disabled=${e.deskLocked}
               onChange=${(ev) => set({ may_use_desk: ev.currentTarget.checked })} /> ${e.deskLabel}</label>
        ${e.deskLockedText ? html`<p class="muted">${e.deskLockedText}</p>` : null}
        <p class="muted">${e.deskHint}</p>
        <label class="field">${e.pinLabel}
          <input type="password" inputmode="numeric" autocomplete="new-password" value=${e.pinAsked === pin ? e.pin : pin}
                 onInput=${(ev) => setPin(ev.currentTarget.value)} /></label>
        ${e.activeLabel ? html`<label><input type="checkbox" checked=${e.active}
               onChange=${(ev) => set({ active: ev.currentTarget.checked })} /> ${e.activeLabel}</label>` : null}
        ${refusal ? html`<p class="error" role="alert">${refusal}</p>` : null}
        <div class="dialog-buttons">
          <button type="button" onClick=${onClose}>${e.cancel}</button>
          <button type="submit" class="primary" disabled=${!e.canSave || busy}>${e.save}</button>
        </div>
      </form>
    <//>`;
}

export function UsersScreen({ screen }) {
  const [editing, setEditing] = useState(null);
  const [pin, setPin] = useState('');
  const [busy, setBusy] = useState(false);
  const [refusal, setRefusal] = useState('');
  const [history, setHistory] = useState(null);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'users', args: { editing: editing ?? undefined, pin, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const open = (person) => { setRefusal(''); setPin(''); setEditing(person); };
  const close = () => { setEditing(null); setPin(''); setRefusal(''); };
  const save = async () => {
    setBusy(true);
    setRefusal('');
    try {
      // Asked afresh: the shown view may not yet have caught up with the last change.
      const e = (await view('screen', { id: 'users', args: { editing, pin, rev } })).editor;
      if (!e.canSave) return;
      const res = await act('saveStaff', e.person, e.pinToSend);
      if (res && res.ok === false) return setRefusal(res.error);
      close();
    } catch (err) {
      setRefusal(err.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  return html`
    <div class="screen-head">
      <h1>${v.heading}</h1>
      <button type="button" class="primary" onClick=${() => open(v.newPerson)}>${v.add}</button>
    </div>
    ${v.rows.length === 0 ? html`<p class="muted">${v.empty}</p>` : html`
      <table class="list users">
        <thead><tr>${v.columns.map((c) => html`<th>${c}</th>`)}<th></th></tr></thead>
        <tbody>${v.rows.map((r) => html`<tr key=${r.id}>
          <td>${r.name}</td><td>${r.role}</td><td>${r.access}</td><td>${r.desk}</td><td>${r.status}</td>
          <td class="row-actions">
            <button type="button" class="secondary" onClick=${() => open({ ...r.record, isNew: false })}>${v.edit}</button>
            <button type="button" class="secondary" onClick=${() => setHistory({ id: r.id, title: r.name })}>${v.history}</button>
          </td></tr>`)}</tbody>
      </table>`}
    ${editing && v.editor ? html`<${UserEditor} e=${v.editor} editing=${editing} setEditing=${setEditing} pin=${pin} setPin=${setPin}
      busy=${busy} refusal=${refusal} onSave=${save} onClose=${close} />` : null}
    ${history ? html`<${AuditHistoryModal} entity="staff" id=${history.id} title=${history.title} onClose=${() => setHistory(null)} />` : null}`;
}

registerScreen('users', UsersScreen);

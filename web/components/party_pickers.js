// The party pickers: `PartyField`, a combobox of the parties a typed name, TIN or VAT number
// suggests; `SupplierPicker`, the supplier of a document with the tax details it carries; and
// `CustomerPicker`. What is suggested, the notes, the clash warning and the differences from the
// record are all C++'s ("view.partyField", "view.supplierPicker", "view.customerPicker").
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { useView } from '../store.js';

let nextToken = 1;

// The combobox itself over a list answer {suggestions, exact, newEntry, hideList, listLabel}.
function Combobox({ id, label, value, list, placeholder, onType, onPick, pickedId, children }) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const entries = list ? [...list.suggestions, ...(list.newEntry ? [{ isNew: true, ...list.newEntry }] : [])] : [];
  const shown = open && entries.length > 0 && !list?.hideList;
  useEffect(() => setActive(0), [value]);
  const choose = (entry) => {
    setOpen(false);
    if (entry && !entry.isNew) onPick(entry);
  };
  const onKeyDown = (e) => {
    if (!shown) {
      if (e.key === 'ArrowDown') { setOpen(true); e.preventDefault(); }
      return;
    }
    if (e.key === 'ArrowDown') { setActive((a) => (a + 1) % entries.length); e.preventDefault(); }
    else if (e.key === 'ArrowUp') { setActive((a) => (a - 1 + entries.length) % entries.length); e.preventDefault(); }
    else if (e.key === 'Enter') { choose(entries[active]); e.preventDefault(); }
    else if (e.key === 'Escape') { setOpen(false); e.preventDefault(); e.stopPropagation(); }
  };
  const onBlur = () => {
    setOpen(false);
    // Leaving the field with a name that names a party exactly picks it.
    if (list?.exact && list.exact.id !== pickedId) onPick(list.exact);
  };
  const listId = id + '-list';
  return html`
    <div class="field party-field">
      <label for=${id}>${label}</label>
      <input id=${id} role="combobox" aria-autocomplete="list" aria-expanded=${shown ? 'true' : 'false'}
        aria-controls=${listId} aria-activedescendant=${shown ? `${id}-opt-${active}` : undefined}
        autocomplete="off" placeholder=${placeholder} value=${value}
        onInput=${(e) => { onType(e.currentTarget.value); setOpen(true); }}
        onFocus=${() => setOpen(true)} onBlur=${onBlur} onKeyDown=${onKeyDown} />
      ${shown ? html`<ul id=${listId} role="listbox" class="menu party-list" aria-label=${list.listLabel}>
        ${entries.map((entry, i) => html`<li key=${entry.isNew ? 'new' : entry.id} id=${`${id}-opt-${i}`} role="option"
          aria-selected=${i === active ? 'true' : 'false'} class=${i === active ? 'active' : ''}
          onMouseDown=${(e) => { e.preventDefault(); choose(entry); }} onMouseEnter=${() => setActive(i)}>
          ${entry.isNew ? html`<span>${entry.text}</span><small class="muted">${entry.small}</small>`
            : html`<b>${entry.name}</b><small class="muted">${entry.line}</small>`}
        </li>`)}
      </ul>` : null}
      ${children}
    </div>`;
}

// A field naming a party of either kind; `noun` is "customer" or "supplier".
export function PartyField({ id, label, noun, offerNew = false, value, picked, placeholder, onType, onPick, children }) {
  const token = useRef(id ?? 'party-' + nextToken++);
  const list = useView('partyField', { kind: noun, typed: value, pickedId: picked?.id ?? '', offerNew });
  return html`<${Combobox} id=${token.current} label=${label} value=${value} list=${list} placeholder=${placeholder}
    onType=${onType} onPick=${onPick} pickedId=${picked?.id ?? ''}>${children}<//>`;
}

export const EMPTY_SUPPLIER_CHOICE = {
  name: '', supplierId: null, details: { tin: '', vat_number: '', address: '', phone: '' }, updateRecord: false,
};

// value: {name, supplierId, details, updateRecord}; the view's answer is handed to `onView` so a
// document can send the record update and the new supplier's details C++ worked out.
export function SupplierPicker({ value, onChange, fields, idPrefix = 'sup', reloadKey = 0, onPicked, label = 'Supplier',
  vatNote, onView }) {
  const v = useView('supplierPicker', { choice: value, fields, idPrefix, label, reloadKey });
  useEffect(() => { if (v) onView?.(v); }, [v]);
  // Once read, a typed name that names a supplier exactly chooses it, the typed details kept.
  const adopted = useRef(false);
  useEffect(() => {
    if (!v || adopted.current) return;
    adopted.current = true;
    if (!value.supplierId && v.field.exact && v.field.exact.name === value.name) {
      onChange({ ...value, supplierId: v.field.exact.id });
    }
  }, [v]);
  if (!v) return null;
  const pick = (s) => {
    const choice = { name: s.name, supplierId: s.id, details: { ...EMPTY_SUPPLIER_CHOICE.details, ...(s.details ?? {}) }, updateRecord: false };
    onChange(choice);
    onPicked?.(s);
  };
  const type = (text) => onChange({ ...value, name: text, supplierId: text === value.name ? value.supplierId : null,
    updateRecord: text === value.name ? value.updateRecord : false });
  const setDetail = (key, text) => onChange({ ...value, details: { ...value.details, [key]: text } });
  return html`
    <fieldset class="supplier-picker">
      <${Combobox} id=${v.nameId} label=${v.label} value=${value.name} list=${v.field} placeholder=${v.placeholder}
        onType=${type} onPick=${pick} pickedId=${v.supplierId ?? ''}>
        ${v.note ? html`<p class="muted small">${v.note}</p>` : null}
      <//>
      ${v.fields.map((f) => html`<div key=${f.key} class=${'field' + (f.wide ? ' wide' : '')}>
        <label for=${f.id}>${f.label}</label>
        <input id=${f.id} inputmode=${f.numeric ? 'numeric' : undefined} placeholder=${f.placeholder}
          value=${value.details[f.key] ?? ''} onInput=${(e) => setDetail(f.key, e.currentTarget.value)} />
        ${f.key === 'vat_number' && vatNote ? html`<p class="muted small">${vatNote}</p>` : null}
      </div>`)}
      ${v.clash ? html`<p class="warning" role="status">${v.clash.text}
        <button type="button" class="secondary" onClick=${() => pick({ id: v.clash.supplierId, name: v.clash.name, details: v.clash.details })}>${v.clash.useLabel}</button></p>` : null}
      ${v.changes ? html`<div class="note"><p>${v.changes.heading}</p>
        <ul>${v.changes.rows.map((c) => html`<li key=${c.label}>${c.label}: ${c.from} to <b>${c.to}</b></li>`)}</ul>
        <label class="check"><input type="checkbox" checked=${value.updateRecord}
          onChange=${(e) => onChange({ ...value, updateRecord: e.currentTarget.checked })} /> ${v.changes.checkLabel}</label>
      </div>` : null}
    </fieldset>`;
}

// Chooses a customer on file; a name not on file stands as typed, with the caller's note.
export function CustomerPicker({ id, label = 'Customer', name, customer, onChange, newNote }) {
  const token = useRef(id ?? 'customer-' + nextToken++);
  const v = useView('customerPicker', { typed: name, customerId: customer?.id ?? '', label });
  if (!v) return null;
  return html`<${Combobox} id=${token.current} label=${v.label} value=${name} list=${v.field} placeholder=${v.placeholder}
    pickedId=${v.customerId ?? ''}
    onType=${(text) => onChange(text, customer && text === customer.name ? customer : null)}
    onPick=${(c) => onChange(c.name, { id: c.id, name: c.name })}>
    ${v.note ? html`<p class="muted small">${v.note}</p>` : v.isNew && newNote ? html`<p class="muted small">${newNote}</p>` : null}
  <//>`;
}

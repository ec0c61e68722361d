// BuyerDialog: attaches the customer a fiscal tax invoice is made out to, or records a new one.
// The list, its texts and the new buyer's checks are C++'s (view.buyerDialog, view.newBuyer);
// the page reads the customers, stores a checked new one and attaches through the store.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { Dialog } from '../components/dialog.js';

const EMPTY_FORM = { name: '', tin: '', vatNumber: '', address: '', city: '', phone: '' };

export function BuyerDialog({ onClose }) {
  const [customers, setCustomers] = useState([]);
  const [search, setSearch] = useState('');
  const [form, setForm] = useState(null);
  const [message, setMessage] = useState('');
  const v = useView('buyerDialog', { customers, search });

  useEffect(() => {
    act('repos.listCustomers').then(setCustomers, (e) => setMessage(e.message));
  }, []);

  const attach = async (customer) => {
    try {
      await act('setSaleCustomer', customer);
      onClose();
    } catch (e) {
      setMessage(e.message);
    }
  };
  const save = async () => {
    setMessage('');
    try {
      const checked = await view('newBuyer', { form });
      if (checked.error) {
        setMessage(checked.error);
        return;
      }
      await act('repos.upsertCustomer', checked.customer);
      await attach(checked.customer);
    } catch (e) {
      setMessage(e.message || v.form.saveFailed);
    }
  };

  if (!v) return null;
  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className="buyer-dialog">
      <p class="hint">${v.hint}</p>
      ${v.attached ? html`<p>${v.attached} <button type="button" class="link" onClick=${() => attach(null)}>${v.removeLabel}</button></p>` : null}
      ${form ? html`
        <form onSubmit=${(e) => { e.preventDefault(); save(); }}>
          ${v.form.fields.map((f) => html`
            <label class="field" key=${f.key}>
              <span>${f.label}</span>
              <input placeholder=${f.placeholder} value=${form[f.key]}
                     onInput=${(e) => setForm({ ...form, [f.key]: e.currentTarget.value })} />
            </label>`)}
          <p class="hint">${v.form.hint}</p>
          ${message ? html`<p class="error" role="alert">${message}</p>` : null}
          <div class="actions">
            <button type="button" onClick=${() => setForm(null)}>${v.form.cancelLabel}</button>
            <button type="submit" class="primary">${v.form.saveLabel}</button>
          </div>
        </form>` : html`
        <input type="search" placeholder=${v.searchPlaceholder} value=${search}
               onInput=${(e) => setSearch(e.currentTarget.value)} />
        <ul class="buyer-list">
          ${v.rows.map((r) => html`
            <li key=${r.customer.id}>
              <strong>${r.name}</strong> <span>${r.detail}</span>
              ${r.warning ? html`<small class="note">${r.warning}</small>` : null}
              <button type="button" onClick=${() => attach(r.customer)}>${r.attachLabel}</button>
            </li>`)}
        </ul>
        ${v.empty ? html`<p class="empty">${v.empty}</p>` : null}
        ${message ? html`<p class="error" role="alert">${message}</p>` : null}
        <button type="button" onClick=${() => setForm({ ...EMPTY_FORM })}>${v.newLabel}</button>`}
    <//>`;
}

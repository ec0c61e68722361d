// ContractsScreen: the list of contracts, the new contract from a priced bill, and one contract
// with its terms, dates, cover, certificates, variations and subcontracts. Every text, figure, enabled state
// and request is C++'s ("contracts" view); the page keeps what is being typed, asks the view for
// the request at the click, and sends it.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

const pill = (p) => (p ? html`<span class=${`tag ${p.tone}`}>${p.label}</span>` : null);

function Field({ f, value, onChange, disabled }) {
  const change = (e) => onChange(f.key, e.currentTarget.value);
  const control = f.type === 'select'
    ? html`<select aria-label=${f.label} value=${value} disabled=${disabled} onChange=${change}>
        ${f.options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>`
    : html`<input aria-label=${f.label} type=${f.type === 'date' ? 'date' : 'text'} value=${value} placeholder=${f.hint ?? ''}
        disabled=${disabled} onInput=${change} />`;
  return html`<label>${f.label} ${control}</label>`;
}

// A form's button: while its request runs it shows the view's busy label and cannot be pressed twice.
function RunButton({ b, onRun }) {
  const [busy, setBusy] = useState(false);
  const click = async () => {
    setBusy(true);
    try { await onRun(); } finally { setBusy(false); }
  };
  return html`<button type="button" disabled=${busy} onClick=${click}>${busy && b.busyLabel ? b.busyLabel : b.label}</button>`;
}

// A form of the view: its fields show what was typed (else the stored value the view gives).
function Form({ form, typed, setTyped, run, onCancel }) {
  if (!form) return null;
  if (form.emptyText) {
    return html`<section class="card"><h2>${form.title}</h2><p>${form.emptyText}</p>
      <button type="button" class="secondary" onClick=${onCancel}>${form.closeLabel ?? form.cancelLabel}</button></section>`;
  }
  const values = typed[form.id] ?? {};
  const set = (key, value) => setTyped({ ...typed, [form.id]: { ...values, ...(form.titleFor ? { titleFor: form.titleFor } : {}), [key]: value } });
  return html`<section class="card contract-form" data-form=${form.id}>
    ${form.title ? html`<h2>${form.title}</h2>` : null}
    ${(form.fields ?? []).map((f) => html`<${Field} key=${f.key} f=${f} value=${values[f.key] ?? f.value} onChange=${set} disabled=${form.disabled} />`)}
    ${form.bills ? html`<fieldset><legend>${form.bills.label}</legend>${form.bills.options.map((o) => html`<label key=${o.value}>
      <input type="checkbox" checked=${(values.bills ?? form.bills.chosen).includes(o.value)}
        onChange=${(e) => { const now = values.bills ?? form.bills.chosen; set('bills', e.currentTarget.checked ? [...now, o.value] : now.filter((b) => b !== o.value)); }} />
      ${o.label}</label>`)}</fieldset>` : null}
    ${form.live ? html`<p>${pill({ label: form.live.pill, tone: form.live.tone })} ${form.live.text}</p>` : null}
    ${form.text ? html`<p class="muted">${form.text}</p>` : null}
    <div class="row">${(form.buttons ?? []).map((b) => html`<${RunButton} key=${b.label} b=${b} onRun=${() => run(form.id, b.label)} />`)}
      ${form.cancelLabel ? html`<button type="button" class="secondary" onClick=${onCancel}>${form.cancelLabel}</button>` : null}</div>
  </section>`;
}

function Table({ columns, children }) {
  return html`<table class="list"><thead><tr>${columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead><tbody>${children}</tbody></table>`;
}

function VariationEditor({ ed, typed, setTyped, run }) {
  const values = typed.vo ?? { id: ed.variationId };
  const lines = values.lines ?? ed.lines;
  const setLines = (next) => setTyped({ ...typed, vo: { ...values, id: ed.variationId, lines: next } });
  const setLine = (i, key, value) => setLines(lines.map((l, j) => (j === i ? { ...l, [key]: value } : l)));
  const set = (key, value) => setTyped({ ...typed, vo: { ...values, id: ed.variationId, lines, [key]: value } });
  return html`<section class="card variation-editor"><h3>${ed.heading}</h3>
    ${ed.fields.map((f) => html`<${Field} key=${f.key} f=${f} value=${values[f.key] ?? f.value} onChange=${set} disabled=${!ed.editable} />`)}
    <${Table} columns=${ed.columns}>${ed.lines.map((l, i) => html`<tr key=${i}>
      <td>${l.kindLabel}</td>
      <td>${l.kind === 'bill' ? html`<select aria-label="Bill item" value=${l.boq_line_id} disabled=${!ed.editable}
          onChange=${(e) => setLine(i, 'boq_line_id', e.currentTarget.value)}>${ed.items.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>` : null}
        <input aria-label="Description" value=${lines[i]?.description ?? l.description} placeholder=${l.kind === 'daywork' ? ed.dayworkHint : ''} disabled=${!ed.editable}
          onInput=${(e) => setLine(i, 'description', e.currentTarget.value)} /></td>
      <td><input aria-label="Unit" size="4" value=${lines[i]?.unit ?? l.unit} disabled=${!ed.editable} onInput=${(e) => setLine(i, 'unit', e.currentTarget.value)} /></td>
      <td><input aria-label="Qty" size="8" value=${lines[i]?.qty ?? l.qty} placeholder=${ed.qtyHint} disabled=${!ed.editable} onInput=${(e) => setLine(i, 'qty', e.currentTarget.value)} /></td>
      <td><input aria-label="Rate" size="8" value=${lines[i]?.rate ?? l.rate} disabled=${!ed.editable} onInput=${(e) => setLine(i, 'rate', e.currentTarget.value)} /></td>
      <td class="num">${l.amount}</td>
      <td>${ed.editable ? html`<button type="button" class="link" onClick=${() => setLines(lines.filter((_, j) => j !== i))}>Remove</button>` : null}</td>
    </tr>`)}<tr><td colspan="5"><b>${ed.totalLabel}</b></td><td class="num"><b>${ed.total}</b></td><td></td></tr></${Table}>
    ${ed.editable ? html`<div class="row">${ed.addLabels.map((a) => html`<button key=${a.value} type="button" class="secondary"
      onClick=${() => setLines([...lines.map((l, i) => ({ ...ed.lines[i], ...l })), { kind: a.value, boq_line_id: '', description: '', unit: '', qty: '', rate: '' }])}>${a.label}</button>`)}</div>` : null}
    ${ed.byField ? html`<${Field} f=${ed.byField} value=${values.by ?? ''} onChange=${set} />` : null}
    ${ed.reopenText ? html`<p class="muted">${ed.reopenText}</p>` : null}
    <div class="row">${ed.buttons.map((b) => html`<button key=${b.label} type="button" onClick=${() => run('vo', b.label)}>${b.label}</button>`)}</div>
  </section>`;
}

// The certificate open in the certificates panel: a valuation measured item by item, or an advance
// or release of one amount. What is typed goes back to the view, which works the figures.
function CertificateEditor({ ed, cert, setCert, typed, setTyped, shown, setShown, run }) {
  if (ed.problem) return html`<p class="error">${ed.problem}</p>`;
  const setEntry = (key, value) => setCert({ entries: { ...(cert.entries ?? {}), [key]: value } });
  const change = (key, value) => setCert({ [key]: value });
  return html`<section class="card certificate-editor"><h3>${ed.name}</h3>
    ${ed.fields.map((f) => html`<${Field} key=${f.key} f=${f} value=${cert[f.key] ?? f.value} onChange=${change} disabled=${!ed.editable} />`)}
    ${ed.kind === 'valuation' ? html`<p class="muted">${ed.help}</p>
      <div class="row"><${Field} f=${ed.find} value=${cert.find ?? ed.find.value} onChange=${change} />
        <${Field} f=${ed.filter} value=${cert.filter ?? ed.filter.value} onChange=${change} /></div>
      <${Table} columns=${ed.columns}>${ed.rows.map((r) => html`<tr key=${r.key}>
        <td>${r.ref}</td><td>${r.description}</td><td>${r.billQty ?? ''}</td>
        <td><input aria-label=${`Done to date ${r.ref}`} size="8" value=${cert.entries?.[r.key] ?? r.entry} placeholder=${r.hint ?? ''}
          disabled=${!ed.editable} onInput=${(e) => setEntry(r.key, e.currentTarget.value)} /> ${pill(r.over)}</td>
        <td class="num">${r.rate ?? ''}</td><td class="num">${r.value}</td><td class="num">${r.thisCertificate}</td></tr>`)}
        ${(ed.footer ?? []).map((f) => html`<tr key=${f.label}><td colspan="5">${f.bold ? html`<b>${f.label}</b>` : f.label}</td>
          <td class="num">${f.bold ? html`<b>${f.value}</b>` : f.value}</td><td class="num">${f.increment ?? ''}</td></tr>`)}</${Table}>
      ${ed.emptyText ? html`<p class="muted">${ed.emptyText}</p>` : null}
      ${ed.overText ? html`<p class="alert warn">${ed.overText}</p>` : null}
      ${ed.figuresProblem ? html`<p class="error" role="alert">${ed.figuresProblem}</p>` : null}` : null}
    ${ed.figures ? html`<table class="list certificate-figures"><tbody>${ed.figures.map((f) => html`<tr key=${f.label}>
      <td>${f.bold ? html`<b>${f.label}</b>` : f.label}</td><td class="num">${f.bold ? html`<b>${f.value}</b>` : f.value}</td></tr>`)}</tbody></table>` : null}
    ${ed.text ? html`<p class="muted">${ed.text}</p>` : null}
    <div class="row">${ed.buttons.map((b) => html`<${RunButton} key=${b.label} b=${b} onRun=${() => run('cert', b.label)} />`)}</div>
    ${ed.certify ? html`<div class="row certify"><${Field} f=${ed.certify.field} value=${cert.by ?? ed.certify.field.value} onChange=${change} />
      <${RunButton} b=${ed.certify.button} onRun=${() => run('certify', ed.certify.button.label)} /></div>` : null}
    ${ed.wht ? html`<div class="wht"><p>${ed.wht.text}</p>
      ${ed.wht.recordLabel && !ed.wht.form ? html`<button type="button" class="secondary" onClick=${() => setShown({ ...shown, wht: true })}>${ed.wht.recordLabel}</button>` : null}
      <${Form} form=${ed.wht.form} typed=${typed} setTyped=${setTyped} run=${run}
        onCancel=${() => { setShown({ ...shown, wht: false }); setTyped({ ...typed, wht: undefined }); }} /></div>` : null}
  </section>`;
}

function CertificatesPanel({ cp, typed, setTyped, shown, setShown, run, printView }) {
  if (!cp) return null;
  const cert = typed.cert ?? {};
  const setCert = (patch) => setTyped({ ...typed, cert: { ...cert, ...patch } });
  const openRow = (r) => {
    setShown({ ...shown, wht: false });
    setTyped({ ...typed, wht: undefined, cert: r.id === cert.id ? undefined : { id: r.id } });
  };
  return html`<section class="card certificates"><h2>${cp.title}</h2>
    ${cp.start.length || cp.finalAccount ? html`<div class="row">${cp.start.map((b) => html`<${RunButton} key=${b.label} b=${b} onRun=${() => run('certs', b.label)} />`)}
      ${cp.finalAccount ? html`<${RunButton} b=${cp.finalAccount} onRun=${() => printView(cp.finalAccount)} />` : null}</div>` : null}
    <p class="muted">${cp.basisText}</p>
    ${cp.emptyText ? html`<p class="muted">${cp.emptyText}</p>` : html`<${Table} columns=${cp.columns}>${cp.rows.map((r) => html`<tr key=${r.id}>
      <td>${r.name}${r.below ? html`<br /><small>${r.below}</small>` : null}</td><td>${r.to}</td><td>${pill(r.stage)}</td>
      <td class="num">${r.gross ?? ''}</td><td class="num">${r.due ?? ''}</td><td class="num">${r.vat ?? ''}</td>
      <td class="num">${r.invoice ? html`<b>${r.invoice}</b>` : ''}</td>
      <td>${r.openLabel ? html`<button type="button" class="link" aria-label=${`${r.openLabel} ${r.name}`} onClick=${() => openRow(r)}>${r.openLabel}</button>` : null}</td></tr>`)}</${Table}>`}
    ${cp.editor ? html`<${CertificateEditor} ed=${cp.editor} cert=${cert} setCert=${setCert} typed=${typed} setTyped=${setTyped}
      shown=${shown} setShown=${setShown} run=${run} />` : null}
    <div class="row">
      <div class="card retention"><table class="list"><tbody>${cp.retention.rows.map((r) => html`<tr key=${r.label}>
        <td>${r.label}</td><td class="num">${r.bold ? html`<b>${r.value}</b>` : r.value}</td></tr>`)}</tbody></table>
        <p class="muted small">${cp.retention.text}</p></div>
      <div class="card job"><h3>${cp.job.title}</h3><table class="list"><tbody>${cp.job.rows.map((r) => html`<tr key=${r.label}>
        <td>${r.label}</td><td class="num">${r.value}</td></tr>`)}</tbody></table>
        ${cp.job.note ? html`<p class="muted small">${cp.job.note}</p>` : null}</div></div>
    ${cp.whtSuffered ? html`<h3>${cp.whtSuffered.title}</h3><${Table} columns=${cp.whtSuffered.columns}>${cp.whtSuffered.rows.map((r) => html`<tr key=${r.id}>
      <td>${r.paidOn}</td><td>${r.against}</td><td>${r.certificate}</td><td class="num">${r.tax}</td></tr>`)}
      <tr><td colspan="3"><b>${cp.whtSuffered.totalLabel}</b></td><td class="num"><b>${cp.whtSuffered.total}</b></td></tr></${Table}>` : null}
  </section>`;
}

function ContractPage({ p, typed, setTyped, shown, setShown, run, printView, onBack, message, error }) {
  const show = (id, values) => { setShown({ ...shown, [id]: true }); if (values) setTyped({ ...typed, [id]: values }); };
  const hide = (id) => { setShown({ ...shown, [id]: false }); setTyped({ ...typed, [id]: undefined }); };
  const cv = p.cover;
  const vp = p.variations;
  const sp = p.subcontracts;
  const pp = p.payments;
  return html`
    <button type="button" class="link" onClick=${onBack}>${p.backLabel}</button>
    <div class="row head"><h1>${p.heading}</h1>${pill(p.stage)}
      <button type="button" class="secondary" onClick=${() => run('page', p.print.label)}>${p.print.label}</button></div>
    <p class="muted">${p.from}</p>
    ${message ? html`<p class="ok" role="status">${message}</p>` : null}
    ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    <div class="row totals">${p.totals.map((t) => html`<div key=${t.label} class="total"><small>${t.label}</small><b>${t.value}</b></div>`)}</div>
    ${p.attention.map((a, i) => html`<p key=${i} class=${`alert ${a.tone}`}>${a.text}</p>`)}
    <${Form} form=${p.terms} typed=${typed} setTyped=${setTyped} run=${run} />
    <section class="card"><h2>${p.dates.title}</h2>${p.dates.hint ? html`<p class="muted">${p.dates.hint}</p>` : html`
      <div class="dates-line">${p.dates.points.map((d) => html`<span key=${d.label} style=${`left:${d.share}%`}>${d.label}<br /><small>${d.date}</small></span>`)}
        ${p.dates.today ? html`<span class="today" style=${`left:${p.dates.today.share}%`}>${p.dates.today.label}</span>` : null}</div>`}</section>
    <section class="card"><div class="row head"><h2>${cv.title}</h2>
      ${cv.addLabel ? html`<button type="button" class="secondary" onClick=${() => show('cover', cv.addForm)}>${cv.addLabel}</button>` : null}</div>
      <${Form} form=${cv.form} typed=${typed} setTyped=${setTyped} run=${run} onCancel=${() => hide('cover')} />
      ${cv.emptyText ? html`<p class="muted">${cv.emptyText}</p>` : html`<${Table} columns=${cv.columns}>${cv.rows.map((r) => html`<tr key=${r.id}>
        <td>${r.what}<br /><small>${r.below}</small></td><td>${r.from}</td><td class="num">${r.amount}</td>
        <td>${r.expires ? html`${r.expires.date} ${pill({ label: r.expires.pill, tone: r.expires.tone })}` : null}</td>
        <td>${r.change ? html`<button type="button" class="link" onClick=${() => show('cover', r.change.form)}>${r.change.label}</button>
          <button type="button" class="link" onClick=${() => run(`cover-row:${r.id}`, r.remove.label)}>${r.remove.label}</button>` : null}</td></tr>`)}</${Table}>`}
    </section>
    <${CertificatesPanel} cp=${p.certificates} typed=${typed} setTyped=${setTyped} shown=${shown} setShown=${setShown} run=${run}
      printView=${printView} />
    <section class="card"><div class="row head"><h2>${vp.title}</h2>
      ${vp.proposeLabel ? html`<button type="button" class="secondary" onClick=${() => show('propose', {})}>${vp.proposeLabel}</button>` : null}</div>
      <${Form} form=${vp.form} typed=${typed} setTyped=${setTyped} run=${run} onCancel=${() => hide('propose')} />
      ${vp.emptyText ? html`<p class="muted">${vp.emptyText}</p>` : html`<${Table} columns=${vp.columns}>${vp.rows.map((r) => html`<tr key=${r.id}>
        <td>${r.vo}</td><td>${r.title}<br /><small>${r.below}</small></td><td class="num">${r.amount}</td>
        <td>${pill(r.status)}${r.decided ? html`<br /><small>${r.decided}</small>` : null}</td>
        <td><button type="button" class="link" aria-label=${`${r.openLabel} ${r.vo}`} onClick=${() => setTyped({ ...typed, vo: { id: r.id } })}>${r.openLabel}</button></td></tr>`)}</${Table}>`}
      <p class="muted small">${vp.note}${vp.note2 ? html` ${vp.note2}` : null}</p>
      ${vp.editor ? html`<${VariationEditor} ed=${vp.editor} typed=${typed} setTyped=${setTyped} run=${run} />` : null}
    </section>
    <section class="card"><div class="row head"><h2>${sp.title}</h2>
      ${sp.letLabel ? html`<button type="button" class="secondary" onClick=${() => show('sub', sp.letForm)}>${sp.letLabel}</button>` : null}</div>
      <${Form} form=${sp.form} typed=${typed} setTyped=${setTyped} run=${run} onCancel=${() => hide('sub')} />
      <${Form} form=${sp.clearanceForm} typed=${typed} setTyped=${setTyped} run=${run} onCancel=${() => hide('clearance')} />
      ${sp.warning ? html`<p class="alert warn">${sp.warning}</p>` : null}
      ${sp.emptyText ? html`<p class="muted">${sp.emptyText}</p>` : html`<${Table} columns=${sp.columns}>${sp.rows.map((r) => html`<tr key=${r.id}>
        <td>${r.sc}${r.stage ? html`<br /><small>${r.stage}</small>` : null}</td><td>${r.supplier}<br /><small>${r.work}</small></td>
        <td>${r.bills}</td><td class="num">${r.sum}</td><td>${r.retention}</td>
        <td>${pill(r.clearance)} ${r.record ? html`<button type="button" class="link" onClick=${() => show('clearance', { supplierId: r.record.supplierId })}>${r.record.label}</button>` : null}</td>
        <td>${r.change ? html`<button type="button" class="link" onClick=${() => show('sub', r.change.form)}>${r.change.label}</button>` : null}</td></tr>`)}</${Table}>`}
    </section>
    ${pp ? html`<section class="card"><div class="row head"><h2>${pp.title}</h2>
      ${pp.payLabel ? html`<button type="button" class="secondary" onClick=${() => show('pay', {})}>${pp.payLabel}</button>` : null}</div>
      <${Form} form=${pp.form} typed=${typed} setTyped=${setTyped} run=${run} onCancel=${() => hide('pay')} />
      ${pp.form?.confirmSignedOffLabel && error?.endsWith(pp.form.signOffRefusalEnding) ? html`<button type="button" class="secondary"
        onClick=${() => run('pay', pp.form.buttons[0].label, true)}>${pp.form.confirmSignedOffLabel}</button>` : null}
      ${pp.rows.length ? html`<${Table} columns=${pp.columns}>${pp.rows.map((r) => html`<tr key=${r.id}>
        <td>${r.payment}<br /><small>${r.supplier}</small></td><td>${r.paidOn}</td><td class="num">${r.work}</td>
        <td class="num">${r.retention}</td><td class="num">${r.wht}</td><td class="num">${r.paid}</td>
        <td>${r.print ? html`<button type="button" class="link" onClick=${() => run(`payment-row:${r.id}`, r.print.label)}>${r.print.label}</button>` : null}</td></tr>`)}</${Table}>` : null}
      ${pp.note ? html`<p class="muted small">${pp.note}</p>` : null}</section>` : null}`;
}

// The button of a form (or of a table row) in the view as it stands with what was typed.
function findButton(v, formId, label) {
  const p = v.page;
  if (!p) return (v.create?.buttons ?? []).find((b) => b.label === label);
  if (formId === 'page') return p.print;
  if (formId.startsWith('cover-row:')) return p.cover.rows.find((r) => `cover-row:${r.id}` === formId)?.remove;
  if (formId === 'certs') return p.certificates?.start.find((b) => b.label === label);
  if (formId === 'cert') return p.certificates?.editor?.buttons?.find((b) => b.label === label);
  if (formId === 'certify') return p.certificates?.editor?.certify?.button;
  if (formId === 'wht') return p.certificates?.editor?.wht?.form?.buttons.find((b) => b.label === label);
  if (formId.startsWith('payment-row:')) return p.payments?.rows.find((r) => `payment-row:${r.id}` === formId)?.print;
  const forms = { terms: p.terms, cover: p.cover.form, propose: p.variations.form, vo: p.variations.editor, sub: p.subcontracts.form,
    clearance: p.subcontracts.clearanceForm, pay: p.payments?.form };
  return (forms[formId]?.buttons ?? []).find((b) => b.label === label);
}

export function ContractsScreen({ screen }) {
  const [open, setOpen] = useState(null);
  const [typed, setTyped] = useState({});
  const [shown, setShown] = useState({});
  const [message, setMessage] = useState('');
  const [error, setError] = useState('');
  const [rev, setRev] = useState(0);
  const args = { open, forms: typed, shown, rev };
  const v = useView('screen', { id: 'contracts', args });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  const openContract = (id) => { setTyped({}); setShown({}); setError(''); setOpen(id); };
  const run = async (formId, label, confirmSignedOff = false) => {
    setError('');
    setMessage('');
    try {
      const fresh = await view('screen', { id: 'contracts', args: { open, forms: typed, shown } });
      const b = findButton(fresh, formId, label);
      if (!b) return setError('That was not done.');
      if (b.problem) return setError(b.problem);
      if (b.confirm && !window.confirm(b.confirm)) return;
      // A draft is saved before it is valued or certified: the requests run in turn, the first refusal stops them.
      // Confirming a payment into a signed-off reconciliation sends the same request, confirmed.
      let res;
      for (const r of b.requests ?? [b.request]) {
        const sent = confirmSignedOff === true ? r.args.map((a, i, all) => (i === all.length - 1 ? { ...a, confirmSignedOff: true } : a)) : r.args;
        res = await act(r.action, ...sent);
        if (!res || res.ok === false) return setError(res?.error || 'That was not done.');
      }
      if (b.prints) {
        await printHtmlPage(res.print.dialogHtml, res.print.jobName);
        return;
      }
      const text = (b.doneText ?? '').replace('{number}', res.number ?? '');
      if (b.opensResult) {
        openContract(res.id);
      } else {
        const next = { ...typed, [formId]: undefined };
        if (formId === 'vo') next.vo = { id: typed.vo?.id };
        if (formId === 'cert' || formId === 'certify' || formId === 'wht') next.cert = { id: typed.cert?.id };
        if (b.opensCertificate) next.cert = { id: res.id };
        setTyped(next);
        setShown({ ...shown, [formId]: false });
      }
      setMessage(text);
    } catch (e) {
      setError(e.message);
    } finally {
      setRev((n) => n + 1);
    }
  };
  // A print the view names: its page asks for the printed form and prints it.
  const printView = async (b) => {
    setError('');
    setMessage('');
    try {
      const p = await view(b.view, b.args);
      if (!p?.html) return setError(p?.error || 'That was not done.');
      await printHtmlPage(p.html, p.jobName);
    } catch (e) {
      setError(e.message);
    }
  };
  if (open) {
    if (v.goneText) return html`<p class="error">${v.goneText}</p>`;
    if (!v.page) return html`<p class="muted">${v.openingText}</p>`;
    return html`<${ContractPage} p=${v.page} typed=${typed} setTyped=${setTyped} shown=${shown} setShown=${setShown} run=${run}
      printView=${printView} message=${message} error=${error} onBack=${() => { setOpen(null); setMessage(''); setRev((n) => n + 1); }} />`;
  }
  const l = v.list;
  if (!l) return html`<h1>${v.title}</h1>`;
  return html`
    <div class="row head"><h1>${l.title}</h1>
      ${l.newLabel ? html`<button type="button" onClick=${() => setShown({ create: true })}>${l.newLabel}</button>` : null}</div>
    <p class="muted">${l.intro}</p>
    ${message ? html`<p class="ok" role="status">${message}</p>` : null}
    ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    <${Form} form=${v.create} typed=${typed} setTyped=${setTyped} run=${run} onCancel=${() => { setShown({}); setTyped({}); }} />
    ${l.emptyText ? html`<p class="muted">${l.emptyText}</p>` : html`<${Table} columns=${l.columns}>${l.rows.map((r) => html`<tr key=${r.id}>
      <td><b>${r.number}</b><br />${r.sub}</td><td>${r.employer}</td><td>${pill(r.stage)}</td>
      <td class="num">${r.sum}</td><td class="num">${r.adjusted}</td><td>${r.attention.map((a, i) => html`<span key=${i} class=${`tag ${a.tone}`}>${a.text}</span>`)}</td>
      <td><button type="button" class="secondary" aria-label=${`${r.openLabel} ${r.number}`} onClick=${() => openContract(r.id)}>${r.openLabel}</button></td></tr>`)}</${Table}>`}`;
}

registerScreen('contracts', ContractsScreen);

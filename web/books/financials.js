// FinancialsScreen: the Financial Reports. Every figure, label, sentence and enabled state comes
// from C++ (the "financials" view and the answer of buildAccountantPack); the page lays the
// chosen tab out, sends the choices back, moves print jobs to the printer or the print dialog,
// and hands a downloaded pack to the browser.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

function download(file) {
  if (!file || typeof file.base64 !== 'string') return;
  const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: file.mimeType }));
  link.download = file.fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

async function printJob(job, texts, a4) {
  if (a4) {
    await printHtmlPage(job.a4Page, job.jobName);
    return texts.toDialog;
  }
  if (job.thermal) {
    try {
      await invoke('print_receipt', job.thermal);
      return texts.printed;
    } catch {
      // The roll failed: the print dialog takes the roll's page instead.
    }
  }
  await printHtmlPage(job.rollPage, job.jobName);
  return texts.toDialog;
}

function PrintButtons({ texts, args }) {
  const [message, setMessage] = useState('');
  useEffect(() => {
    if (!message || message === texts.printing || !texts.clearAfterMs) return undefined;
    const timer = setTimeout(() => setMessage(''), texts.clearAfterMs);
    return () => clearTimeout(timer);
  }, [message]);
  const print = async (a4) => {
    setMessage(texts.printing);
    try {
      const v = await view('screen', { id: 'financials', args: { ...args, print: true } });
      setMessage(v?.printJob ? await printJob(v.printJob, texts, a4) : texts.failed);
    } catch (e) {
      setMessage(`${texts.failed} ${e?.message ?? ''}`.trim());
    }
  };
  const saveCsv = async () => {
    try {
      const res = await act('saveFinancialsCsv', args);
      if (res?.ok) download(res.save?.download);
      setMessage(res?.message || res?.error || texts.failed);
    } catch (e) {
      setMessage(`${texts.failed} ${e?.message ?? ''}`.trim());
    }
  };
  return html`
    <div class="actions">
      <button type="button" class="secondary" onClick=${() => print(false)}>${texts.rollLabel}</button>
      ${texts.csvLabel ? html`<button type="button" class="secondary" onClick=${saveCsv}>${texts.csvLabel}</button>` : null}
      ${texts.a4Label ? html`<button type="button" class="secondary" onClick=${() => print(true)}>${texts.a4Label}</button>`
                      : html`<span class="muted">${texts.a4Refusal}</span>`}
      ${message ? html`<span class="muted" role="status">${message}</span>` : null}
    </div>`;
}

function Choice({ name, label, options, onChange }) {
  const chosen = options.find((o) => o.selected)?.value;
  return html`
    <label class="field"><span>${label}</span>
      <select name=${name} value=${chosen} onChange=${(e) => onChange(e.currentTarget.value)}>
        ${options.map((o) => html`<option value=${o.value}>${o.label}</option>`)}
      </select></label>`;
}

// Rows of a statement: headings, figures and an optional comparative column.
function StatementRows({ columns, rows }) {
  const comparing = columns.length > 2;
  return html`
    <table class="report-table statement" data-testid="statement">
      <thead><tr>${columns.map((c, i) => html`<th class=${i ? 'num' : ''}>${c}</th>`)}</tr></thead>
      <tbody>
        ${rows.map((r) => r.heading ? html`<tr class="heading"><th colspan=${columns.length}>${r.label}</th></tr>` : html`
          <tr class=${r.strong ? 'total' : ''}>
            <td>${r.label}${r.note ? html`<div class="muted small">${r.note}</div>` : null}</td>
            <td class="num">${r.value ?? ''}</td>
            ${comparing ? html`<td class="num">${r.prior ?? ''}</td>` : null}
          </tr>`)}
      </tbody>
    </table>`;
}

function Table({ columns, rows, total }) {
  return html`
    <table class="report-table">
      <thead><tr>${columns.map((c, i) => html`<th class=${i > 1 ? 'num' : ''}>${c}</th>`)}</tr></thead>
      <tbody>
        ${rows.map((r) => html`<tr>${r.map((c, i) => html`<td class=${i > 1 ? 'num' : ''}>${c}</td>`)}</tr>`)}
        ${total ? html`<tr class="total">${total.map((c, i) => html`<td class=${i > 1 ? 'num' : ''}>${c}</td>`)}</tr>` : null}
      </tbody>
    </table>`;
}

function GrossProfitTab({ g, setBy }) {
  return html`
    <div class="figures">
      ${g.figures.map((f) => html`<div class="figure"><span class="muted">${f.label}</span> <strong>${f.value}</strong></div>`)}
    </div>
    <${Choice} name="gp-by" label="" options=${g.by} onChange=${setBy} />
    ${g.none ? html`<p class="muted">${g.none}</p>` : html`<${Table} columns=${g.columns} rows=${g.rows} total=${g.total} />`}`;
}

function ChecksTab({ c }) {
  if (c.error) return html`<p role="alert" class="error">${c.error}</p>`;
  if (!c.note) return html`<p class="muted" role="status">${c.running}</p>`;
  const pill = { passed: 'good', check: 'bad', info: '' };
  return html`
    <div class=${c.note.good ? 'note good' : 'note warning'} data-testid="checks-note">
      <strong>${c.note.heading}</strong>
      <p>${c.note.text}</p>
    </div>
    ${c.groups.map((g) => html`
      <section>
        <h2>${g.label}</h2>
        <ul class="checks">
          ${g.checks.map((k) => html`
            <li key=${k.id} data-check=${k.id}>
              <span class=${`pill ${pill[k.state]}`}>${k.pill}</span> <strong>${k.title}</strong>
              <div>${k.detail}</div>
            </li>`)}
        </ul>
      </section>`)}`;
}

export function FinancialsScreen({ screen }) {
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [tab, setTab] = useState('grossProfit');
  const [compare, setCompare] = useState('none');
  const [by, setBy] = useState('product');
  const [method, setMethod] = useState('indirect');
  const [account, setAccount] = useState('1000');
  const [packBusy, setPackBusy] = useState(false);
  const [packMessage, setPackMessage] = useState('');
  const args = { from, to, tab, compare, by, method, account };
  const v = useView('screen', { id: 'financials', args });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const current = v.tab === tab;

  const downloadPack = async () => {
    setPackBusy(true);
    setPackMessage('');
    try {
      const res = await act('buildAccountantPack', { from: v.from, to: v.to, save: true });
      if (res?.ok) download(res.save?.download);
      setPackMessage(res?.ok ? res.message : res?.error ?? '');
    } catch (e) {
      setPackMessage(e.message);
    } finally {
      setPackBusy(false);
    }
  };

  return html`
    <h1>${v.title}</h1>
    <div class="row tax-fields">
      <label class="field"><span>${v.fromLabel}</span>
        <input type="date" name="fin-from" value=${from || v.from} onInput=${(e) => setFrom(e.currentTarget.value)} /></label>
      <label class="field"><span>${v.toLabel}</span>
        <input type="date" name="fin-to" value=${to || v.to} onInput=${(e) => setTo(e.currentTarget.value)} /></label>
    </div>
    ${v.periodError ? html`<p role="alert" class="error">${v.periodError}</p>` : null}
    <section class="card pack" data-testid="pack">
      <h2>${v.pack.heading}</h2>
      <p>${v.pack.text}</p>
      <button type="button" disabled=${packBusy || !!v.periodError} onClick=${downloadPack}>${packBusy ? v.pack.busy : v.pack.button}</button>
      ${packMessage ? html`<p role="status" class="muted">${packMessage}</p>` : null}
    </section>
    <div class="tax-tabs" role="tablist">
      ${v.tabs.map((t) => html`
        <button type="button" role="tab" aria-selected=${t.id === tab} class=${t.id === tab ? 'primary' : 'secondary'}
                onClick=${() => setTab(t.id)}>${t.label}</button>`)}
    </div>
    ${!current ? html`<p class="muted" role="status">${v.waiting[tab] ?? v.waiting.other}</p>` : html`
      ${v.compare ? html`
        <div class="row">
          <${Choice} name="fin-compare" label=${v.compare.label} options=${v.compare.options} onChange=${setCompare} />
          ${v.compare.note ? html`<p class="muted">${v.compare.note}</p>` : null}
        </div>` : null}
      ${v.grossProfit ? html`<${GrossProfitTab} g=${v.grossProfit} setBy=${setBy} />` : null}
      ${v.income ? html`
        <p class="muted">${v.income.businessName}</p>
        <h2>${v.income.heading}</h2>
        <${StatementRows} columns=${v.income.columns} rows=${v.income.rows} />
        <p class="muted small">${v.income.hint}</p>` : null}
      ${v.ifrs18 ? html`
        <p class="note">${v.ifrs18.note}</p>
        <h2>${v.ifrs18.heading}</h2>
        <${StatementRows} columns=${v.ifrs18.columns} rows=${v.ifrs18.rows} />
        <h3>${v.ifrs18.notesHeading}</h3>
        <ul>${v.ifrs18.notes.map((n) => html`<li>${n}</li>`)}</ul>` : null}
      ${v.position ? html`
        <p class="muted">${v.position.businessName}</p>
        <h2>${v.position.heading}</h2>
        <${StatementRows} columns=${v.position.columns} rows=${v.position.rows} />
        <p class=${v.position.balanced ? 'good' : 'error'}><strong>${v.position.status}</strong></p>
        <p class="muted small">${v.position.hint}</p>` : null}
      ${v.cashFlow ? html`
        <${Choice} name="fin-method" label="" options=${v.cashFlow.methods} onChange=${setMethod} />
        <p class="muted">${v.cashFlow.businessName}</p>
        <h2>${v.cashFlow.heading}</h2>
        ${v.cashFlow.error ? html`<p role="alert" class="error">${v.cashFlow.error}</p>` : html`
          <${StatementRows} columns=${['', '']} rows=${v.cashFlow.rows} />
          <p class=${v.cashFlow.good ? 'good' : 'error'} data-testid="cash-flow-status">${v.cashFlow.methodsLine} ${v.cashFlow.cashLine}</p>`}` : null}
      ${v.trial ? html`
        <h2>${v.trial.heading}</h2>
        ${v.trial.none ? html`<p class="muted">${v.trial.none}</p>` : html`
          <${Table} columns=${v.trial.columns} rows=${v.trial.rows} total=${v.trial.totals} />
          <p class=${v.trial.balanced ? 'good' : 'error'}><strong>${v.trial.status}</strong></p>`}` : null}
      ${v.ledger ? html`
        <${Choice} name="fin-account" label=${v.ledger.accountLabel} options=${v.ledger.accounts} onChange=${setAccount} />
        ${v.ledger.none ? html`<p class="muted">${v.ledger.none}</p>` : html`<${Table} columns=${v.ledger.columns} rows=${v.ledger.rows} />`}` : null}
      ${v.checks ? html`<${ChecksTab} c=${v.checks} />` : null}
      ${v.print ? html`<${PrintButtons} texts=${v.print} args=${args} key=${tab} />` : null}`}`;
}

registerScreen('financials', FinancialsScreen);

// The "VAT schedules" view of Tax Reports: the quick periods, the figures and notes C++ worked
// out for the dates, the prints and the spreadsheet. The schedules are read again whenever the
// dates change; only the answer to the latest dates is kept.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act } from '../store.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

function download(file) {
  if (!file?.base64 && file?.base64 !== '') return;
  const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: file.mimeType }));
  link.download = file.fileName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

export function VatSchedulesView({ v }) {
  const start = v.quick.find((q) => q.id === v.quickDefault) ?? v.quick[0];
  const [quick, setQuick] = useState(start.id);
  const [from, setFrom] = useState(start.from);
  const [to, setTo] = useState(start.to);
  const [answer, setAnswer] = useState(null);
  const [error, setError] = useState('');
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);

  useEffect(() => {
    const mine = ++asked.current;
    setError('');
    setMessage('');
    act('vatSchedules', { from, to }).then((res) => {
      if (mine !== asked.current) return;
      if (res && res.ok === false) {
        setAnswer(null);
        setError(res.error);
      } else {
        setAnswer(res);
      }
    }, (e) => { if (mine === asked.current) setError(e.message); });
  }, [from, to]);

  const choose = (q) => { setQuick(q.id); setFrom(q.from); setTo(q.to); };
  const print = async (which) => {
    setMessage('');
    try {
      const res = await act('vatSchedules', { from, to, print: which });
      if (res.ok === false) return setError(res.error);
      await printHtmlPage(res.html, res.title);
    } catch (e) {
      setError(e.message);
    }
  };
  const save = async () => {
    setBusy(true);
    setMessage('');
    try {
      const res = await act('vatSchedules', { from, to, save: true });
      if (!res.ok) return setError(res.error || v.notSaved);
      download(res.save?.download);
      setMessage(res.message);
    } catch (e) {
      setError(e.message || v.notSaved);
    } finally {
      setBusy(false);
    }
  };

  const s = answer?.screen;
  return html`
    <div class="tax-tabs">
      ${v.quick.map((q) => html`
        <button type="button" class=${quick === q.id ? 'primary' : 'secondary'} onClick=${() => choose(q)}>${q.label}</button>`)}
    </div>
    <div class="row tax-fields">
      <label class="field"><span>${v.fromLabel}</span>
        <input type="date" name="schedules-from" value=${from} onInput=${(e) => { setQuick(null); setFrom(e.currentTarget.value); }} /></label>
      <label class="field"><span>${v.toLabel}</span>
        <input type="date" name="schedules-to" value=${to} onInput=${(e) => { setQuick(null); setTo(e.currentTarget.value); }} /></label>
    </div>
    ${error ? html`<p role="alert" class="error">${error}</p>` : null}
    ${!answer && !error ? html`<p class="muted">${v.reading}</p>` : null}
    ${s ? html`
      <p class="note">${s.note}</p>
      <div class="tax-figures">
        ${s.figures.map((f) => html`
          <div class="tax-figure"><span class="muted small">${f.title}</span><strong>${f.value}</strong>
            <span class="muted small">${f.detail}</span></div>`)}
      </div>
      ${s.withoutVat ? html`<div class="tax-warning"><strong>${s.withoutVat.heading}</strong> ${s.withoutVat.text}</div>` : null}
      ${s.watch ? html`<p>${s.watch}</p>` : null}
      ${s.suppliers ? html`<p>${s.suppliers}</p>` : null}
      ${s.notes.map((n) => html`<p class="muted small">${n}</p>`)}
      <div class="tax-tabs">
        ${s.prints.map((p) => html`<button type="button" class="secondary" onClick=${() => print(p.which)}>${p.label}</button>`)}
        <button type="button" class="primary" disabled=${busy} onClick=${save}>${s.saveLabel}</button>
      </div>
      ${message ? html`<p role="status" class="good">${message}</p>` : null}
      <p class="muted small">${s.count}</p>` : null}`;
}

// VoidDialog, RefundDialog and DebitNoteDialog: putting a completed sale right. The page keeps
// what was typed and the action's last answer; C++ words every line, totals the figures,
// decides what is enabled and works out the action's arguments (view.voidDialog,
// view.refundDialog, view.debitNoteDialog). `onDone` runs after a document was issued.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { Dialog } from '../components/dialog.js';

function useCorrection(viewName, saleId) {
  const [form, setForm] = useState({ reason: '', method: '', pin: '', typed: {}, approval: 'pin' });
  const [busy, setBusy] = useState(false);
  const [answer, setAnswer] = useState(null);
  const [asked, setAsked] = useState(null);  // the desks' request, kept apart from a refund's answer
  const [tick, setTick] = useState(0);
  const v = useView(viewName, { saleId, ...form, busy, answer, askedId: asked?.ok ? asked.id : '', tick });
  // While the desks are being asked, the request is read again every few seconds.
  const pollMs = v?.asked?.pollMs;
  useEffect(() => {
    if (!pollMs) return undefined;
    const timer = setInterval(() => setTick((n) => n + 1), pollMs);
    return () => clearInterval(timer);
  }, [pollMs]);
  const change = (fields) => {
    setAnswer(null);
    setForm((old) => ({ ...old, ...fields }));
  };
  const run = async (name, args, ask = false) => {
    if (busy) return;
    setBusy(true);
    try {
      const got = await act(name, ...args);
      if (ask) {
        setAsked(got ?? { ok: false });
        return;
      }
      setAnswer(got ?? { ok: false });
      if (got && !got.ok) setForm((old) => ({ ...old, pin: '' }));
    } catch (e) {
      setAnswer({ ok: false, error: e.message });
      setForm((old) => ({ ...old, pin: '' }));
    } finally {
      setBusy(false);
    }
  };
  // A withdrawal the rules refuse is ignored: the request then lapses or waits at the counter.
  const withdraw = async () => {
    const r = v?.asked;
    if (r?.usePin) await act(r.withdrawAction, ...r.withdrawArgs).catch(() => null);
    setAsked(null);
  };
  return { v, form, change, run, busy, asked, withdraw };
}

function Choice({ label, items, onChoose }) {
  return html`
    <label class="field">
      <span>${label}</span>
      <select onChange=${(e) => onChoose(e.currentTarget.value)}>
        ${items.map((i) => html`<option value=${i.id} selected=${i.selected}>${i.label}</option>`)}
      </select>
    </label>`;
}

function Pin({ v, form, change }) {
  return html`
    <label class="field">
      <span>${v.pinLabel}</span>
      <input type="password" inputmode="numeric" autocomplete="off" maxlength="6" value=${form.pin}
             aria-label=${v.pinLabel} data-testid="approver-pin"
             onInput=${(e) => change({ pin: e.currentTarget.value })} />
    </label>`;
}

function Done({ done, onDone }) {
  return html`
    <div class="done" data-testid="correction-done">
      <h3>${done.heading}</h3>
      <p>${done.line}</p>
      <p class="muted">${done.approvedBy}</p>
      <div class="actions"><button type="button" onClick=${onDone}>${done.doneLabel}</button></div>
    </div>`;
}

function Blocked({ v, onClose }) {
  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className="correction-dialog" closeButton=${false}>
      <p class="error" role="alert">${v.blocked}</p>
      <div class="actions"><button type="button" class="secondary" onClick=${onClose}>Close</button></div>
    <//>`;
}

export function VoidDialog({ saleId, onClose, onDone }) {
  const { v, form, change, run, busy } = useCorrection('voidDialog', saleId);
  if (!v) return null;
  if (v.blocked) return html`<${Blocked} v=${v} onClose=${onClose} />`;
  const finish = () => { onDone?.(); onClose?.(); };
  return html`
    <${Dialog} title=${v.title} onClose=${busy ? null : onClose} className="correction-dialog void-dialog" closeButton=${!v.done}>
      ${v.done ? html`<${Done} done=${v.done} onDone=${finish} />` : html`
        <p class="payment-total"><span>${v.saleTotalLabel}</span> <strong>${v.saleTotal}</strong></p>
        <p class="muted">${v.requestedBy}</p>
        <${Choice} label=${v.reasonLabel} items=${v.reasons.map((r) => ({ ...r }))} onChoose=${(reason) => change({ reason })} />
        <p class="note">${v.note}</p>
        <${Pin} v=${v} form=${form} change=${change} />
        ${v.error ? html`<p class="error" role="alert">${v.error}</p>` : null}
        <div class="actions">
          <button type="button" disabled=${!v.canSubmit} onClick=${() => run(v.action, v.args)}>${v.submitLabel}</button>
          <button type="button" class="secondary" onClick=${onClose} disabled=${busy}>Cancel</button>
        </div>`}
    <//>`;
}

export function RefundDialog({ saleId, onClose, onDone }) {
  const { v, form, change, run, busy, asked, withdraw } = useCorrection('refundDialog', saleId);
  if (!v) return null;
  if (v.blocked) return html`<${Blocked} v=${v} onClose=${onClose} />`;
  const finish = () => { onDone?.(); onClose?.(); };
  // Closing withdraws a request still waiting for the desks.
  const close = async () => {
    if (v.asked?.status === 'asking') await withdraw();
    onClose?.();
  };
  const usePin = async () => {
    await withdraw();
    change({ approval: 'pin' });
  };
  const typeQty = (id, text) => change({ typed: { ...form.typed, [id]: text } });
  return html`
    <${Dialog} title=${v.title} onClose=${busy ? null : close} className="correction-dialog refund-dialog" closeButton=${!v.done}>
      ${v.done ? html`<${Done} done=${v.done} onDone=${finish} />` : html`
        <p class="muted">${v.heading}</p>
        <table class="lines">
          <thead><tr>${v.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
          <tbody>
            ${v.lines.map((l) => html`
              <tr key=${l.id}>
                <td>${l.name}</td><td>${l.sold}</td><td>${l.returnable}</td>
                <td>
                  <input inputmode="decimal" aria-label=${'Return qty of ' + l.name} disabled=${l.locked}
                         value=${form.typed[l.id] ?? ''} onInput=${(e) => typeQty(l.id, e.currentTarget.value)} />
                  ${l.problem ? html`<span class="error">${l.problem}</span>` : null}
                  ${l.capped ? html`<span class="note" role="status">${l.capped}</span>` : null}
                </td>
              </tr>`)}
          </tbody>
        </table>
        <${Choice} label=${v.reasonLabel} items=${v.reasons} onChoose=${(reason) => change({ reason })} />
        <${Choice} label=${v.methodLabel} items=${v.methods} onChoose=${(method) => change({ method })} />
        <p class="payment-total"><span>${v.totalLabel}</span> <strong data-testid="refund-total">${v.total}</strong></p>
        <p class="note">${v.note}</p>
        <div class="methods" role="radiogroup">
          ${v.approvals.map((a) => html`
            <button type="button" class=${a.selected ? 'method selected' : 'method'} aria-pressed=${a.selected}
                    onClick=${() => change({ approval: a.id })}>${a.label}</button>`)}
        </div>
        ${v.approval === 'pin' ? html`
          <${Pin} v=${v} form=${form} change=${change} />
          ${v.error ? html`<p class="error" role="alert">${v.error}</p>` : null}
          <div class="actions">
            <button type="button" disabled=${!v.canSubmit} onClick=${() => run(v.action, v.args)}>${v.submitLabel}</button>
            <button type="button" class="secondary" onClick=${onClose} disabled=${busy}>Cancel</button>
          </div>` : html`
          <p class="note">${v.askText}</p>
          ${asked && !asked.ok ? html`<p class="error" role="alert">${asked.error || v.askFailed}</p>` : null}
          ${v.asked ? html`
            <p class="note" data-testid="asking">${v.asked.text}</p>
            ${v.error ? html`<p class="error" role="alert">${v.error}</p>` : null}
            <div class="actions">
              ${v.asked.status === 'approved' ? html`
                <button type="button" disabled=${!v.asked.canIssue} onClick=${() => run(v.asked.issueAction, v.asked.issueArgs)}>${v.asked.issueLabel}</button>` : null}
              ${v.asked.usePin ? html`<button type="button" class="secondary" disabled=${busy} onClick=${usePin}>${v.asked.usePin}</button>` : null}
            </div>` : html`
            <div class="actions">
              <button type="button" disabled=${!v.canAsk} onClick=${() => run(v.askAction, v.askArgs, true)}>${v.askLabel}</button>
            </div>`}`}`}
    <//>`;
}

export function DebitNoteDialog({ saleId, onClose, onDone }) {
  const { v, form, change, run, busy } = useCorrection('debitNoteDialog', saleId);
  if (!v) return null;
  if (v.blocked) return html`<${Blocked} v=${v} onClose=${onClose} />`;
  const finish = () => { onDone?.(); onClose?.(); };
  const typeAmount = (id, text) => change({ typed: { ...form.typed, [id]: text } });
  return html`
    <${Dialog} title=${v.title} onClose=${busy ? null : onClose} className="correction-dialog debit-dialog" closeButton=${!v.done}>
      ${v.done ? html`<${Done} done=${v.done} onDone=${finish} />` : html`
        <p class="muted">${v.heading}</p>
        <table class="lines">
          <thead><tr>${v.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
          <tbody>
            ${v.lines.map((l) => html`
              <tr key=${l.id}>
                <td>${l.name}</td><td>${l.charged}</td>
                <td>
                  <input inputmode="decimal" placeholder="0.00" aria-label=${'Additional for ' + l.name}
                         value=${form.typed[l.id] ?? ''} onInput=${(e) => typeAmount(l.id, e.currentTarget.value)} />
                  ${l.problem ? html`<span class="error">${l.problem}</span>` : null}
                </td>
              </tr>`)}
          </tbody>
        </table>
        <${Choice} label=${v.reasonLabel} items=${v.reasons} onChoose=${(reason) => change({ reason })} />
        <${Choice} label=${v.methodLabel} items=${v.methods} onChoose=${(method) => change({ method })} />
        <p class="payment-total"><span>${v.totalLabel}</span> <strong>${v.total}</strong></p>
        <p class="note">${v.note}</p>
        <${Pin} v=${v} form=${form} change=${change} />
        ${v.error ? html`<p class="error" role="alert">${v.error}</p>` : null}
        <div class="actions">
          <button type="button" disabled=${!v.canSubmit} onClick=${() => run(v.action, v.args)}>${v.submitLabel}</button>
          <button type="button" class="secondary" onClick=${onClose} disabled=${busy}>Cancel</button>
        </div>`}
    <//>`;
}

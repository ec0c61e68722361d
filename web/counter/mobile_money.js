// MobileMoneyScreen: the shop's EcoCash settings and Payments to Review. The page keeps what is
// typed; C++ words every sentence, lists what is still needed and decides what may be pressed
// (view "mobilemoney"). Settings, refunds, "Accounted for" and "Check now" go back as actions.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';

const BLANK = { username: '', password: '', merchantPin: '' };

export function MobileMoneyScreen({ screen }) {
  const [status, setStatus] = useState(null);
  const [review, setReview] = useState(null);
  const [form, setForm] = useState(null);
  const [typed, setTyped] = useState(BLANK);
  const [number, setNumber] = useState('');
  const [done, setDone] = useState({});
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);

  const load = async () => {
    try {
      const [s, r] = await Promise.all([act('mobileMoneyStatus'), act('mobileMoneyReview')]);
      setStatus(s);
      setReview(r);
    } catch (e) {
      setMessage(e.message);
    }
  };
  useEffect(() => { load(); }, []);

  const v = useView('screen', { id: 'mobilemoney', args: { status, review, form, typed, number, online: navigator.onLine, ...done } });
  if (!v || !status) return html`<h1>${screen.heading}</h1>${message ? html`<p class="error" role="alert">${message}</p>` : null}`;
  const f = v.form;
  const edit = (fields) => {
    setDone({});
    setForm({ ...f, ...fields });
  };
  const run = async (step) => {
    setBusy(true);
    setMessage('');
    try {
      await step();
    } catch (e) {
      setMessage(e.message);
    } finally {
      setBusy(false);
    }
  };
  const save = () => run(async () => {
    const given = Object.fromEntries(Object.entries(typed).filter(([, value]) => value !== ''));
    await act('saveMobileMoneyConfig', f, Object.keys(given).length ? given : null);
    setTyped(BLANK);
    setForm(null);
    await load();
    setDone({ saved: true });
  });
  const remove = () => run(async () => {
    await act('clearMobileMoneyCredentials');
    setForm(null);
    await load();
    setDone({ removed: true });
  });
  const checkNow = () => run(async () => {
    const checked = await act('followUpMobilePayments', { online: navigator.onLine });
    await load();
    setDone({ checked });
  });
  const refund = (row) => run(async () => {
    const outcome = await act('refundEcocashPayment', row.id, row.amountMinor);
    const paid = review.orphaned.find((p) => p.id === row.id);
    await load();
    setDone({ refunded: { paymentId: row.id, outcome, amountMinor: row.amountMinor, currency: paid?.currency } });
  });
  const accountFor = (row) => run(async () => {
    await act('reconcileMobilePayment', row.id);
    await load();
    setDone({});
  });

  const a = v.account;
  const c = v.credentials;
  const sw = v.switch;
  const r = v.review;
  return html`
    <h1>${v.title}</h1>
    <p>${v.intro}</p>
    ${v.protectionWarning ? html`<p class="note bad" role="alert">${v.protectionWarning}</p>` : null}
    ${message ? html`<p class="error" role="alert">${message}</p>` : null}
    <section>
      <h2>${a.heading}</h2>
      <label class="field"><span>${a.merchantCodeLabel}</span>
        <input value=${f.merchantCode} onInput=${(e) => edit({ merchantCode: e.currentTarget.value })} /></label>
      <label class="field"><span>${a.merchantNumberLabel}</span>
        <input value=${f.merchantNumber} onInput=${(e) => edit({ merchantNumber: e.currentTarget.value })} /></label>
      <label class="field"><span>${a.merchantNameLabel}</span>
        <input value=${f.merchantName} onInput=${(e) => edit({ merchantName: e.currentTarget.value })} /></label>
      <p class="muted">${a.note}</p>
      <fieldset><legend>${a.environmentLabel}</legend>
        ${a.environments.map((e) => html`<label key=${e.value}><input type="radio" name="mm-env" checked=${f.environment === e.value}
          onChange=${() => edit({ environment: e.value })} /> ${e.label}</label>`)}
      </fieldset>
      <p class="muted">${a.environmentNote}</p>
      ${a.live ? html`<label class="field"><span>${a.baseUrlLabel}</span>
        <input value=${f.baseUrl} placeholder=${a.baseUrlPlaceholder} onInput=${(e) => edit({ baseUrl: e.currentTarget.value })} /></label>
        <p class="muted">${a.baseUrlNote}</p>` : null}
      <fieldset><legend>${a.currenciesLabel}</legend>
        ${a.currencies.map((k) => html`<label key=${k.currency}><input type="checkbox" checked=${k.selected}
          onChange=${(e) => edit({ currencies: e.currentTarget.checked ? [...f.currencies, k.currency] : f.currencies.filter((x) => x !== k.currency) })} /> ${k.currency}</label>`)}
      </fieldset>
      <p class="muted">${a.currenciesNote}</p>
    </section>
    <section>
      <h2>${c.heading}</h2>
      <p class="muted">${c.note}</p>
      ${c.storedNote ? html`<p data-testid="mm-stored">${c.storedNote}</p>` : null}
      ${c.fields.map((x) => html`<label class="field" key=${x.key}><span>${x.label}</span>
        <input type="password" autocomplete="off" placeholder=${x.placeholder ?? ''} value=${typed[x.key]}
          onInput=${(e) => { setDone({}); setTyped({ ...typed, [x.key]: e.currentTarget.value }); }} />
        <small class="muted">${x.hint}</small></label>`)}
      <p class="muted">${c.footNote}</p>
    </section>
    <section>
      <h2>${sw.heading}</h2>
      <label><input type="checkbox" checked=${f.enabled} disabled=${!sw.enableAllowed && !f.enabled}
        onChange=${(e) => edit({ enabled: e.currentTarget.checked })} /> ${sw.enableLabel}</label>
      ${sw.problemsHeading ? html`<div data-testid="mm-needed"><p>${sw.problemsHeading}</p>
        <ul>${sw.problems.map((p) => html`<li key=${p}>${p}</li>`)}</ul></div>` : null}
      ${sw.availability ? html`<p class="note bad">${sw.availability}</p>` : null}
      <p class="muted">${sw.note}</p>
    </section>
    <section>
      <h2>${v.check.heading}</h2>
      <p class="muted">${v.check.intro}</p>
      <label class="field"><span>${v.check.inputLabel}</span>
        <input data-testid="mm-number" value=${number} onInput=${(e) => setNumber(e.currentTarget.value)} /></label>
      ${v.check.output ? html`<p><span>${v.check.outputLabel}: </span><strong data-testid="mm-number-out">${v.check.output}</strong></p>` : null}
    </section>
    <div class="actions">
      <button type="button" class="primary" disabled=${busy || !v.saveEnabled} onClick=${save}>${v.saveLabel}</button>
      ${v.removeLabel ? html`<button type="button" class="secondary" disabled=${busy} onClick=${remove}>${v.removeLabel}</button>` : null}
      ${v.savedText ? html`<span role="status">${v.savedText}</span>` : null}
      ${v.removedText ? html`<span role="status">${v.removedText}</span>` : null}
    </div>
    <section data-testid="mm-review">
      <h2>${r.heading}</h2>
      ${r.nothing ? html`<p>${r.nothing}</p>` : null}
      ${r.orphaned ? html`<h3>${r.orphaned.title}</h3><p class="muted">${r.orphaned.explain}</p>
        <table class="list"><thead><tr>${r.orphaned.columns.map((h) => html`<th key=${h}>${h}</th>`)}<th></th></tr></thead>
        <tbody>${r.orphaned.rows.map((p) => html`<tr key=${p.id}><td>${p.when}</td><td>${p.number}</td><td class="num">${p.amount}</td><td>${p.reference}</td>
          <td><button type="button" class="secondary" disabled=${busy} onClick=${() => refund(p)}>${r.orphaned.refundLabel}</button>
          <button type="button" class="secondary" disabled=${busy} onClick=${() => accountFor(p)}>${r.orphaned.accountLabel}</button></td></tr>`)}</tbody></table>` : null}
      ${r.unresolved ? html`<p>${r.unresolved.title}</p>
        <table class="list"><thead><tr>${r.unresolved.columns.map((h) => html`<th key=${h}>${h}</th>`)}</tr></thead>
        <tbody>${r.unresolved.rows.map((p) => html`<tr key=${p.id}><td>${p.when}</td><td>${p.number}</td><td class="num">${p.amount}</td><td>${p.state}</td><td>${p.tries}</td></tr>`)}</tbody></table>` : null}
      <button type="button" disabled=${busy} onClick=${checkNow}>${r.checkNowLabel}</button>
      ${r.checkedText ? html`<p role="status">${r.checkedText}</p>` : null}
      ${r.refundText ? html`<p role="status">${r.refundText}</p>` : null}
    </section>`;
}

registerScreen('mobilemoney', MobileMoneyScreen);

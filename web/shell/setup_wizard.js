// SetupWizard: four steps of answers, then `runSetup`. What each step needs, which buttons may
// be pressed and what the fields keep of what is typed all come from the view.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, view } from '../store.js';
import { CentredCard, Logo } from './card.js';

function Text({ id, label, value, placeholder, onInput, type = 'text', autofocus = false, masked = false }) {
  const input = useRef(null);
  // Each step's fields are drawn anew, so its first field takes the focus when it appears.
  useEffect(() => { if (autofocus && input.current) input.current.focus(); }, []);
  return html`
    <label class="field" for=${id}>
      <span>${label}</span>
      <input id=${id} ref=${input} type=${masked ? 'password' : type} value=${value} placeholder=${placeholder ?? ''}
             inputmode=${masked ? 'numeric' : undefined} autocomplete="off" autofocus=${autofocus}
             onInput=${(e) => onInput(e.currentTarget.value)} />
    </label>`;
}

function Check({ id, label, checked, onChange }) {
  return html`
    <label class="check" for=${id}>
      <input id=${id} type="checkbox" checked=${checked} onChange=${(e) => onChange(e.currentTarget.checked)} />
      <span>${label}</span>
    </label>`;
}

function StepBar({ steps }) {
  return html`<ol class="step-bar">
    ${steps.map((s) => html`<li class=${s.state} aria-current=${s.state === 'current' ? 'step' : undefined}>
      <span class="step-mark">${s.state === 'done' ? '✓' : s.number}</span> ${s.label}</li>`)}
  </ol>`;
}

export function SetupWizard({ initial }) {
  const [wizard, setWizard] = useState(initial);
  const [draft, setDraft] = useState(initial.draft);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const asked = useRef(0);

  const ask = (next, changed = '') => {
    const mine = ++asked.current;
    view('setupWizard', { draft: next, changed }).then((v) => {
      if (mine !== asked.current) return;
      setWizard(v);
      setDraft(v.draft);
    }, (e) => setError(e.message));
  };
  const set = (field) => (value) => {
    const next = { ...draft, [field]: value };
    setDraft(next);
    setError('');
    ask(next, field);
  };
  // The step changes when the view for it comes back, so what the page offers is never the
  // step before's.
  const go = (step) => ask({ ...draft, step });
  const create = async () => {
    setBusy(true);
    setError('');
    try {
      // The answers for the fields as they stand now, not as at the last drawing.
      const now = await view('setupWizard', { draft });
      if (!now.createEnabled) {
        setWizard(now);
        setBusy(false);
        return;
      }
      await act('runSetup', now.answers);
      await refreshRoot();
    } catch (e) {
      setError(e.message);
      setBusy(false);
    }
  };
  useEffect(() => { ask(draft); }, []);

  const w = wizard;
  const d = draft;
  return html`
    <${CentredCard} className="setup" label="Set up your business">
      <header class="setup-head"><${Logo} /><p class="lead">Set up your business</p></header>
      <${StepBar} steps=${w.steps} />
      <form class="setup-step" onSubmit=${(e) => { e.preventDefault(); if (w.nextEnabled) go(d.step + 1); else if (w.createEnabled && !busy) create(); }}>
        ${d.step === 1 ? html`
          <${Text} id="businessName" label="Registered business name *" placeholder="e.g. Zvomuya Hardware (Pvt) Ltd"
                   value=${d.businessName} onInput=${set('businessName')} autofocus />
          <${Text} id="tradingName" label="Trading name (if different)" placeholder="e.g. Zvomuya Hardware"
                   value=${d.tradingName} onInput=${set('tradingName')} />
          <${Text} id="branchName" label="Branch / shop name *" value=${d.branchName} onInput=${set('branchName')} />
          <${Text} id="address" label="Address *" placeholder="Shop address, town" value=${d.address} onInput=${set('address')} />
          <div class="row">
            <${Text} id="phone" label="Phone" type="tel" value=${d.phone} onInput=${set('phone')} />
            <${Text} id="email" label="Email" type="email" value=${d.email} onInput=${set('email')} />
          </div>` : null}
        ${d.step === 2 ? html`
          <label class="field" for="baseCurrency"><span>Base currency</span>
            <select id="baseCurrency" value=${d.baseCurrency} onChange=${(e) => set('baseCurrency')(e.currentTarget.value)}>
              ${w.currencies.map((c) => html`<option value=${c}>${c}</option>`)}
            </select>
          </label>
          <${Check} id="vatRegistered" label="This business is VAT registered" checked=${d.vatRegistered} onChange=${set('vatRegistered')} />
          ${w.showVatNumber ? html`<${Text} id="vatNumber" label="ZIMRA VAT number *" placeholder="220XXXXXXX"
                   value=${d.vatNumber} onInput=${set('vatNumber')} />` : null}
          <${Check} id="pricesIncludeVat" label="Selling prices already include VAT (Zimbabwe retail norm)"
                    checked=${d.pricesIncludeVat} onChange=${set('pricesIncludeVat')} />
          <p class="note">VAT is charged at 15.5% and classified per product. Fiscalisation uses the interim fiscal-compliant receipt until direct FDMS is configured.</p>` : null}
        ${d.step === 3 ? html`
          <fieldset class="choice-grid">
            <legend>What kind of business is this?</legend>
            ${w.industries.map((i) => html`<button type="button" class=${i.chosen ? 'choice chosen' : 'choice'} aria-pressed=${i.chosen}
                onClick=${() => set('industry')(i.id)}><strong>${i.label}</strong><span>${i.blurb}</span></button>`)}
          </fieldset>
          <fieldset class="choice-grid methods">
            <legend>How should stock be costed? This drives your cost of sales and gross profit.</legend>
            ${w.costingMethods.map((m) => html`<button type="button" class=${m.chosen ? 'choice chosen' : 'choice'} aria-pressed=${m.chosen}
                onClick=${() => set('costingMethod')(m.id)}><strong>${m.label}</strong><span>${m.description}</span></button>`)}
          </fieldset>
          <${Check} id="loadSamples" label="Pre-load sample products for this industry (you can edit or delete them)"
                    checked=${d.loadSamples} onChange=${set('loadSamples')} />` : null}
        ${d.step === 4 ? html`
          <${Text} id="ownerName" label="Owner name *" placeholder="Your name" value=${d.ownerName} onInput=${set('ownerName')} autofocus />
          <div class="row">
            <${Text} id="ownerPin" label="Owner PIN (min 4 digits) *" masked value=${d.ownerPin} onInput=${set('ownerPin')} />
            <${Text} id="confirmPin" label="Confirm PIN *" masked value=${d.confirmPin} onInput=${set('confirmPin')} />
          </div>
          ${w.pinMismatch ? html`<p class="error" role="alert">${w.pinMismatch}</p>` : null}
          <p class="note">The owner can manage users, products, pricing, stock, and business settings from the Back office. Add cashiers and managers later under Control Hub → Users.</p>` : null}
        ${w.stepProblem ? html`<p class="error" role="alert">${w.stepProblem}</p>` : null}
        ${error ? html`<p class="error" role="alert">${error}</p>` : null}
        <div class="actions">
          ${w.showBack ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => go(d.step - 1)}>Back</button>` : html`<span></span>`}
          ${w.showNext ? html`<button type="submit" class="primary" disabled=${!w.nextEnabled}>Next</button>` : null}
          ${w.showCreate ? html`<button type="submit" class="primary" disabled=${!w.createEnabled || busy}>
              ${busy ? w.creatingLabel : w.createLabel}</button>` : null}
        </div>
      </form>
    <//>`;
}

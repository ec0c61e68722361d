// The root: starts the store once and shows the screen its view names. There is no router: the
// screen follows the store's state, pushed by "store-changed" events.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { html } from './html.js';
import { hostStateKind, onHostState } from './bridge.js';
import { act, refreshRoot, useRootView } from './store.js';
import { ToastHost } from './components/toast.js';
import { RoleChoiceScreen } from './screens/role_choice.js';
import { CentredCard } from './shell/card.js';
import { ErrorBoundary } from './shell/error_boundary.js';
import { applyFlexGapFallback } from './shell/flex_gap.js';
import { SetupWizard } from './shell/setup_wizard.js';
import { LoginScreen } from './shell/login.js';
import { OpenShiftScreen } from './shell/open_shift.js';
import { BackOffice } from './shell/back_office.js';
import { TillFrame } from './shell/till_frame.js';
import { screenModule } from './shell/screens.js';
import './counter/document_design.js';
import './counter/credit_notes.js';
import './counter/invoice_copies.js';
import './counter/till.js';
import './counter/mobile_money.js';
import './fiscal/fiscalisation.js';
import './fiscal/tax_setup.js';
import './payroll/payroll.js';
import './payroll/returns.js';
import './payroll/owed.js';
import './books/bankrec.js';
import './books/assets.js';
import './shell/backup.js';
import './shell/glance.js';
import './shell/business_settings.js';
import './shell/users.js';
import './shell/audit_trail.js';
import './shell/kiosk.js';
import './shell/data_health.js';
import './desk/desks.js';
import './desk/desk_problem.js';
import './fiscal/tax_reports.js';
import './stock/parties.js';
import './stock/expenses.js';
import './stock/accounts.js';
import './contracting/projects.js';
import './contracting/contracts.js';
import './contracting/subcontracts.js';
import './contracting/tenderpack.js';
import './plant/equipment.js';
import './plant/dispatch.js';
import './plant/hire.js';
import './plant/siteregister.js';
import './plant/jobcosts.js';
import './plant/ctreports.js';
import './stock/expiry.js';
import './stock/stock.js';
import './stock/products.js';
import './books/chart.js';
import './books/rates.js';
import './books/journals.js';
import './books/opening.js';
import './books/sales_report.js';
import './books/financials.js';
import './contracting/estimates.js';
import './contracting/boq.js';
import './phones/phones.js';
import './restaurant/recipes.js';
import './restaurant/buying_units.js';
import './restaurant/kitchen_use.js';
import './restaurant/kitchen_reports.js';
import './restaurant/front_of_house.js';
import './restaurant/tables_screens.js';

let started = false;

function Screen({ root }) {
  const v = root[root.screen];
  switch (root.screen) {
    case 'loading':
      return html`<${CentredCard} label=${v.text}><p class="loading">${v.text}</p><//>`;
    case 'startError':
      return html`<${CentredCard} className="narrow" label=${v.title}><h1>${v.title}</h1><p class="error">${v.message}</p><//>`;
    case 'roleChoice':
      return html`<${RoleChoiceScreen} version=${root.version} choice=${v} onChosen=${refreshRoot} />`;
    case 'deskProblem': {
      const Problem = screenModule('deskProblem');
      return Problem ? html`<${Problem} problem=${v} />`
        : html`<${CentredCard} className="narrow" label=${v.message}><p class="error">${v.message}</p><//>`;
    }
    case 'setupWizard':
      return html`<${SetupWizard} initial=${v} />`;
    case 'login':
      return html`<${LoginScreen} login=${v} />`;
    case 'openShift':
      return html`<${OpenShiftScreen} initial=${v} />`;
    case 'backOffice':
      return html`<${BackOffice} />`;
    case 'till':
      return html`<${TillFrame} till=${v} />`;
    default:
      return null;
  }
}

// Whether the host can be reached, as the bridge finds it.
function useHostState() {
  const [state, setState] = useState({ kind: 'ok' });
  useEffect(() => onHostState(setState), []);
  return state;
}

function HostGone() {
  return html`<div class="host-gone" role="alert">
    Kestro POS has stopped, so this page cannot reach it. The page will carry on by itself once Kestro POS is running again.
  </div>`;
}

function Root() {
  const host = useHostState();
  const root = useRootView();
  useEffect(() => {
    if (started) return;
    started = true;
    // A page the host turned away or cannot reach says so itself (the card, the banner).
    act('init').catch((e) => { if (hostStateKind() === 'ok') throw e; }).finally(refreshRoot);
  }, []);
  if (host.kind === 'refused') {
    return html`<${CentredCard} className="narrow" label=${host.message}>
      <p class="error">${host.message}</p><p>${host.hint}</p><//>`;
  }
  const gone = host.kind === 'gone' ? html`<${HostGone} />` : null;
  if (!root) return gone;
  return html`${gone}<${Screen} root=${root} /><${ToastHost} />`;
}

document.documentElement.classList.add('pos-app');
applyFlexGapFallback();
render(html`<${ErrorBoundary}><${Root} /><//>`, document.getElementById('root'));

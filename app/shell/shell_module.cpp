/*
 * Registers the shell's actions, service methods, screens and one view query under the names by
 * which the rest of the program calls them. Each action and service method is paired with who may
 * call it and how it appears in the audit trail, so access is settled here and not in the bodies.
 * `shellModule` only hands out the module's name and `contribute`; the registration happens when
 * `contribute` is given a builder.
 */
#include "app/shell/shell_module.h"

#include <nlohmann/json.hpp>

#include "app/shell/actions_admin.h"
#include "app/shell/actions_data_health.h"
#include "app/shell/actions_glance.h"
#include "app/shell/audit_service_methods.h"
#include "app/shell/audit_trail.h"
#include "app/shell/business_settings.h"
#include "app/shell/data_health_screen.h"
#include "app/shell/kiosk.h"
#include "app/shell/shell_actions.h"
#include "app/shell/shell_texts.h"
#include "app/shell/users_screen.h"
#include "app/state/rules.h"

namespace kestro::shell {

namespace {

using namespace state::rules;
using state::AtCounter;

// The records pictured before and after, and where their ids come from.
constexpr state::AuditEntity BRANCH_BY_ID{"branch", "", state::EntityIdFrom::FirstArgId};
// The two payment detail entries differ only in where the id is found, and must match the action's
// first argument: saving sends a record that carries its id, retiring sends the id itself as text.
constexpr state::AuditEntity PAYMENT_DETAIL_BY_ID{"payment_detail", "", state::EntityIdFrom::FirstArgId};
constexpr state::AuditEntity PAYMENT_DETAIL_BY_TEXT{"payment_detail", "", state::EntityIdFrom::FirstArgText};

void contribute(state::ModuleBuilder& m) {
  // Asks for no permission, since before the set-up there is no person who could hold one; it is
  // also admitted before login below.
  m.action({"runSetup", counter(), record("settings", "Business set up").describedBy(describeRunSetup).opensBusiness()},
           runSetupAction);
  m.action({"dataHealth", counter(P("settings")), read()}, dataHealthAction);
  // `glance`, `glanceLayout` and `saveGlanceLayout` repeat one permission list. Change all three
  // together, or somebody could see the Glance without being able to arrange it, or the other way
  // round.
  m.action(
      {"glance", management(P("accounting", "financialReports", "fiscal", "payroll", "settings", "stock")), read()},
      glanceAction, AtCounter::SameAsManagement);
  m.action({"glanceLayout", management(P("accounting", "financialReports", "fiscal", "payroll", "settings", "stock")),
            read()},
           glanceLayoutAction, AtCounter::SameAsManagement);
  m.action(
      {"saveGlanceLayout", management(P("accounting", "financialReports", "fiscal", "payroll", "settings", "stock")),
       record("settings", "Glance layout")},
      saveGlanceLayoutAction, AtCounter::SameAsManagement);
  // The detail text needs the outcome as well as the request: `describeApplyDataFix` reads the
  // check from the arguments and the counts from the result.
  m.action(
      {"applyDataFix", counter(P("settings")), record("system", "Data corrected").describedBy(describeApplyDataFix)},
      applyDataFixAction);
  m.action({"savePaymentDetail", management(P("settings")),
            self("settings", "Banking details").pictures(PAYMENT_DETAIL_BY_ID)},
           savePaymentDetailAction, AtCounter::SameAsManagement);
  m.action({"retirePaymentDetail", management(P("settings")),
            self("settings", "Banking details removed").pictures(PAYMENT_DETAIL_BY_TEXT)},
           retirePaymentDetailAction, AtCounter::SameAsManagement);
  m.action({"saveBranch", management(P("settings")), record("settings", "Branch details").pictures(BRANCH_BY_ID)},
           saveBranchAction, AtCounter::SameAsManagement);
  m.action({"auditTrail", management(P("settings")), read()}, auditTrailAction, AtCounter::SameAsManagement);
  // Shares its permission list with the service method `repos.auditHistory` below; keep the two
  // the same, so that a record's history is open to the same people by either way.
  m.action({"recordHistory",
            management(P("settings", "products", "accounting", "payroll", "expenses", "stock", "estimates")), read()},
           recordHistoryAction, AtCounter::SameAsManagement);
  m.action({"loadSamples", management(P("products")), record("products", "Sample products loaded")}, loadSamplesAction,
           AtCounter::SameAsManagement);
  m.action({"openShift", selling(), self("shifts", "Shift opened")}, openShiftAction);
  m.action({"carryOnShift", selling(), self("shifts", "Shift carried on")}, carryOnShiftAction);
  m.action({"handOverShift", selling(), self("shifts", "Shift handed over")}, handOverShiftAction);
  m.action({"chooseInstallRole", anywhere(), record("system", "Machine role chosen")}, chooseInstallRoleAction);
  // Whatever is listed here answers with nobody logged in. These are what the role choice, the
  // set-up wizard and the login keypad need before anyone can log in. The names are plain text, so
  // they must match the actions registered above and the view names tested in `viewQuery` letter
  // for letter.
  for (std::string_view name : {"chooseInstallRole", "runSetup", "view.root", "view.pinPad", "view.setupWizard"}) {
    m.admitBeforeLogin(name);
  }

  // Reading the audit through the repository methods asks for the same permission as the
  // `auditTrail` action, so neither is a way round the other.
  m.serviceMethod({"repos.listAudit", management(P("settings")), read()}, listAuditMethod);
  m.serviceMethod({"repos.searchAudit", management(P("settings")), read()}, searchAuditMethod);
  m.serviceMethod({"repos.auditPeople", management(P("settings")), read()}, auditPeopleMethod);
  m.serviceMethod(
      {"repos.auditHistory",
       management(P("settings", "products", "accounting", "payroll", "expenses", "stock", "estimates")), read()},
      auditHistoryMethod);

  m.screen({"business", "Business Settings", "settings", "settings", false, state::Feature::Always, 440},
           businessSettingsView);
  m.screen({"users", "Users", "settings", "settings", false, state::Feature::Always, 480}, usersScreenView);
  // Registered without a view function, unlike the other screens here; `viewQuery` answers null
  // for a screen that has no view.
  m.screen({"audit", "Audit Trail", "settings", "settings", false, state::Feature::Always, 490});
  m.screen({"health", "Data Health", "settings", "settings", true, state::Feature::Always, 500}, dataHealthScreenView);
  // `kioskView` takes the host rather than the state, so a small adapter gives it the signature
  // the other screens have.
  m.screen({"kiosk", "Kiosk Mode", "settings", "settings", true, state::Feature::Always, 540},
           [](const state::StoreState& s, const nlohmann::json&) { return kioskView(s.host()); });
  m.viewQuery("view.glanceLayoutEditor", glanceLayoutEditorView);
}

}  // namespace

// The static is built on the first call, which the language makes thread-safe, and the same object
// is answered every time, so the reference may be kept.
const state::Module& shellModule() {
  static const state::Module module{"shell", contribute};
  return module;
}

}  // namespace kestro::shell

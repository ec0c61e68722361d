/*
 * Registers the fiscal actions, three screens and the start-up hooks with the application's module
 * builder. Each action is declared with an access rule, an audit or read rule and the handler that
 * does the work, so the rules sit here and the logic elsewhere. The open hooks install the receipt
 * VAT filler and repair verification codes. The context hook unwraps the till's device key and
 * puts the parsed key in the SIGNING_KEY slot for the actions that follow.
 */
#include "app/fiscal/ui/fiscal_module.h"

#include <nlohmann/json.hpp>

#include "app/documents/documents.h"
#include "app/fiscal/device_actions.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/fiscal/receipt_vat_speed.h"
#include "app/fiscal/ui/actions_fiscal.h"
#include "app/fiscal/ui/actions_fiscal_queue.h"
#include "app/fiscal/ui/actions_fiscal_screens.h"
#include "app/fiscal/ui/actions_vat.h"
#include "app/fiscal/ui/fiscal_screens.h"
#include "app/state/rules.h"

namespace kestro::fiscal {

namespace {

// The records pictured before and after, and where their ids come from.
constexpr state::AuditEntity BUSINESS_BY_ID{"business", "", state::EntityIdFrom::FirstArgId};
constexpr state::AuditEntity STORE_TILL{"till", "till", state::EntityIdFrom::StoreTill};

// The order matters: contribute() picks these rows by index, so a row inserted in the middle would
// pair the later screens with the wrong view function.
constexpr state::AdminScreen SCREENS[] = {
    {"taxreports", "Tax Reports", "reports", "financialReports", false, state::Feature::Always, 410},
    {"fiscal", "Fiscalisation", "zimra", "fiscal", true, state::Feature::Always, 420},
    {"taxsetup", "Tax Setup", "settings", "settings", false, state::Feature::Always, 460},
};

// The Fiscalisation screen, with the Z report's receipt-width print page when one is shown.
nlohmann::json fiscalScreenWithPrintPage(const state::StoreState& st, const nlohmann::json& args) {
  // fiscalScreenView sets zReport to an object only when a day was asked for and belongs to this
  // till; otherwise it is null and the view passes through unchanged.
  nlohmann::json view = fiscalScreenView(st, args);
  if (view["zReport"].is_object()) {
    // The print page wraps the blockHtml already in the report, so paper and screen show the same
    // block. Without a loaded business the width falls back to 80 mm.
    const auto& b = st.loaded().business;
    view["zReport"]["printPage"] =
        documents::receiptPrintHtml(view["zReport"]["blockHtml"].get<std::string>(), b ? b->receiptWidthMm : 80);
  }
  return view;
}

// Runs once through the builder to declare everything the module offers. Action names are the
// strings callers use, and afterMessage in the screens code compares some of them literally, so
// renaming one here means renaming it there too.
void contribute(state::ModuleBuilder& m) {
  using namespace state::rules;
  using state::AtCounter;
  m.action({"saveBusiness", management(P("settings")), self("settings", "Business settings").pictures(BUSINESS_BY_ID)},
           actions::saveBusiness);
  m.action({"vatGlance", management(P("accounting", "financialReports", "settings")), read()}, actions::vatGlance,
           AtCounter::SameAsManagement);
  // Listed without a permission, whereas closeFiscalDay below asks for "fiscal". Closing along
  // with a shift and closing from the screen are therefore two actions, with separate handlers and
  // separate audit sentences.
  m.action({"closeFiscalDayWithShift", counter(), self("fiscal", "Fiscal day closed with the shift")},
           actions::closeFiscalDayWithShift);
  m.action({"saveFiscalDevice", counter(P("fiscal")), self("fiscal", "Fiscal device settings").pictures(STORE_TILL)},
           actions::saveFiscalDevice);
  m.action({"generateDeviceKey", counter(P("fiscal")), self("fiscal", "Signing key generated")},
           actions::generateDeviceKey);
  m.action({"verifyTaxpayer", counter(P("fiscal")), record("fiscal", "Activation key checked with ZIMRA")},
           actions::verifyTaxpayer);
  m.action({"registerFiscalDevice", counter(P("fiscal")), self("fiscal", "Device registered with ZIMRA")},
           actions::registerFiscalDevice);
  m.action({"fetchFiscalConfig", counter(P("fiscal")), self("fiscal", "Configuration fetched from ZIMRA")},
           actions::fetchFiscalConfig);
  m.action({"submitFiscalDayFile", counter(P("fiscal")), self("fiscal", "Fiscal day sent as a file")},
           actions::submitFiscalDayFile);
  m.action({"vat7", management(P("financialReports")), read()}, actions::vat7, AtCounter::SameAsManagement);
  m.action({"vatSchedules", management(P("financialReports")), read()}, actions::vatSchedules,
           AtCounter::SameAsManagement);
  m.action({"taxCurrencies", management(P("financialReports")), read()}, actions::taxCurrencies,
           AtCounter::SameAsManagement);
  m.action({"verifiableReceipts", counter(P("fiscal")), read()}, actions::verifiableReceipts);
  m.action({"validateFiscalDay", counter(P("fiscal")), read()}, actions::validateFiscalDay);
  m.action({"resignFiscalDay", counter(P("fiscal")), self("fiscal", "Fiscal day signed again")},
           actions::resignFiscalDay);
  m.action({"zReportFor", counter(P("fiscal")), read()}, actions::zReportFor);
  m.action({"daySignatureDetail", counter(P("fiscal")), read()}, actions::daySignatureDetail);
  m.action({"fiscalDeviceStatus", counter(P("fiscal")), record("fiscal", "Device status from ZIMRA")},
           actions::fiscalDeviceStatus);
  m.action({"resyncFiscalCounters", counter(P("fiscal")), self("fiscal", "Counters carried forward")},
           actions::resyncFiscalCounters);
  m.action({"signPendingReceipts", counter(P("fiscal")), record("fiscal", "Waiting receipts signed")},
           actions::signPendingReceipts);
  m.action({"currentFiscalDay", counter(), read()}, actions::currentFiscalDay);
  m.action({"closeFiscalDay", counter(P("fiscal")), self("fiscal", "Fiscal day closed")}, actions::closeFiscalDay);
  m.action({"fiscalQueue", counter(), read()}, actions::fiscalQueue);
  m.action({"vatThresholdPassed", counter(), read()}, actions::vatThresholdPassed);
  m.action({"submitFiscalQueue", counter(P("fiscal")), self("fiscal", "Receipts sent to ZIMRA")},
           actions::submitFiscalQueue);
  m.action({"fiscalDays", counter(P("fiscal")), read()}, actions::fiscalDays);

  // Indexes follow SCREENS: 0 is Tax Reports, 1 Fiscalisation, 2 Tax Setup. The Fiscalisation
  // screen goes through the wrapper above, since the plain view carries no print page.
  m.screen(SCREENS[0], taxReportsScreenView);
  m.screen(SCREENS[1], fiscalScreenWithPrintPage);
  m.screen(SCREENS[2], taxSetupView);
  // The VAT reads' speed table is filled by this layer's reading of a receipt's payload.
  m.onDatabaseOpen(state::OpenStage::BeforeSpeedStructures,
                   [](data::DbHandle&, const state::ExistingIds*) { installReceiptVatFiller(); });
  m.onDatabaseOpen(state::OpenStage::Always,
                   [](data::DbHandle& db, const state::ExistingIds*) { FiscalService(db).repairVerificationCodes(); });
  m.onContextLoad([](data::DbHandle& db, port::SecretWrapper& secrets, state::LoadedContext& c) {
    // With no till there is no device key, so the slot stays unset.
    if (!c.till) return;
    // Unwrapping comes first because the import below reads the private key from the replaced
    // till, not from the one that was loaded.
    c.till = unwrapDeviceKey(db, c.till->till, secrets);
    // Imported here once, so no action parses the key again; a key that does not import
    // leaves the till unable to sign, and the sentence (which never quotes the key) says why.
    if (c.till->till.devicePrivateKey) {
      // A failed import must not stop the context from loading: the exception ends here, the slot
      // stays empty and keyError holds the reason.
      try {
        c.slots.set(SIGNING_KEY, SigningKey::fromPkcs8(*c.till->till.devicePrivateKey));
      } catch (const std::exception& e) {
        c.till->keyError = e.what();
      }
    }
  });
}

}  // namespace

// The function-local static is built on the first call, which C++ makes safe across threads, and
// the same object is returned from then on, so callers may keep the reference.
const state::Module& fiscalModule() {
  static const state::Module module{"fiscal", contribute};
  return module;
}

}  // namespace kestro::fiscal

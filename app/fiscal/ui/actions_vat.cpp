/*
 * Answers a page's VAT requests with JSON, built from figures that TaxService reads out of the
 * open database. Each action takes one snapshot of the store's state, checks that the business or
 * till it needs is loaded, checks the period where one is sent, and then hands the figures to
 * calculation and drawing functions elsewhere. The small view helpers turn their structs into the
 * keys a page reads. Bad input comes back as an {ok: false, error} sentence, an empty list or
 * null, depending on the action. The threshold check alone keeps state between calls: a
 * mutex-guarded map of recent verdicts.
 */
#include "app/fiscal/ui/actions_vat.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/documents/print_helpers.h"
#include "app/fiscal/gateway_client.h"
#include "app/fiscal/tax_reports_view.h"
#include "app/fiscal/tax_service.h"
#include "app/fiscal/ui/tax_reports_panels.h"
#include "app/fiscal/vat_return.h"
#include "app/fiscal/vat_schedules.h"
#include "app/state/catalogue.h"
#include "base/clock.h"
#include "base/json_args.h"

namespace kestro::fiscal {

using nlohmann::json;

namespace {

constexpr std::string_view PERIOD_BACKWARDS = "The period ends before it starts.";
constexpr std::string_view PERIOD_DATES = "Choose the first and the last day of the period.";
constexpr std::string_view CURRENCY_CHOICE = "Choose USD or ZWG for the return.";

json vatFailed(std::string_view error) { return json{{"ok", false}, {"error", std::string(error)}}; }

// An absent value becomes an explicit null, so the key stays in the object and a page can tell
// "not known" from an empty text.
json vatOpt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json vatOptNumber(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

json bucket(const fiscal::VatBucket& b) {
  // Every inner pair starts with a string, which is what makes nlohmann build an object from these
  // braces instead of an array of arrays.
  return {{"exclusiveCents", b.exclusiveCents}, {"vatCents", b.vatCents}};
}
json netVat(const fiscal::NetAndVat& b) { return {{"netCents", b.netCents}, {"vatCents", b.vatCents}}; }

// One row shape serves several register lists; the flags add the extra key a list needs. With both
// flags false the row has just the two numbers, and the keys left out are absent, not null.
json entries(const std::vector<fiscal::RegisterEntry>& list, bool status, bool tax) {
  json out = json::array();
  for (const auto& e : list) {
    json j{{"receiptGlobalNo", e.receiptGlobalNo}, {"invoiceNo", e.invoiceNo}};
    if (status) j["status"] = e.status;
    if (tax) j["taxCents"] = e.taxCents;
    out.push_back(std::move(j));
  }
  return out;
}

// Flattens the reconciliation for the page. The unaccepted list carries each receipt's status and
// the voided list carries its tax; the other two receipt lists need the numbers alone. The clean
// flag is passed through as calculated, and vat7 repeats it as "ties".
json registerView(const fiscal::DocumentRegister& r) {
  json days = json::array();
  for (const auto& d : r.daysNotConfirmed) {
    days.push_back({{"fiscalDayNo", d.fiscalDayNo}, {"closeErrorCode", vatOpt(d.closeErrorCode)}});
  }
  return {{"documentCount", r.documentCount},
          {"acceptedCount", r.acceptedCount},
          {"globalNoFrom", vatOptNumber(r.globalNoFrom)},
          {"globalNoTo", vatOptNumber(r.globalNoTo)},
          {"gaps", r.gaps},
          {"unaccepted", entries(r.unaccepted, true, false)},
          {"preRegistration", entries(r.preRegistration, false, false)},
          {"daysNotConfirmed", std::move(days)},
          {"voidedInBooks", entries(r.voidedInBooks, false, true)},
          {"unreadable", entries(r.unreadable, false, false)},
          {"clean", r.clean}};
}

json reportView(const fiscal::OutputTaxReport& r) {
  return {{"periodStart", r.periodStart},
          {"periodEnd", r.periodEnd},
          {"currency", r.currency},
          {"standardRated", bucket(r.standardRated)},
          {"zeroRated", bucket(r.zeroRated)},
          {"exempt", bucket(r.exempt)},
          {"creditNotes", bucket(r.creditNotes)},
          {"debitNotes", bucket(r.debitNotes)},
          {"netOutputTaxCents", r.netOutputTaxCents},
          {"netSuppliesExclusiveCents", r.netSuppliesExclusiveCents},
          {"reconciliation", registerView(r.reconciliation)}};
}

// One fiscal document with its tax lines. The percentage is null when the line has none, which
// keeps such a line apart from one rated at 0, and the customer is null as a whole when the
// document names nobody.
json documentView(const fiscal::Vat7Document& d) {
  json taxes = json::array();
  for (const auto& t : d.taxes) {
    taxes.push_back({{"taxId", t.taxId},
                     {"percentBp", t.percentBp ? json(*t.percentBp) : json(nullptr)},
                     {"taxCents", t.taxCents},
                     {"inclusiveCents", t.inclusiveCents}});
  }
  json customer = nullptr;
  if (d.customer) customer = {{"name", d.customer->name}, {"tin", d.customer->tin}, {"vatNumber", d.customer->vatNumber}};
  return {{"receiptType", d.receiptType}, {"receiptGlobalNo", d.receiptGlobalNo}, {"invoiceNo", d.invoiceNo},
          {"receiptDate", d.receiptDate}, {"status", d.status},                   {"fdmsReceiptId", vatOpt(d.fdmsReceiptId)},
          {"voided", d.voided},           {"customer", std::move(customer)},      {"taxes", std::move(taxes)},
          {"readable", d.readable}};
}

// Purchases side of the return: four net and VAT totals, then the invoices they rest on. An
// invoice's problem is null when it has none, while the summary's own problems list is sent as it
// stands.
json summaryView(const fiscal::InputTaxSummary& s) {
  json invoices = json::array();
  for (const auto& i : s.invoices) {
    invoices.push_back({{"supplierName", i.supplierName},
                        {"supplierVatNumber", i.supplierVatNumber},
                        {"invoiceNo", i.invoiceNo},
                        {"date", i.date},
                        {"currency", i.currency},
                        {"netCents", i.netCents},
                        {"vatCents", i.vatCents},
                        {"claimable", i.claimable},
                        {"lines", i.lines},
                        {"problem", vatOpt(i.problem)}});
  }
  return {{"periodStart", s.periodStart}, {"periodEnd", s.periodEnd}, {"currency", s.currency},
          {"claimable", netVat(s.claimable)}, {"unsupported", netVat(s.unsupported)},
          {"notClaimed", netVat(s.notClaimed)}, {"totalSpend", netVat(s.totalSpend)},
          {"invoices", std::move(invoices)}, {"problems", s.problems}, {"clean", s.clean}};
}

struct PeriodArgs {
  std::string from;
  std::string to;
};

// The period a page sent, or the sentence that says what is wrong with it.
std::optional<std::string> readPeriod(const json& given, const char* fromKey, const char* toKey, PeriodArgs& out) {
  // The output is filled before any check, so after a refusal it still holds the rejected text;
  // callers must use it only when nullopt comes back.
  out.from = args::textOr(given, fromKey);
  out.to = args::textOr(given, toKey);
  if (!data::isCalendarDate(out.from) || !data::isCalendarDate(out.to)) return std::string(PERIOD_DATES);
  // Dates are compared as text, which works because both have just passed the calendar check and
  // year-first dates sort in calendar order. A one-day period is accepted: 2025-03-01 to
  // 2025-03-01 passes, while 2025-03-02 to 2025-03-01 is refused.
  if (out.from > out.to) return std::string(PERIOD_BACKWARDS);
  return std::nullopt;
}

}  // namespace

// Reads the period's documents, purchases and bad debt recoveries, calculates the report and the
// position from them, and then reuses the same results for the JSON, the working paper and the
// screen, so the three cannot show different figures.
json actions::vat7(state::Store& store, const json& a) {
  const auto st = store.state();
  // A missing database, business or till is answered with null, not an error sentence, because
  // nothing the person typed is at fault. The dereferences below rely on this check.
  if (!st->ctx || !st->loaded().business || !st->loaded().till) return nullptr;
  const json& given = args::at(a, 0);
  PeriodArgs period;
  if (auto why = readPeriod(given, "periodStart", "periodEnd", period)) return vatFailed(*why);
  const std::string currency = args::textOr(given, "currency");
  if (!data::isCurrency(currency)) return vatFailed(CURRENCY_CHOICE);

  const data::Business& business = *st->loaded().business;
  const data::Till& till = st->loaded().till->till;
  fiscal::TaxService tax(st->ctx->db());

  const fiscal::Vat7Input input = tax.vat7Input(till.id, period.from, period.to, currency);
  const fiscal::OutputTaxReport report = fiscal::outputTaxReport(input);
  const fiscal::InputTaxInput purchases =
      tax.inputTaxInput(business.id, period.from, period.to, currency, business.baseCurrency);
  std::optional<fiscal::InputTaxSummary> summary;
  // With no purchases the summary stays empty instead of becoming a row of zeros. That choice
  // carries through: the input tax and the position are sent as null and the paper is titled as
  // output tax only.
  if (!purchases.documents.empty()) summary = fiscal::inputTaxSummary(purchases);
  const fiscal::BadDebtRecoveries recoveries = tax.recoveriesInPeriod(business.id, period.from, period.to, currency);
  std::optional<fiscal::BadDebtsRecovered> recovered;
  // The tax amount decides this, not the count, so recoveries that add up to zero tax are left out
  // altogether.
  if (recoveries.outputTaxCents != 0) recovered = fiscal::BadDebtsRecovered{recoveries.outputTaxCents, recoveries.count};

  // The recoveries' output tax belongs to the position, never to the report's buckets.
  const fiscal::NetVatPosition position = fiscal::netVatPosition(
      report.netOutputTaxCents + (recovered ? recovered->outputTaxCents : 0), summary ? &*summary : nullptr);

  // The working paper gets copies of the figures already calculated. Optional business details
  // become empty text, and the address stays at its default when no branch is loaded.
  fiscal::WorkingPaperInput paper;
  paper.business.name = business.name;
  paper.business.tradingName = business.tradingName.value_or("");
  paper.business.tin = business.tin.value_or("");
  paper.business.vatNumber = business.vatNumber.value_or("");
  if (st->loaded().branch) paper.business.address = st->loaded().branch->address;
  paper.deviceId = till.fiscalDeviceId;
  paper.gatewayIsTest = fiscal::gatewayIsTest(till.fdmsBaseUrl, fiscal::PRODUCTION_FDMS_BASE_URL);
  paper.report = report;
  paper.badDebtsRecovered = recovered;
  paper.documents = input.documents;
  paper.input = summary;
  paper.producedAt = data::localDate(store.clock().now());

  json documents = json::array();
  for (const auto& d : input.documents) documents.push_back(documentView(d));
  // The position is calculated even without purchases, but here it is sent only with a summary.
  // The title follows the same test: without one, January 2025 reads "Output tax 2025-01-01 to
  // 2025-01-31".
  json out{{"report", reportView(report)},
           {"documents", std::move(documents)},
           {"inputTax", summary ? summaryView(*summary) : json(nullptr)},
           {"badDebtsRecovered", recovered ? json{{"outputTaxCents", recovered->outputTaxCents},
                                                  {"count", recovered->count}}
                                           : json(nullptr)},
           {"position", summary ? json{{"outputTaxCents", position.outputTaxCents},
                                       {"inputTaxCents", position.inputTaxCents},
                                       {"netCents", position.netCents},
                                       {"payable", position.payable}}
                                : json(nullptr)},
           {"registerSummary", fiscal::registerSummary(report.reconciliation, till.fiscalDeviceId)},
           {"ties", report.reconciliation.clean},
           {"workingPaperTitle", (summary ? "VAT working paper " : "Output tax ") + period.from + " to " + period.to},
           {"workingPaper", fiscal::vatWorkingPaper(paper)}};
  // The screen is drawn last because it reads the register summary and the title back from the
  // finished object, which keeps its wording identical to the keys beside it. The pointers passed
  // refer to locals, so they hold only for this call.
  out["screen"] = fiscal::vatReturnScreen(fiscal::VatReturnFigures{
      report, summary ? &*summary : nullptr, &position, recovered, out["registerSummary"].get<std::string>(),
      out["workingPaperTitle"].get<std::string>()});
  return out;
}

// Takes two positional arguments, not an object. A missing till, a value that is not a date or a
// backwards period gives an empty array and no sentence, so a caller can treat the answer as a
// list in every case.
json actions::taxCurrencies(state::Store& store, const json& a) {
  const auto st = store.state();
  json out = json::array();
  if (!st->ctx || !st->loaded().till) return out;
  const json& first = args::at(a, 0);
  const json& second = args::at(a, 1);
  const std::string from = first.is_string() ? first.get<std::string>() : std::string();
  const std::string to = second.is_string() ? second.get<std::string>() : std::string();
  if (!data::isCalendarDate(from) || !data::isCalendarDate(to) || from > to) return out;
  for (const auto& c : fiscal::TaxService(st->ctx->db()).currenciesInPeriod(st->loaded().till->till.id, from, to)) {
    out.push_back(c);
  }
  return out;
}

namespace {

// The till asks every 30 minutes; a verdict younger than that is answered again without reading
// two years of sales. Held in memory only, per business, timed on the store's clock.
constexpr std::int64_t VAT_WATCH_CACHE_MS = 30 * 60 * 1000;

// The context is held weakly so that a remembered verdict does not keep a closed database alive.
// An expired pointer also marks the verdict as belonging to a database that is gone.
struct KeptVerdict {
  std::weak_ptr<const state::StoreContext> context;  // the open database it was read from
  std::int64_t at = 0;
  bool passed = false;
};

// Guards the verdicts map below; hold it for every lookup or store.
std::mutex verdictMutex;
std::map<std::string, KeptVerdict, std::less<>> verdicts;

}  // namespace

// Answers false without reading sales when the business is already registered or none is loaded.
// Otherwise it looks for a recent verdict, and on a miss runs the threshold watch and stores the
// result.
json actions::vatThresholdPassed(state::Store& store, const json&) {
  const auto st = store.state();
  if (!st->ctx || !st->loaded().business) return false;
  const data::Business& business = *st->loaded().business;
  if (business.vatRegistered) return false;
  const std::int64_t now = store.clock().now();
  {
    std::lock_guard lock(verdictMutex);
    if (auto it = verdicts.find(business.id); it != verdicts.end()) {
      const KeptVerdict& kept = it->second;
      const auto same = kept.context.lock();
      // A verdict counts only for the same open database and an age from 0 up to, but not
      // including, 1,800,000 ms. One kept at 1,000,000 is reused at 2,799,999 and worked out again
      // at 2,800,000. A negative age means the clock was set back, and that also forces a new
      // reading.
      if (same && same == st->ctx && now - kept.at >= 0 && now - kept.at < VAT_WATCH_CACHE_MS) {
        return kept.passed;
      }
    }
  }
  fiscal::ThresholdCheck check;
  check.businessId = business.id;
  // The fallback threshold and checked date are repeated in vatBusiness. Change both places
  // together, or this check and the schedules would measure the same business against different
  // limits.
  check.threshold = business.vatThresholdMinor.value_or(2500000);
  check.thresholdChecked = business.vatThresholdChecked.value_or("2026-10-07");
  check.today = data::localDate(now);
  fiscal::TaxService tax(st->ctx->db());
  const fiscal::VatWatch watch = fiscal::thresholdWatch(tax, st->loaded().fxRates, check, &st->ctx->db());
  const bool passed = watch.level == fiscal::VatWatchLevel::Passed;
  // The lock was released during the long read, so two callers may both miss and both calculate;
  // the later one replaces the earlier. The verdict is stamped with the time taken before the
  // read, so its age includes the reading.
  std::lock_guard lock(verdictMutex);
  verdicts[business.id] = KeptVerdict{st->ctx, now, passed};
  return passed;
}

namespace {

// Copies the stored business into the form the schedules and the Glance take, with empty text for
// a missing TIN or VAT number.
fiscal::VatBusiness vatBusiness(const data::Business& b) {
  fiscal::VatBusiness out;
  out.id = b.id;
  out.name = b.name;
  out.tin = b.tin.value_or("");
  out.vatNumber = b.vatNumber.value_or("");
  out.baseCurrency = b.baseCurrency;
  // A registration date left on a business that is not registered is dropped here, so it cannot
  // affect the calculation.
  out.registration = fiscal::VatRegistration{b.vatRegistered, b.vatRegistered ? b.vatRegisteredFrom : std::nullopt};
  if (b.vatCategory) out.category = fiscal::parseVatCategory(*b.vatCategory);
  out.threshold = b.vatThresholdMinor.value_or(2500000);
  out.thresholdChecked = b.vatThresholdChecked.value_or("2026-10-07");
  return out;
}

constexpr std::string_view SCHEDULE_WHICH = "Choose which schedule to print.";

}  // namespace

// vatSchedules({from, to}) → the schedules with the screen's figures; with `print` ("sales",
// "purchases" or "both") the A4 page to print; with `save` the spreadsheet saved where the
// person keeps files, answered with the sentence to show.
json actions::vatSchedules(state::Store& store, const json& a) {
  const auto st = store.state();
  if (!st->ctx || !st->loaded().business) return nullptr;
  const json& given = args::at(a, 0);
  PeriodArgs period;
  if (auto why = readPeriod(given, "from", "to", period)) return vatFailed(*why);
  const std::int64_t now = store.clock().now();
  fiscal::TaxService tax(st->ctx->db());
  const fiscal::VatSchedules s =
      fiscal::buildVatSchedules(tax, vatBusiness(*st->loaded().business), st->loaded().fxRates, period.from,
                                period.to, base::toIsoInstant(now), &st->ctx->db());
  // Print is tested before save, so a request with both gets the page and no file is written. The
  // key's presence is what counts: a print value outside the three words is refused, not ignored.
  if (given.is_object() && given.contains("print")) {
    const std::string which = args::textOr(given, "print");
    if (which != "sales" && which != "purchases" && which != "both") return vatFailed(SCHEDULE_WHICH);
    return json{{"ok", true},
                {"title", fiscal::vatSchedulesTitle(s, which)},
                {"html", fiscal::vatSchedulesHtml(s, which, base::toIsoInstant(now))}};
  }
  if (given.is_object() && given.value("save", false)) {
    const documents::SaveResult saved = documents::saveTextFile(
        store.host(), fiscal::vatSchedulesFileName(period.from, period.to), fiscal::vatSchedulesCsv(s), "text/csv");
    if (!saved.ok) return json{{"ok", false}, {"error", saved.error.empty() ? "The file was not saved." : saved.error}};
    // A path with a separator is shown in full; one without is no use to a person looking for the
    // file, so the location is shown instead. If that is empty too, the message is just "Saved."
    std::string place = saved.path.find_first_of("/\\") != std::string::npos ? saved.path : saved.location;
    return json{{"ok", true},
                {"message", place.empty() ? std::string("Saved.") : "Saved to " + place + "."},
                {"save", documents::toJson(saved)}};
  }
  json out = fiscal::toJson(s);
  out["screen"] = fiscal::vatSchedulesScreen(s);
  return out;
}

json actions::vatGlance(state::Store& store, const json&) {
  const auto st = store.state();
  if (!st->ctx || !st->loaded().business) return nullptr;
  const std::int64_t now = store.clock().now();
  fiscal::TaxService tax(st->ctx->db());
  return fiscal::toJson(fiscal::vatGlanceFor(tax, vatBusiness(*st->loaded().business), st->loaded().fxRates,
                                             data::localDate(now), base::toIsoInstant(now), &st->ctx->db()));
}

json taxReportsScreenView(const state::StoreState& st, const json& args) {
  const std::string asked = args::textOr(args, "view");
  // Panels offered by other modules come first, and the first whose view matches draws the whole
  // screen. The built-in screen below is reached only when none matches.
  for (const fiscal::TaxReportsPanel* panel : st.catalogue().extensions(fiscal::TAX_REPORTS_PANELS)) {
    if (panel->view == asked) return panel->draw(st, args);
  }
  fiscal::TaxReportsContext c;
  c.today = data::localDate(st.clock().now());
  if (st.loaded().business) {
    const data::Business& b = *st.loaded().business;
    c.registered = b.vatRegistered;
    if (b.vatCategory) c.category = fiscal::parseVatCategory(*b.vatCategory);
    c.baseCurrency = b.baseCurrency;
  }
  c.from = args::textOr(args, "from");
  c.to = args::textOr(args, "to");
  // An unreadable date is cleared and treated as not given, so a half-typed field does not stop
  // the screen from being drawn.
  if (!c.from.empty() && !data::isCalendarDate(c.from)) c.from.clear();
  if (!c.to.empty() && !data::isCalendarDate(c.to)) c.to.clear();
  // Drawn twice on purpose. The first pass settles which period applies when the page sent none,
  // the currencies are then looked up for that period, and the second pass draws with them. The
  // drawn view must therefore hold text under vat.from and vat.to.
  json view = fiscal::taxReportsScreen(c);
  const std::string from = view["vat"]["from"], to = view["vat"]["to"];
  if (st.ctx && st.loaded().till && from <= to) {
    c.currencies = fiscal::TaxService(st.ctx->db()).currenciesInPeriod(st.loaded().till->till.id, from, to);
    view = fiscal::taxReportsScreen(c);
  }
  return view;
}

}  // namespace kestro::fiscal

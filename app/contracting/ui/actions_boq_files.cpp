// A bill of quantities' files: a quantity surveyor's workbook read for a new bill, the bill
// exported as a workbook and printed on A4. Reading, exporting and printing change nothing.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/contracting/boq_export.h"
#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_print.h"
#include "app/contracting/boq_workbook.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/boq_actions.h"
#include "app/data/dates.h"
#include "app/documents/print_helpers.h"
#include "app/documents/xlsx_reader.h"
#include "app/documents/xlsx_writer.h"
#include "app/fiscal/vat.h"
#include "base/base64.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;
namespace bs = boq_support;

namespace {

// Each action here answers with JSON: bs::refusal with a sentence for the user at the first check
// that fails, or bs::done with the result. Reading a workbook goes from base64 text to bytes to a
// ParsedWorkbook and then to plain JSON, without using the database. Exporting and printing share
// the steps ownBoq, loadBoqData and workBoq, so both show freshly worked figures; one then makes
// xlsx bytes and hands them to the host to save, the other makes HTML for a print dialog.
constexpr const char* NO_ITEMS =
    "No items were found in that workbook. It should have the item letter in column A, the description from column "
    "B, and Unit and Qty headings in its first two rows.";

}  // namespace

json readQsWorkbook(state::Store& store, const json& arguments) {
  const auto st = store.state();
  if (!bs::scopeOf(*st)) return bs::refusal(bs::NO_BUSINESS);
  const json& given = args::at(arguments, 0);
  const json input = given.is_object() ? given : json::object();
  const std::string base64 = args::text(input, "base64").value_or("");
  // Four base64 characters carry three bytes, and padding can make the sum up to two bytes too
  // high: a 10-byte file arrives as 16 characters, which count as 12. The 3 added to the limit
  // keeps a file of just the allowed size from being turned away.
  const documents::XlsxLimits limits;
  // The file's size is known from its text before anything is decoded.
  if (base64.size() / 4 * 3 > limits.fileBytes + 3) {
    // The size in this sentence is fixed text, while the check uses limits.fileBytes, so the two
    // have to be changed together.
    return bs::refusal("That workbook could not be read: it is larger than 20 MB.");
  }
  const auto bytes = base::decodeBase64(base64);
  if (!bytes) return bs::refusal("That workbook could not be read: the file did not arrive whole.");
  ParsedWorkbook parsed;
  try {
    parsed = parseQsWorkbook(documents::readXlsx(*bytes, limits), "");
  } catch (const documents::XlsxReadError& e) {
    return bs::refusal(e.what());
  }
  std::int64_t items = 0;
  for (const BoqLine& l : parsed.lines) items += l.kind == "item";
  if (items == 0) return bs::refusal(NO_ITEMS);
  // An empty list made with json::array() is sent as [], where a plain json would be sent as null.
  json bills = json::array(), lines = json::array(), summary = json::array(), stated = json::object();
  for (const BoqBill& b : parsed.bills) bills.push_back(toJson(b));
  for (const BoqLine& l : parsed.lines) lines.push_back(toJson(l));
  for (const QsSummaryRow& r : parsed.summary) summary.push_back({{"bill", r.bill}, {"title", r.title}, {"page", r.page}});
  // Null means the workbook stated no figure, which is not the same as a stated 0.
  for (const auto& [id, s] : parsed.stated) {
    stated[id] = {{"rateMinor", s.rateMinor ? json(*s.rateMinor) : json(nullptr)},
                  {"amountMinor", s.amountMinor ? json(*s.amountMinor) : json(nullptr)}};
  }
  std::string fileName = args::text(input, "fileName").value_or("");
  return bs::done({{"sectionNo", parsed.sectionNo},
                   {"sectionTitle", parsed.sectionTitle ? json(*parsed.sectionTitle) : json(nullptr)},
                   {"sourceFile", std::filesystem::path(fileName).filename().string()},
                   {"bills", std::move(bills)},
                   {"lines", std::move(lines)},
                   {"items", items},
                   {"checks", parsed.checks},
                   {"summary", std::move(summary)},
                   {"stated", std::move(stated)},
                   {"statedTotal", parsed.statedTotal ? json(*parsed.statedTotal) : json(nullptr)}});
}

json exportBoqWorkbook(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return bs::refusal(bs::NO_BUSINESS);
  auto& db = st->ctx->db();
  const auto h = bs::ownBoq(db, scope->businessId, args::textValue(args::at(arguments, 0)).value_or(""));
  if (!h) return bs::refusal(bs::NOT_FOUND);
  // Only a JSON true gives prices; 1 or "true" does not.
  const bool priced = args::at(arguments, 1) == true;
  const WorkedBoq worked = workBoq(loadBoqData(db, *h));
  const std::string fileName = boqWorkbookFileName(*h, priced);
  std::string bytes;
  try {
    bytes = boqWorkbookBytes(boqWorkbook(worked, priced), data::localDate(store.clock().now()));
  } catch (const documents::WorkbookError& e) {
    return bs::refusal(e.what());
  }
  const documents::SaveResult saved =
      documents::saveBase64File(store.host(), fileName, base::encodeBase64(bytes), documents::XLSX_MIME);
  if (!saved.ok) {
    // The refusal also carries the whole save result, so the caller can read more than the
    // sentence.
    json out = bs::refusal(saved.error.empty() ? std::string("The file was not saved.") : saved.error);
    out["save"] = documents::toJson(saved);
    return out;
  }
  // The host may have saved under another name than the one proposed, so the message takes the
  // name from the path when there is one.
  const std::string name = saved.path.empty() ? fileName : std::filesystem::path(saved.path).filename().string();
  const std::string where = saved.location.empty() ? std::string() : " to " + saved.location;
  return bs::done({{"message", "Saved " + name + where + "."}, {"fileName", name}, {"save", documents::toJson(saved)}});
}

json printBoq(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return bs::refusal(bs::NO_BUSINESS);
  auto& db = st->ctx->db();
  const auto h = bs::ownBoq(db, scope->businessId, args::textValue(args::at(arguments, 0)).value_or(""));
  if (!h) return bs::refusal(bs::NOT_FOUND);
  BoqPrintOptions options;
  options.priced = args::at(arguments, 1) == true;
  // With no business loaded, issuer and vatBp keep their defaults and the bill still prints; a
  // business not registered for VAT leaves vatBp alone too.
  if (const auto& business = st->loaded().business) {
    options.issuer = business->tradingName && !business->tradingName->empty() ? *business->tradingName : business->name;
    // The rate in force on the shop's own date: near midnight the UTC date is another day.
    if (business->vatRegistered) options.vatBp = fiscal::standardVatBpOn(data::localDate(store.clock().now()));
  }
  const WorkedBoq worked = workBoq(loadBoqData(db, *h));
  documents::PrintResult printed;
  // Here ok means the HTML was made; nothing has been printed yet.
  printed.ok = true;
  printed.dialogHtml = boqPrintHtml(worked, options);
  printed.jobName = h->number + " " + h->title;
  return bs::done({{"print", documents::toJson(printed)}});
}

}  // namespace kestro::contracting

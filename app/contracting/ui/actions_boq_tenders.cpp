// Tenderers' priced bills through the store. A tenderer's copy is kept as written, rates and
// amounts alike, so what they got wrong can be put to them; only the rows matched to the bill's
// own items are kept.
#include <algorithm>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_service.h"
#include "app/contracting/boq_tenders.h"
#include "app/contracting/boq_workbook.h"
#include "app/contracting/tender_print.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/boq_tender_actions.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/documents/print_helpers.h"
#include "app/documents/xlsx_reader.h"
#include "app/state/action_texts.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;
namespace bs = boq_support;

namespace {

// Shared by useTenderRates and deleteBoqTender for an id that leads to no tender. The deletion
// also gives it when the tender's bill is not the business's, so the two cases read alike.
constexpr const char* TENDER_GONE = "That tender could no longer be found.";
// As many rows as the workbook reader lets a sheet hold.
constexpr std::size_t MAX_ROWS = 100000;

// Folds only the letters A to Z, so "North BUILD" and "NORTH Build" both become "north build".
// Other bytes pass unchanged, so names that differ only in the case of an accented letter still
// count as two tenderers.
std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Only something that is not an object gives no row. An object with fields missing still becomes
// one: the bill number falls back to 0, while the rate and stated amount stay empty, which keeps
// "not priced" apart from a price of nought.
std::optional<TenderRow> rowFromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  TenderRow row;
  row.ref = args::textOr(j, "ref");
  row.billNumber = args::wholeField(j, "billNumber").value_or(0);
  row.description = args::textOr(j, "description");
  row.rateMinor = args::wholeField(j, "rateMinor");
  row.statedAmountMinor = args::wholeField(j, "statedAmountMinor");
  return row;
}

// Either error is set and there are no rows to use, or rows holds what was read. Rows can be empty
// without an error, as when the page sends an empty array. statedTotal is filled only when a
// workbook is read here.
struct ReadRows {
  std::vector<TenderRow> rows;
  OptInt statedTotal;
  OptText error;
};

// The rows the page sent, or those of the workbook it sent.
ReadRows rowsGiven(const json& given, const BoqHeader& header) {
  ReadRows out;
  // An array under "priced" wins over "base64" even when it is empty, and the workbook is then not
  // decoded. The conditional yields a temporary, whose life the reference extends to the end of
  // the if statement.
  if (const json& priced = given.contains("priced") ? given.at("priced") : json(); priced.is_array()) {
    // Tested before a row is built. The limit itself passes: 100000 entries are taken, 100001
    // refused.
    if (priced.size() > MAX_ROWS) {
      out.error = "That workbook has more items than a bill of quantities can hold.";
      return out;
    }
    for (const json& j : priced) {
      // Entries that are not objects are dropped without a word, so rows can be shorter than the
      // array sent.
      if (auto row = rowFromJson(j)) out.rows.push_back(std::move(*row));
    }
    return out;
  }
  const std::string base64 = args::textOr(given, "base64");
  if (base64.empty()) {
    out.error = "Choose the tenderer's priced workbook.";
    return out;
  }
  const documents::XlsxLimits limits;
  // Four base64 characters carry three bytes, so the size is judged without decoding. Padding
  // makes the estimate run up to two bytes high: a 4-byte file arrives as 8 characters and counts
  // as 6. The spare 3 keeps a file exactly at the limit from being turned away.
  if (base64.size() / 4 * 3 > limits.fileBytes + 3) {
    // The 20 MB is written out by hand, not taken from limits, so a change to fileBytes needs
    // these words changed with it.
    out.error = "That workbook could not be read: it is larger than 20 MB.";
    return out;
  }
  const auto bytes = base::decodeBase64(base64);
  if (!bytes) {
    out.error = "That workbook could not be read: the file did not arrive whole.";
    return out;
  }
  // An XlsxReadError from reading or parsing becomes the error text, which addBoqTender shows to
  // the user as it stands. Other exceptions leave this function.
  try {
    const ParsedWorkbook parsed = parseQsWorkbook(documents::readXlsx(*bytes, limits), header.id);
    out.rows = tenderRowsFromWorkbook(parsed, header);
    out.statedTotal = parsed.statedTotal;
  } catch (const documents::XlsxReadError& e) {
    out.error = e.what();
  }
  return out;
}

// The tender and its bill, when the bill is the business's.
std::optional<std::pair<BoqTender, BoqHeader>> ownTender(data::DbHandle& db, const std::string& businessId,
                                                        const std::string& tenderId) {
  // The tender is found by its id alone, so whose it is must be settled through its bill. A
  // missing tender and another business's tender both give none.
  auto tender = BoqTenderService(db).tender(tenderId);
  if (!tender) return std::nullopt;
  auto header = bs::ownBoq(db, businessId, tender->boqId);
  if (!header) return std::nullopt;
  return std::make_pair(std::move(*tender), std::move(*header));
}

}  // namespace

// Takes the bill's id and an object with the tenderer, the date and the priced rows or workbook.
// The cheap checks come first, then the workbook is read, and only then does the transaction open,
// so no transaction is held while a large file is parsed.
json addBoqTender(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return bs::refusal(bs::NO_BUSINESS);
  auto& db = st->ctx->db();
  const std::string boqId = args::textValue(args::at(arguments, 0)).value_or("");
  const json& arg1 = args::at(arguments, 1);
  // A second argument that is not an object becomes an empty one, so the call ends in the refusal
  // for a missing tenderer and not in a JSON exception.
  const json given = arg1.is_object() ? arg1 : json::object();
  const auto header = bs::ownBoq(db, scope->businessId, boqId);
  if (!header) return bs::refusal(bs::NOT_FOUND);
  const std::string tenderer = bs::trimmed(args::textOr(given, "tenderer"));
  if (tenderer.empty()) return bs::refusal("Name the tenderer whose priced bill this is.");
  const std::string receivedOn = args::textOr(given, "receivedOn");
  // Takes the handle as a parameter so that one test serves both the early check on db and the
  // later one on tx. The refusal quotes the name as stored, which may differ in case from the one
  // just typed.
  const auto duplicate = [&](data::DbHandle& h) -> OptText {
    const std::string key = asciiLower(tenderer);
    for (const BoqTender& t : BoqTenderService(h).tenders(boqId)) {
      if (asciiLower(t.tenderer) == key) {
        return "There is already a tender from " + t.tenderer + " on this bill. Take it off first to replace it.";
      }
    }
    return std::nullopt;
  };
  if (auto refused = duplicate(db)) return bs::refusal(*refused);
  if (!data::isCalendarDate(receivedOn)) return bs::refusal("Give the date the tender was received.");
  ReadRows read = rowsGiven(given, *header);
  if (read.error) return bs::refusal(*read.error);
  OptInt statedTotal = args::wholeField(given, "statedTotalMinor");
  // A total sent by the page goes before the one found in the workbook. When neither gives one it
  // stays empty and is not set to nought.
  if (!statedTotal) statedTotal = read.statedTotal;
  OptText sourceFile = bs::trimmedOrNone(args::text(given, "sourceFile"));
  if (!sourceFile) sourceFile = bs::trimmedOrNone(args::text(given, "fileName"));

  // Both refusals inside return ahead of insertTender, so no tender has been written when they are
  // given.
  return db.transaction([&](data::DbHandle& tx) -> json {
    // Again where it is written: someone may have added the same tenderer meanwhile.
    if (auto refused = duplicate(tx)) return bs::refusal(*refused);
    BoqTenderService tenders(tx);
    // The bill is worked again from tx, so the rows are matched to its items as they stand when
    // the tender is written.
    const WorkedBoq worked = workBoq(loadBoqData(tx, *header));
    TenderMatch match = matchTenderRates(worked, read.rows);
    // One matched row is enough to keep the tender. The rows that found no item are not stored as
    // rates but handed back under "unmatched", which describeAdd later counts.
    if (match.rates.empty()) {
      return bs::refusal("None of the items in that workbook match this bill of quantities. Is it the right bill?");
    }
    BoqTender t;
    t.id = data::newId();
    t.boqId = boqId;
    t.tenderer = tenderer;
    t.sourceFile = sourceFile;
    t.receivedOn = receivedOn;
    t.statedTotalMinor = statedTotal;
    t.createdAt = base::nowIso(store.clock());
    // The rates were matched before the tender had an id, so each must be given it before
    // insertTender stores them together.
    for (auto& r : match.rates) r.tenderId = t.id;
    tenders.insertTender(t, scope->staffId, match.rates);
    json out = bs::done({{"id", t.id}, {"matched", match.rates.size()}, {"unmatched", match.unmatched}});
    out["message"] = tenderAddedText(tenderer, out);
    return out;
  });
}

// Copies one tender's rates onto the bill's own lines. The lock test, the choice of lines and the
// writing share a transaction, so the rates go onto the same lines that were judged fit to take
// them. Lines left out are not passed to setRates.
json useTenderRates(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return bs::refusal(bs::NO_BUSINESS);
  const std::string tenderId = args::textValue(args::at(arguments, 0)).value_or("");
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    BoqTenderService tenders(tx);
    const auto tender = tenders.tender(tenderId);
    if (!tender) return bs::refusal(TENDER_GONE);
    const auto header = bs::ownBoq(tx, scope->businessId, tender->boqId);
    if (!header) return bs::refusal(bs::NOT_FOUND);
    if (auto locked = bs::lockProblem(*header)) return bs::refusal(*locked);
    BoqService boq(tx);
    const auto lines = boq.lines(header->id);
    // builtUp holds the lines that have parts, pricedByShare the lines another line points to. If
    // line B has pcOf A, B is left out by its own pcOf and A by this set.
    std::unordered_set<std::string> builtUp, pricedByShare;
    for (const auto& p : boq.parts(header->id)) builtUp.insert(p.lineId);
    for (const auto& l : lines) {
      if (l.pcOf) pricedByShare.insert(*l.pcOf);
    }
    std::unordered_map<std::string, const BoqLine*> takes;
    for (const auto& l : lines) {
      // What is worked from elsewhere keeps its own rate: a tenderer cannot price a sum the client
      // names, a share of one, or a rate built up from the business's price list.
      if (l.kind != "item" || l.rateFrom || l.pcOf || builtUp.count(l.id) || isSumItem(l.text) ||
          pricedByShare.count(l.id)) {
        continue;
      }
      // The map holds addresses of elements of lines, which is const and outlives it. A line's
      // presence here is what lets a rate through below.
      takes.emplace(l.id, &l);
    }
    std::vector<RateSetting> settings;
    for (const auto& r : tenders.tenderRates(header->id)) {
      // tenderRates answers for the whole bill, so other tenderers' rates are sifted out here.
      // Nought is a rate and is taken; a missing or negative one is not. Of none, -5, 0 and 1250,
      // the last two go through.
      if (r.tenderId != tenderId || !r.rateMinor || *r.rateMinor < 0 || !takes.count(r.lineId)) continue;
      settings.push_back({r.lineId, r.rateMinor});
    }
    if (settings.empty()) return bs::refusal("That tender has no rates the bill can take.");
    boq.setRates(settings);
    boq.touch(header->id, scope->staffId);
    // The count is of rates handed to setRates, including any that equal what the bill already
    // had.
    return bs::done({{"rates", settings.size()},
                     {"message", std::to_string(settings.size()) + " of " + tender->tenderer + "'s rates are now the bill's."}});
  });
}

// Ownership is checked inside the transaction that deletes, so the tender tested is the one taken
// off.
json deleteBoqTender(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return bs::refusal(bs::NO_BUSINESS);
  const std::string tenderId = args::textValue(args::at(arguments, 0)).value_or("");
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    if (!ownTender(tx, scope->businessId, tenderId)) return bs::refusal(TENDER_GONE);
    BoqTenderService(tx).deleteTender(tenderId);
    return bs::done();
  });
}

// Answers null, not a refusal, when there is no business or bill to read. The comparison is worked
// afresh on each call, and a bill without tenders is still compared.
json boqTenderComparison(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return nullptr;
  auto& db = st->ctx->db();
  const auto header = bs::ownBoq(db, scope->businessId, args::textValue(args::at(arguments, 0)).value_or(""));
  if (!header) return nullptr;
  BoqTenderService tenders(db);
  const WorkedBoq worked = workBoq(loadBoqData(db, *header));
  return toJson(compareTenders(worked, tenders.tenders(header->id), tenders.tenderRates(header->id)));
}

// Compares by the same steps as boqTenderComparison, so paper and screen agree on the same data.
// Here a bill without tenders is refused, as is a missing one.
json printTenderComparison(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return bs::refusal(bs::NO_BUSINESS);
  auto& db = st->ctx->db();
  const auto header = bs::ownBoq(db, scope->businessId, args::textValue(args::at(arguments, 0)).value_or(""));
  if (!header) return bs::refusal(bs::NOT_FOUND);
  BoqTenderService tenders(db);
  const auto list = tenders.tenders(header->id);
  if (list.empty()) return bs::refusal("No tenders yet. Add each tenderer's priced workbook as it comes back.");
  std::string issuer;
  if (const auto& business = st->loaded().business) {
    // An empty trading name counts as none and the business's name is used. With no business
    // loaded the issuer stays blank.
    issuer = business->tradingName && !business->tradingName->empty() ? *business->tradingName : business->name;
  }
  const WorkedBoq worked = workBoq(loadBoqData(db, *header));
  const TenderComparison comparison = compareTenders(worked, list, tenders.tenderRates(header->id));
  documents::PrintResult printed;
  printed.ok = true;
  printed.dialogHtml = tenderComparisonHtml(worked, comparison, issuer);
  printed.jobName = tenderComparisonTitle(*header);
  return bs::done({{"print", documents::toJson(printed)}});
}

namespace boq_tender_texts {

using namespace state::texts;

// Worded from the call's arguments and result alone, with no reading of the store. With 120
// matched and 3 left over it ends "120 items matched, 3 not placed"; the last part is dropped when
// nothing was left over.
std::optional<std::string> describeAdd(const state::DescribeInput& in) {
  const std::string tenderer = bs::trimmed(optTextOf(arg(in.args, 1), "tenderer").value_or(""));
  const std::int64_t matched = optIntegerOf(in.result, "matched").value_or(0);
  std::string text = "Added the priced bill from " + tenderer + ", " + std::to_string(matched) + " items matched";
  const json& unmatched = in.result.contains("unmatched") ? in.result.at("unmatched") : json();
  if (unmatched.is_array() && !unmatched.empty()) text += ", " + std::to_string(unmatched.size()) + " not placed";
  return text;
}

// The arguments carry the tender's id and not its name, so the line says "a tender". The count is
// the one useTenderRates returned, or 0 when absent.
std::optional<std::string> describeUse(const state::DescribeInput& in) {
  return "Took " + std::to_string(optIntegerOf(in.result, "rates").value_or(0)) + " rates from a tender into the bill";
}

std::optional<std::string> describeDelete(const state::DescribeInput&) {
  return std::string("Took a tender off the comparison");
}

}  // namespace boq_tender_texts

}  // namespace kestro::contracting

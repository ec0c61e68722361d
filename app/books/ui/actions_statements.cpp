// The financial statements' store actions: the statement of cash flows, the statement checks
// and the accountant pack of a period, for the open business.
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "base/civil_time.h"
#include "app/documents/print_helpers.h"
#include "app/data/dates.h"
#include "app/books/ui/books_actions.h"
#include "app/books/ui/books_screens.h"
#include "app/books/financials_screen.h"
#include "app/books/ui/statements_figures.h"
#include "app/books/ui/statements_json.h"
#include "base/clock.h"
#include "base/local_time.h"
#include "base/json_args.h"

namespace kestro::books {

using nlohmann::json;

namespace {

// {from, to} as the first argument, or from and to as the first two.
books::Period periodArgs(const json& arguments) {
  // Three actions take their period from here, after they have found a business open, so the same
  // check applies to them. A missing or non-text value becomes empty text and is left to that
  // check.
  const json& first = args::at(arguments, 0);
  books::Period p;
  if (first.is_object()) {
    p.from = args::textOr(first, "from");
    p.to = args::textOr(first, "to");
  } else {
    p.from = args::textValue(first).value_or("");
    p.to = args::textValue(args::at(arguments, 1)).value_or("");
  }
  checkStatementPeriod(p);
  return p;
}

// The moment in the shop's own time, with its offset, as the notes write it:
// "2026-12-16 07:14 +02:00".
std::string preparedAt(std::int64_t nowMs) {
  // The cuts rest on the layout "2026-12-16T07:14:00.000+02:00": ten characters of date, hours and
  // minutes from position 11, and the offset from 23, just past the milliseconds. Without the
  // milliseconds the last cut would lose most of the offset.
  const std::string iso = base::toLocalIsoWithOffset(nowMs);
  return iso.substr(0, 10) + " " + iso.substr(11, 5) + " " + iso.substr(23);
}

}  // namespace

json cashFlowStatement(state::Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx || !st->loaded().business) return nullptr;
  const books::Period p = periodArgs(arguments);
  return toJson(cashFlowStatementFor(st->ctx->db(), st->loaded().business->id, p.from, p.to));
}

json saveFinancialsCsv(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const json& given = args::at(arguments, 0);
  // The view and the choice are worked out from the same argument, so that the table saved matches
  // the one shown. The view is kept in a local that lasts as long as table is in use.
  const json view = financialsScreenView(*st, given);
  const books::FinancialsChoice choice = books::financialsChoice(given, data::localDate(store.clock().now()));
  const json* table = financialsTable(view, choice);
  if (!table) return json{{"ok", false}, {"error", "Only the Trial Balance and the General Ledger are saved as CSV."}};
  // Once a table is found, whatever is not the trial balance is treated as the general ledger,
  // whose file name carries the account too: "general-ledger-1500-2026-01-01-to-2026-12-31.csv".
  const bool trial = choice.tab == "trial";
  const std::string name = (trial ? std::string("trial-balance-") : "general-ledger-" + choice.account + "-") +
                           choice.from + "-to-" + choice.to + ".csv";
  const documents::SaveResult saved = documents::saveTextFile(store.host(), name, financialsTableCsv(*table), "text/csv");
  return json{{"ok", saved.ok},
              {"message", documents::savedMessage(saved, trial ? "The trial balance" : "The general ledger")},
              {"save", documents::toJson(saved)}};
}

json statementChecks(state::Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx || !st->loaded().business) return nullptr;
  const books::Period p = periodArgs(arguments);
  // Today goes in beside the period, as the local date of the store's clock.
  return toJson(statementChecksFor(*st, p.from, p.to, data::localDate(store.clock().now())));
}

// buildAccountantPack(from, to) → the files [{name, content}], empty without a business. With
// {from, to, save: true} the files are zipped and saved instead: {ok, message, files, save}.
json buildAccountantPack(state::Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx || !st->loaded().business) return json::array();
  const books::Period p = periodArgs(arguments);
  // Read once, so that the files and the archive carry the same moment.
  const std::int64_t now = store.clock().now();
  std::vector<books::PackFile> files = accountantPackFor(*st, p.from, p.to, preparedAt(now));
  const json& first = args::at(arguments, 0);
  // Saving needs the object form; from and to given as two arguments get the files back as a list.
  const bool save = first.is_object() && args::flag(first, "save").value_or(false);
  if (!save) {
    json out = json::array();
    for (const auto& f : files) out.push_back({{"name", f.name}, {"content", f.content}});
    return out;
  }
  if (files.empty()) return json{{"ok", false}, {"error", "There is nothing to export."}};
  // Counted before std::move hands the list to the archive, after which its size can no longer be
  // relied on.
  const std::size_t fileCount = files.size();
  const documents::SaveResult saved =
      documents::saveBase64File(store.host(), books::accountantPackFileName(p.from, p.to),
                              books::accountantPackArchiveBase64(std::move(files), preparedAt(now)),
                              "application/zip");
  // A failure is told under error, where success uses message; the save result goes with both.
  if (!saved.ok) {
    return json{{"ok", false}, {"error", documents::savedMessage(saved, "The accountant pack")}, {"save", documents::toJson(saved)}};
  }
  return json{{"ok", true},
              {"message", documents::savedMessage(saved, "Accountant pack") + " " + std::to_string(fileCount) + " files."},
              {"files", fileCount},
              {"save", documents::toJson(saved)}};
}

}  // namespace kestro::books

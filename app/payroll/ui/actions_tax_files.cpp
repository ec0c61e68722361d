// The store actions of the TaRMS and NSSA files: the employee upload, a month's earnings and
// the P4A, each read from the books for the open business. With {save: …} as the last argument
// the action also writes the workbook and saves it for the user (the host's Downloads folder,
// or a browser download), answering {ok, message} or {ok false, error}. They only read the books.
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/documents/print_helpers.h"
#include "app/payroll/payroll_service.h"
#include "app/payroll/payroll_workbooks.h"
#include "app/payroll/returns.h"
#include "app/payroll/tax_file_reads.h"
#include "app/payroll/ui/tax_file_actions.h"
#include "app/state/store.h"
#include "base/base64.h"
#include "base/json_args.h"

namespace kestro::payroll {

using nlohmann::json;
using state::Store;

namespace {

// An empty list comes out as [] rather than null, because the result starts as an array. The
// upload and the earnings actions both list their held employees through here.
json heldView(const std::vector<payroll::HeldEmployee>& held) {
  json out = json::array();
  for (const auto& h : held) out.push_back({{"employeeId", h.employeeId}, {"name", h.name}, {"missing", h.missing}});
  return out;
}

// Each of the 52 cells gives exactly one entry, so position i in the answer is still column i of
// the row. A cell holding neither a number nor text becomes null for that reason: skipping it
// would move every later cell one place to the left.
json cellsView(const std::array<payroll::EarningsCell, 52>& cells) {
  json out = json::array();
  for (const auto& c : cells) {
    if (const auto* minor = std::get_if<std::int64_t>(&c)) {
      out.push_back(*minor);
    } else if (const auto* s = std::get_if<std::string>(&c)) {
      out.push_back(*s);
    } else {
      out.push_back(nullptr);
    }
  }
  return out;
}

// Both earnings files, FDS and non-FDS, pass through here, so the page can draw them with the same
// columns.
json earningsRowsView(const std::vector<payroll::TarmsEarningsRow>& rows) {
  json out = json::array();
  for (const auto& r : rows) out.push_back({{"employeeId", r.employeeId}, {"name", r.name}, {"cells", cellsView(r.cells)}});
  return out;
}

// Amounts leave as whole minor units and are not formatted here. The pobs and apwcs blocks share
// these keys.
json blockView(const payroll::P4aBlock& b) {
  return {{"employees", b.employees},       {"insurableMinor", b.insurableMinor}, {"currentMinor", b.currentMinor},
          {"arrearsMinor", b.arrearsMinor}, {"prepaymentsMinor", b.prepaymentsMinor},
          {"surchargeMinor", b.surchargeMinor}, {"totalMinor", b.totalMinor}};
}

// The last day of a month: the file date of its earnings and P4A.
std::string monthEnd(const std::string& month) {
  // For "2025-01" the range ends on 2025-01-31, and that is the answer. If no range can be read
  // the 28th is used, a day that every month has. Both callers come here only after their figures
  // for the month were found.
  const auto range = payroll::monthRange(month);
  return range ? range->second : month + "-28";
}

// What the last argument asks to save: none, or the text or flag given under "save".
std::optional<json> saveAsked(const json& arguments, std::size_t index) {
  // An argument that is missing, not an object, or has "save" absent, null or false asks for no
  // save; any other value does. The contains check must come before the lookup, since reading an
  // absent key of a const json object is undefined.
  const json& last = args::at(arguments, index);
  if (!last.is_object() || !last.contains("save") || last["save"].is_null() || last["save"] == false) return std::nullopt;
  return last["save"];
}

// The workbook saved for the user, and the panel's sentence: "Saved <file> to <location>. <then>"
// (without the location when the saver gives none).
json saveWorkbook(Store& store, const std::string& fileName, const std::function<std::string()>& write,
                  const std::string& then) {
  // The workbook is built inside the try by calling write, so a WorkbookError raised while
  // building becomes an ordinary refusal and nothing reaches the saver. Other exceptions pass
  // through. Callers may capture their locals by reference in write, because it runs before this
  // function returns.
  std::string bytes;
  try {
    bytes = write();
  } catch (const payroll::WorkbookError& e) {
    return json{{"ok", false}, {"error", e.what()}};
  }
  // The bytes are binary, so they are handed to the host as base64 text along with the file type.
  const documents::SaveResult saved =
      documents::saveBase64File(store.host(), fileName, base::encodeBase64(bytes), payroll::XLSX_MIME);
  // The saver's own reason is preferred, with a general sentence when it gives none. Its whole
  // result goes back under "save" on failure as well as on success.
  if (!saved.ok) {
    return json{{"ok", false},
                {"error", saved.error.empty() ? std::string("The file was not saved.") : saved.error},
                {"save", documents::toJson(saved)}};
  }
  // The name is taken from the path the saver reports, which may differ from the one asked for: a
  // path ending in "Downloads/P4A (1).xlsx" is reported as "P4A (1).xlsx". Without a path the
  // requested name stands.
  const std::string name =
      saved.path.empty() ? fileName : std::filesystem::path(saved.path).filename().string();
  const std::string where = saved.location.empty() ? std::string() : " to " + saved.location;
  return json{{"ok", true}, {"message", "Saved " + name + where + ". " + then}, {"fileName", name},
              {"save", documents::toJson(saved)}};
}

}  // namespace

// tarmsEmployeeUpload(include registered, {save: true}?) → {rows, held, registered}.
json tarmsEmployeeUpload(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  const bool include = args::flagValue(args::at(arguments, 0)).value_or(false);
  const bool save = saveAsked(arguments, 1).has_value();
  // The answer follows what was asked: a save gets {ok false, error}, while a read gets an empty
  // upload with the usual keys, so the page can draw it as it would a real one. This must come
  // before st->ctx and *businessId are used below.
  if (!st->ctx || !businessId) {
    if (save) return json{{"ok", false}, {"error", std::string(state::NO_BUSINESS_OPEN)}};
    return json{{"rows", json::array()}, {"held", json::array()}, {"registered", 0}};
  }
  PayrollService payroll(st->ctx->db());
  const payroll::TarmsEmployeeUpload upload = payroll::employeeUploadFor(payroll, *businessId, include);
  if (save) {
    // Only the rows go into the workbook, not the held employees, so a business with people held
    // and no rows is refused here instead of being given an empty file.
    if (upload.rows.empty()) return json{{"ok", false}, {"error", "Nobody to register"}};
    // The date comes from the store's clock, and one value serves both the file name and the
    // workbook, so the two cannot disagree around midnight.
    const std::string today = data::localDate(store.clock().now());
    return saveWorkbook(
        store, payroll::employeeUploadFileName(today), [&] { return payroll::employeeUploadWorkbook(upload.rows, today); },
        "Upload it in TaRMS under Employee Management, then type each TIN TaRMS gives into Payroll.");
  }
  json rows = json::array();
  for (const auto& r : upload.rows) {
    rows.push_back({{"employeeId", r.employeeId}, {"nationalId", r.nationalId}, {"firstName", r.firstName},
                    {"middleName", r.middleName}, {"lastName", r.lastName}, {"birthDate", r.birthDate},
                    {"engagedOn", r.engagedOn}, {"leftOn", r.leftOn}, {"position", r.position}});
  }
  return json{{"rows", rows}, {"held", heldView(upload.held)}, {"registered", upload.registered}};
}

// tarmsEarningsFor(month, {save: "fds" | "nonFds"}?) → {fds, nonFds, held, notes} or null.
json tarmsEarningsForAction(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  const std::string month = args::textValue(args::at(arguments, 0)).value_or("");
  const auto save = saveAsked(arguments, 1);
  if (!st->ctx || !businessId) {
    return save ? json{{"ok", false}, {"error", std::string(state::NO_BUSINESS_OPEN)}} : json(nullptr);
  }
  ReturnsService returns(st->ctx->db());
  PayrollService payroll(st->ctx->db());
  // A month missing from the arguments arrives here as empty text. Whether the text is a month is
  // decided by this call, and having no result becomes "No such month." for a save or null for a
  // read.
  const auto earnings = payroll::tarmsEarningsFor(returns, payroll, *businessId, month);
  if (!earnings) return save ? json{{"ok", false}, {"error", "No such month."}} : json(nullptr);
  if (save) {
    // Only the exact text "nonFds" picks the non-FDS file; "fds", true or any other request gives
    // the FDS one. The same flag then chooses the rows, the file name and the advice about the
    // tick box, which must agree.
    const bool fds = !(save->is_string() && save->get<std::string>() == "nonFds");
    const auto& rows = fds ? earnings->fds : earnings->nonFds;
    // Only the file asked for is checked, so a month whose employees are all in the FDS file still
    // refuses a non-FDS save.
    if (rows.empty()) return json{{"ok", false}, {"error", "Nobody is in that file."}};
    const std::string year = month.substr(0, 4);
    return saveWorkbook(store, payroll::earningsFileName(month, fds),
                        [&] { return payroll::earningsWorkbook(rows, monthEnd(month)); },
                        "In TaRMS, Upload Earning Data: choose " + year + " and the month, your calculation method, " +
                            (fds ? "leave Non-FDS unticked" : "tick Non-FDS") + ", enter the rate, and attach this file.");
  }
  return json{{"fds", earningsRowsView(earnings->fds)},
              {"nonFds", earningsRowsView(earnings->nonFds)},
              {"held", heldView(earnings->held)},
              {"notes", earnings->notes}};
}

// nssaP4aFor(month, {save: true}?) → the P4A's figures or null.
json nssaP4aForAction(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  const std::string month = args::textValue(args::at(arguments, 0)).value_or("");
  const bool save = saveAsked(arguments, 1).has_value();
  if (!st->ctx || !businessId) {
    return save ? json{{"ok", false}, {"error", std::string(state::NO_BUSINESS_OPEN)}} : json(nullptr);
  }
  // The employer's details come from the loaded business and branch, not from the payroll
  // services, and are passed in so that the P4A carries them.
  const payroll::Employer employer = payroll::employerOf(st->loaded().business, st->loaded().branch);
  ReturnsService returns(st->ctx->db());
  PayrollService payroll(st->ctx->db());
  const auto p4a = payroll::nssaP4aFor(returns, payroll, *businessId, month, employer);
  if (!p4a) return save ? json{{"ok", false}, {"error", "No such month."}} : json(nullptr);
  if (save) {
    // The layout is made from the same P4A that the read answers with, so the saved form and the
    // figures on the screen come from one reading of the books.
    return saveWorkbook(store, payroll::p4aFileName(month),
                        [&] { return payroll::p4aWorkbook(payroll::p4aLayout(*p4a), monthEnd(month)); },
                        "Add any arrears or surcharge from NSSA's statement, sign it, and submit it with the payment.");
  }
  return json{{"month", p4a->month},
              {"monthLabel", p4a->monthLabel},
              {"employer", {{"name", p4a->employerName}, {"address", p4a->address}, {"phone", p4a->phone}}},
              {"ssrNumber", p4a->ssrNumber},
              {"industryCode", p4a->industryCode},
              {"wcifRate", p4a->wcifRate},
              {"pobs", blockView(p4a->pobs)},
              {"apwcs", blockView(p4a->apwcs)},
              {"grandTotalMinor", p4a->grandTotalMinor},
              {"notes", p4a->notes}};
}

}  // namespace kestro::payroll

/*
 * Builds one stored payslip as a print-ready A4 page and mails that page as an attachment through
 * the host. The mail path checks the typed fields first, then builds the payslip, then stores the
 * server fields in the person's staff_setting row, and last hands the request to the host; a
 * refusal at one step keeps the later ones from running. The outer action wraps this path and puts
 * a refusal on the audit trail when a business is open. storedMailServer reads the same row back,
 * so both sides share one key and one JSON shape.
 */
#include "app/payroll/ui/payslip_actions.h"

#include <nlohmann/json.hpp>

#include "app/documents/documents.h"
#include "app/documents/print_helpers.h"
#include "app/data/dates.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/payroll/payroll_service.h"
#include "app/payroll/payslip_paper.h"
#include "app/state/audit.h"
#include "app/state/failure_sentence.h"
#include "app/state/store.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::payroll {

using nlohmann::json;
using state::Store;

namespace {

// Where the person's mail server fields are kept; never the password.
constexpr const char* MAIL_SETTING = "payslip_mail_server";
constexpr std::size_t MAX_FIELD = 320;

json payslipRefused(std::string sentence) { return json{{"ok", false}, {"error", std::move(sentence)}}; }

}  // namespace

// Takes the run by its id and business together, so a run of another business gives nullopt before
// its payslips are read. The slip is then searched among that run's rows, so a payslip id from a
// different run gives nullopt too.
std::optional<PrintedPayslip> payslipPaper(const state::StoreState& st, const std::string& businessId, const std::string& runId,
                                  const std::string& payslipId) {
  auto& db = st.ctx->db();
  PayrollService payroll(db);
  const auto run = db.queryOne(
      "SELECT COALESCE(pay_frequency, 'monthly') AS frequency, currency FROM payroll_run "
      "WHERE id = ?1 AND business_id = ?2",
      {runId, businessId});
  if (!run) return std::nullopt;
  for (const PayslipRow& row : payroll.payslipsFor(runId)) {
    if (row.id != payslipId) continue;
    PayslipPaperInput in;
    const auto& loaded = st.loaded();
    if (loaded.business) in.businessName = loaded.business->tradingName.value_or(loaded.business->name);
    // A trading name that is stored but empty passes value_or, so it is replaced here by the
    // business's name.
    if (in.businessName.empty() && loaded.business) in.businessName = loaded.business->name;
    if (loaded.branch) in.branchName = loaded.branch->name;
    in.frequency = run->text("frequency");
    // The run's own currency comes first; a run without one takes the business's base currency,
    // and USD stands in when no business is loaded.
    in.currency = run->optText("currency").value_or(loaded.business ? loaded.business->baseCurrency : "USD");
    if (auto e = payroll.employee(businessId, row.employeeId)) {
      in.employeeNo = e->employeeNo;
      in.nssaNumber = e->nssaNumber;
    }
    in.row = row;
    PrintedPayslip f;
    f.paper = payslipDocument(in);
    // The paper goes through its JSON form because the A4 helper takes a PrintReport. The result
    // gives both the page and the job name, which mailPayslipOnce turns into the attachment's file
    // name.
    const documents::PrintReport report = documents::printReportFromJson(paperJson(f.paper));
    const documents::PrintResult printed =
        documents::printReportA4(report, data::formatDate(data::todayLocal(st.clock())));
    f.jobName = printed.jobName;
    f.html = printed.dialogHtml;
    return f;
  }
  return std::nullopt;
}

std::optional<json> storedMailServer(data::DbHandle& db, const std::string& staffId) {
  const auto r = db.queryOne("SELECT value FROM staff_setting WHERE staff_id = ?1 AND key = ?2",
                             {staffId, std::string(MAIL_SETTING)});
  if (!r) return std::nullopt;
  // With exceptions off, text that is not JSON parses to a discarded value, which is no object, so
  // a damaged row reads like a missing one and nothing is thrown.
  json v = json::parse(r->text("value"), nullptr, false);
  if (!v.is_object()) return std::nullopt;
  return v;
}

namespace {

// A shape test, not a full address grammar: one @ with text on both sides. "a@b" passes; "@b",
// "a@" and "a@b@c" do not.
bool plainAddress(const std::string& a) {
  if (a.empty() || a.size() > MAX_FIELD) return false;
  const auto at = a.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == a.size() || a.find('@', at + 1) != std::string::npos) return false;
  for (char c : a) {
    // Separators and angle brackets are refused so that the field holds one bare address, not a
    // list or a name with its address in brackets. The cast keeps bytes above 127 from counting as
    // negative, and so as control characters, where char is signed.
    if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == ',' || c == ';') return false;
  }
  return true;
}

}  // namespace

namespace {

constexpr std::size_t MAX_SERVER_CA = 64u << 10;

// The print's name as a file a recipient on Windows can save: "Payslip: Tendai" reads
// "Payslip - Tendai".
std::string payslipFileName(const std::string& jobName) {
  std::string out;
  for (char c : jobName) {
    if (c == ':') {
      out += " -";
    } else if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>\"/\\|?*").find(c) != std::string_view::npos) {
      out += '-';
    } else {
      out += c;
    }
  }
  return out;
}

json mailPayslipOnce(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return payslipRefused(std::string(state::NO_BUSINESS_OPEN));
  if (!st->currentStaff) return payslipRefused("Log in to mail a payslip.");
  const json& given = args::at(arguments, 0);
  const std::string to = base::trimmed(args::textOr(given, "to"));
  if (!plainAddress(to)) return payslipRefused("Type the address to send the payslip to, such as name@example.com.");
  const json& server = given.is_object() && given.contains("server") ? given["server"] : json(nullptr);
  if (!server.is_object()) return payslipRefused("Fill in the mail server first.");
  const std::string host = base::trimmed(args::textOr(server, "host"));
  const auto port = args::wholeField(server, "port");
  const bool implicitTls = args::flag(server, "implicitTls").value_or(false);
  const std::string username = base::trimmed(args::textOr(server, "username"));
  const std::string fromAddress = base::trimmed(args::textOr(server, "fromAddress"));
  const std::string fromName = base::trimmed(args::textOr(server, "fromName"));
  // Taken as typed, without trimming, since a space may belong to a password.
  const std::string password = args::textOr(given, "password");
  // The server's own CA, for a server signed by the shop's own: kept with the other fields.
  const std::string serverCa = base::trimmed(args::textOr(server, "caPem"));
  if (serverCa.size() > MAX_SERVER_CA) return payslipRefused("The mail server's own certificate is too long to be one.");
  // Trimming has removed the outer blanks, so a blank found here lies inside the name. The slash
  // refuses a name pasted with a scheme or a path.
  if (host.empty() || host.size() > MAX_FIELD || host.find_first_of(" \t\r\n/") != std::string::npos) {
    return payslipRefused("Type the mail server's name, such as smtp.example.com.");
  }
  if (!port || *port < 1 || *port > 65535) return payslipRefused("The mail server's port is a number from 1 to 65535.");
  if (!plainAddress(fromAddress)) return payslipRefused("Type the address the payslip is sent from.");
  if (username.size() > MAX_FIELD || fromName.size() > MAX_FIELD || password.size() > 1024 ||
      fromName.find_first_of("\r\n") != std::string::npos) {
    return payslipRefused("A mail server field is too long or holds a line break.");
  }
  // The business id is the store's, not one from the arguments, so the ids sent by the screen
  // reach only payslips of the open business.
  const auto found = payslipPaper(*st, *businessId, args::textOr(given, "runId"), args::textOr(given, "payslipId"));
  if (!found) return payslipRefused("No such payslip.");
  // Checked before the row is written, so a page without a host leaves the stored server fields as
  // they were.
  if (!store.host()) return payslipRefused("Mail is sent by the installed application, not from this page.");

  const json kept = {{"host", host},         {"port", *port},           {"implicitTls", implicitTls},
                     {"username", username}, {"fromAddress", fromAddress}, {"fromName", fromName},
                     {"caPem", serverCa}};
  // Stored before the mail is sent, so the fields are kept even when the server then refuses, and
  // need not be typed again. There is one row per person and key: a second mail overwrites the
  // first one's fields.
  st->ctx->db().run(
      "INSERT INTO staff_setting (staff_id, key, value, updated_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (staff_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      {st->currentStaff->id, std::string(MAIL_SETTING), kept.dump(), base::nowIso(store.clock())});

  json request = {{"host", host},
                        {"port", *port},
                        {"implicit_tls", implicitTls},
                        {"username", username},
                        {"password", password},
                        {"from_address", fromAddress},
                        {"from_name", fromName},
                        {"to", json::array({to})},
                        {"cc", json::array()},
                        {"bcc", json::array()},
                        {"subject", found->paper.title},
                        {"body", paperText(found->paper)},
                        {"attachments", json::array({{{"name", payslipFileName(found->jobName) + ".html"},
                                                      {"content_base64", base::encodeBase64(found->html)},
                                                      {"mime", "text/html"}}})}};
  if (!serverCa.empty()) request["server_ca_pem"] = serverCa;
  try {
    store.host()->command("email_send", json{{"request", request}});
  } catch (const std::exception& e) {
    // The mail server's own sentence says why; an internal failure's sentence says it all.
    std::string why = state::caughtFailure("mailPayslip", e);
    return payslipRefused(state::isUserSentence(e) ? "The payslip could not be mailed. " + why : std::move(why));
  }
  return json{{"ok", true}, {"message", "Payslip mailed to " + to + "."}};
}

}  // namespace

// mailPayslip({runId, payslipId, to, server {host, port, implicitTls, username, fromAddress,
// fromName, caPem}, password}) → {ok, message} or {ok false, error}. The server fields are kept
// for the person mailing; the password is used for this mail only. A mail that was not sent is
// on the audit trail as failed, with why.
json mailPayslipAction(Store& store, const json& arguments) {
  json result = mailPayslipOnce(store, arguments);
  if (result.value("ok", false)) return result;
  const auto st = store.state();
  // Refusals of the typed fields are recorded here as well as failed sends. With no business open
  // no entry is written and the refusal just goes back; with nobody logged in the entry names no
  // staff member.
  if (st->ctx && st->businessId()) {
    state::LegacyAuditEntry entry;
    entry.action = "mailPayslip";
    entry.entity = "payslip";
    entry.entityId = args::textOr(args::at(arguments, 0), "payslipId");
    entry.detail = "Payslip mail failed: " + result.value("error", std::string("it was not sent"));
    state::writeLegacyAudit(st->ctx, st->businessId(),
                            st->currentStaff ? std::optional<std::string>(st->currentStaff->id) : std::nullopt, entry,
                            store.clock());
  }
  return result;
}

}  // namespace kestro::payroll

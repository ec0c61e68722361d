/*
 * Turns a caught exception into a sentence fit for the person at the screen. `failureSentence`
 * tries three sources in turn: the error's own text when its type and first character show it was
 * written for people, a fixed sentence for a disk trouble, and last a general one built by
 * `operationPhrase` from the operation's name. `caughtFailure` does the same, and first logs the
 * raw text whenever the person will not see it. There is no shared state beyond constant tables,
 * so the result depends only on the name and the error.
 */
#include "app/state/failure_sentence.h"

#include <sqlite3.h>

#include <cctype>
#include <iostream>
#include <initializer_list>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/database.h"

namespace kestro::state {

namespace {

constexpr std::string_view DISK_FULL =
    "The disk is full, so Kestro POS could not save this. Free some space on this computer's disk, then try again. "
    "Nothing was changed.";
constexpr std::string_view DISK_READ_ONLY =
    "The shop's database is read-only on this computer, so Kestro POS could not save this. Check that Kestro POS "
    "may write to its data folder, then try again. Nothing was changed.";
constexpr std::string_view DISK_FAILING =
    "The disk that holds the shop's database could not be read or written, so Kestro POS could not finish this. "
    "Check the disk, then try again. Nothing was changed.";

// A text that begins as a sentence does: not empty, and not a lowercase or bracketed start, the
// way a library's own texts begin ("stoi", "vector::_M_range_check", "[json.exception…]").
bool beginsAsSentence(std::string_view text) {
  if (text.empty()) return false;
  // `std::islower` and `std::isspace` are undefined for negative values, which a plain char can
  // hold for a byte of UTF-8 text.
  const unsigned char first = static_cast<unsigned char>(text.front());
  return !std::islower(first) && first != '[' && !std::isspace(first);
}

// Decides by type alone, and the order of the casts matters: std::system_error is a runtime_error
// and std::invalid_argument a logic_error, so each must be met before its base. True means the
// text is meant for the log.
bool isInternalKind(const std::exception& error) {
  // A trigger's RAISE carries a sentence of the schema's own ("The audit trail cannot be changed.").
  if (const auto* sql = dynamic_cast<const data::SqlError*>(&error)) return sql->code() != SQLITE_CONSTRAINT_TRIGGER;
  if (dynamic_cast<const data::StatementOutsideTransaction*>(&error) ||
      dynamic_cast<const data::WaitedForTransaction*>(&error) ||
      dynamic_cast<const data::TransactionFinished*>(&error)) {
    return true;
  }
  if (dynamic_cast<const nlohmann::json::exception*>(&error)) return true;
  if (dynamic_cast<const std::system_error*>(&error)) return true;  // the file system's errors too
  // Let through by type although `std::stoi` throws it too; that text, "stoi", is then stopped by
  // `beginsAsSentence`.
  if (dynamic_cast<const std::invalid_argument*>(&error)) return false;
  // Catches `std::out_of_range` from a container's `at`, among others.
  if (dynamic_cast<const std::logic_error*>(&error)) return true;
  // Of what is left, only a runtime_error may speak for itself; `std::bad_alloc`, for one, counts
  // as internal.
  return !dynamic_cast<const std::runtime_error*>(&error);
}

// The words of a camelCase name, lowercase, with the abbreviations a person reads in capitals.
std::vector<std::string> nameWords(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> SPELLED[] = {
      {"vat", "VAT"},         {"fx", "FX"},        {"qpd", "QPD"},         {"paye", "PAYE"},    {"nssa", "NSSA"},
      {"tarms", "TaRMS"},     {"z", "Z"},          {"ecocash", "EcoCash"}, {"zimra", "ZIMRA"},  {"hs", "HS"},
      {"fdms", "FDMS"},       {"pin", "PIN"},      {"csv", "CSV"},         {"qty", "quantity"}, {"ytd", "year-to-date"},
      {"config", "settings"}, {"setup", "set-up"},
  };
  std::vector<std::string> words;
  std::string word;
  for (char c : name) {
    // Each capital starts a new word, so an abbreviation is recognised only when written with one:
    // "importCsv" gives "import", "CSV", but "importCSV" gives "import", "c", "s", "v".
    if (std::isupper(static_cast<unsigned char>(c)) && !word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before the next word is
      // collected.
      word.clear();
    }
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (!word.empty()) words.push_back(std::move(word));
  for (std::string& w : words) {
    for (const auto& [plain, spelled] : SPELLED) {
      if (w == plain) w = spelled;
    }
  }
  return words;
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> list) {
  for (std::string_view w : list) {
    if (word == w) return true;
  }
  return false;
}

// Names whose words do not make the phrase by the rule.
constexpr std::pair<std::string_view, std::string_view> PHRASES[] = {
    {"init", "start"},
    {"login", "log you in"},
    {"logout", "log out"},
    {"checkout", "complete the sale"},
    {"verifyManager", "check the approval PIN"},
    {"logAudit", "write to the audit trail"},
    {"glance", "show the Glance"},
    {"ageParties", "age the balances owed"},
    {"payOwed", "pay what is owed"},
    {"setDeskServiceOn", "switch answering desks on or off"},
    {"undoWriteOff", "undo the write-off"},
    {"writeOffInvoice", "write off the invoice"},
    {"resignFiscalDay", "sign the fiscal day again"},
    {"invoiceProject", "invoice the project"},
    {"upsertCustomer", "save the customer"},
    {"post", "post the journal"},
    {"complete", "complete the reconciliation"},
    {"reopen", "reopen the reconciliation"},
    {"payWithEcocash", "take the payment by EcoCash"},
    {"askDesksToApprove", "ask the desks to approve"},
    {"markEstimateConverted", "mark the estimate as turned into a sale"},
    {"setProductActive", "change whether the product is sold"},
};

// The first words of a name that say what is done (the rest is what it is done to).
constexpr std::string_view VERBS[] = {
    "add",     "adjust",  "adopt",    "apply",  "approve", "begin",     "book",      "build",    "cancel",
    "check",   "choose",  "claim",    "clear",  "close",   "correct",   "decline",   "delete",   "dismiss",
    "dispose", "edit",    "export",   "fetch",  "follow",  "forget",    "generate",  "import",   "issue",
    "link",    "list",    "load",     "look",   "mail",    "mark",      "open",      "pair",     "pay",
    "post",    "prepare", "preview",  "print",  "receive", "reconcile", "reconnect", "record",   "recover",
    "refresh", "refund",  "register", "reload", "remove",  "rename",    "reprint",   "restore",  "resync",
    "retire",  "reverse", "run",      "save",   "send",    "set",       "sign",      "start",    "stop",
    "submit",  "update",  "validate", "verify", "void",    "withdraw",  "write",     "dispatch", "get",
};

// Joins the words from index `from` on with single spaces; an index at or past the end gives an
// empty text.
std::string joined(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

// Both tests are needed: the type rules out library errors whose text happens to start with a
// capital, and the text rules out library errors of a type that is let through.
bool isUserSentence(const std::exception& error) { return !isInternalKind(error) && beginsAsSentence(error.what()); }

std::optional<std::string> diskSentence(const std::exception& error) {
  if (const auto* sql = dynamic_cast<const data::SqlError*>(&error)) {
    // Primary codes are compared because SQLite splits an I/O error into many extended codes,
    // which all call for the same sentence.
    switch (sql->primaryCode()) {
      case SQLITE_FULL:
        return std::string(DISK_FULL);
      case SQLITE_READONLY:
        return std::string(DISK_READ_ONLY);
      case SQLITE_IOERR:
        return std::string(DISK_FAILING);
      default:
        return std::nullopt;
    }
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const std::error_code code = system->code();
    // Comparing with `std::errc` tests for equivalence, so an operating system's own code matches
    // too when its category maps it to that condition.
    if (code == std::errc::no_space_on_device) return std::string(DISK_FULL);
    if (code == std::errc::read_only_file_system) return std::string(DISK_READ_ONLY);
    if (code == std::errc::io_error) return std::string(DISK_FAILING);
  }
  return std::nullopt;
}

// Gives the words that follow "could not". Fixed phrases are tried before the rule, and the rule
// reads a leading verb as what is done and the rest as its object. Without a known verb the name
// counts as something to show: "payeReturnFor" loses its "for" and gives "show the PAYE return".
std::string operationPhrase(std::string_view name) {
  if (name.starts_with("view.")) return "show this screen";
  // Cutting at the last dot leaves a service method's own name, so PHRASES and the verb rule serve
  // actions and service methods alike.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  for (const auto& [given, phrase] : PHRASES) {
    if (name == given) return std::string(phrase);
  }
  std::vector<std::string> words = nameWords(name);
  // Reached for an empty name or one that ends in a dot; `words.front()` below needs at least one
  // word.
  if (words.empty()) return "do that";
  // A reading for one thing ("payeReturnFor", "ecocashTotalsSince") is named by what it reads.
  if (words.size() > 1 && isOneOf(words.back(), {"for", "since"})) words.pop_back();
  bool verb = false;
  // Compared after `nameWords` has respelled the words, so a name that starts with "config" is
  // read as "settings" and does not count as a verb.
  for (std::string_view v : VERBS) verb = verb || words.front() == v;
  if (!verb) return "show the " + joined(words, 0);
  std::string phrase = words.front();
  // `rest` is the first word not yet used. For "addToCart" the phrase grows from "add" to "add
  // to", `rest` reaches 2, and the end is "add to the cart"; "listAllCustomers" gives "list all
  // the customers" in the same way.
  std::size_t rest = 1;
  // A verb's own particle stays with it ("follow up", "look for", "write off").
  if (rest < words.size() && isOneOf(words[rest], {"up", "off", "for"})) phrase += ' ' + words[rest++];
  // "addToCart": the preposition leads what follows; "listAllCustomers": all of them.
  if (rest < words.size() && isOneOf(words[rest], {"to", "from", "into", "with", "all"})) {
    phrase += ' ' + words[rest++];
  }
  // A name used up by now, such as "refund", gets no dangling "the".
  if (rest < words.size()) phrase += " the " + joined(words, rest);
  return phrase;
}

std::string failureSentence(std::string_view name, const std::exception& error) {
  // A SqlError other than a trigger's, and any std::system_error, fails this test, so a disk
  // trouble still reaches the sentence made for it below.
  if (isUserSentence(error)) return error.what();
  if (auto disk = diskSentence(error)) return *disk;
  // For the name "saveStaff" and a JSON error, the middle reads "could not save the staff".
  return "Kestro POS could not " + operationPhrase(name) + ". Nothing was changed.";
}

std::string caughtFailure(std::string_view name, const std::exception& error) {
  // Disk troubles are logged as well, since their fixed sentence leaves out the error's own text.
  // A user sentence is not logged, because the caller gets that very text back.
  if (!isUserSentence(error)) std::cerr << "The action " << name << " failed: " << error.what() << '\n';
  return failureSentence(name, error);
}

}  // namespace kestro::state

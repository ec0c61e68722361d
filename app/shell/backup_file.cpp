/*
 * Writes the shop's database out as one JSON backup, seals such a file under a passphrase, opens a
 * sealed one and reads a plain one back row by row. Writing goes through a checked snapshot in a
 * private scratch folder, so the live database is not held while the text is produced. Sealing and
 * opening are streams from one file to another, and both readers are event handlers driven by the
 * JSON parser. Format and version must come ahead of the tables, and a sealed file's parameters
 * ahead of its ciphertext if it is to be opened as it is read. Failures are thrown as BackupError
 * with a sentence for the user, and may leave an output stream or a row sink partly filled.
 */
#include "app/shell/backup_file.h"

#include <sqlite3.h>
#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <istream>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/data/migrations.h"
#include "base/base64.h"

namespace kestro::shell {

using nlohmann::json;

// Names the tables a backup carries, in the order writeBackup writes them; the reader refuses a
// table that is not here. The length is spelled out: one name too many does not compile, while a
// number set too high would leave empty names at the end that would be written as tables.
const std::array<std::string_view, 131> BACKUP_TABLES = {
    "business", "branch", "till", "staff", "desk_lockout", "staff_setting", "product", "buying_unit", "recipe",
    "recipe_option_group", "recipe_option", "recipe_line", "prep_batch", "dining_table", "table_order",
    "order_line", "order_payment", "waste_record", "kitchen_station", "stock_count", "kitchen_count_item",
    "inventory", "account", "customer", "sale", "sale_line_item", "payment", "credit_note_request",
    "shift_report", "journal_entry", "journal_line", "stock_layer", "stock_consumption", "supplier",
    "goods_receipt", "hs_code", "asset_class", "fixed_asset", "depreciation_charge", "tax_year", "tax_adjustment",
    "qpd_payment", "bank_statement", "bank_statement_line", "bank_match", "bank_reconciliation",
    "customer_receipt", "bad_debt", "bad_debt_recovery", "data_correction", "supplier_payment", "employee",
    "payroll_config", "paye_band", "payroll_run", "payslip", "payroll_opening", "tax_filing", "tax_filing_entry",
    "non_resident_payment", "year_end_adjustment", "year_end_adjustment_line", "year_end_answer",
    "month_schedule", "month_adjustment", "month_adjustment_line", "month_account_note", "month_review_signoff",
    "month_pack", "period_lock", "confirmation_request", "fx_revaluation", "expense", "exchange_rate", "fx_rate",
    "audit_log", "parked_sale", "estimate", "estimate_revision", "tax_provision", "payment_detail", "project",
    "boq", "boq_bill", "boq_line", "boq_resource", "boq_rate_part", "boq_dimension", "boq_revision", "boq_tender",
    "boq_tender_rate", "contract", "contract_cover", "variation", "variation_line", "subcontract", "valuation",
    "valuation_line", "wht_suffered", "subcontract_payment", "equipment", "equipment_booking", "dispatch_note",
    "dispatch_line", "return_note", "return_line", "equipment_loss", "equipment_service", "hire_terms",
    "hire_deposit", "hire_invoice", "hire_invoice_line", "hire_in_invoice", "equipment_reading", "stock_issue",
    "stock_issue_line", "job_expense", "site_grade", "site_day", "site_day_line", "labour_reclass",
    "job_estimate", "relay_phone_role", "relay_link_role", "note_photo", "company_document", "tender",
    "tender_item", "fiscal_day", "fiscal_receipt", "mobile_payment"};

// None of these is in BACKUP_TABLES, so writeBackup leaves them out and BackupReader refuses a
// file that holds one.
const std::array<std::string_view, 6> MACHINE_TABLES = {"backup_schedule",      "mobile_money_config",
                                                        "desk_service_config",  "paired_desk",
                                                        "desk_login_failure",   "desk_request"};

// The match is exact, letter case included. BackupReader uses it as the gate for table names that
// come from a file, so a sink is handed names from the fixed list and no others.
bool isBackupTable(std::string_view table) {
  return std::find(BACKUP_TABLES.begin(), BACKUP_TABLES.end(), table) != BACKUP_TABLES.end();
}

namespace {

// For text that parses as JSON but whose shape or format is wrong; NOT_A_BACKUP_AT_ALL is for text
// that stops being JSON before it has named its format.
constexpr std::string_view NOT_A_BACKUP = "Not a Kestro POS backup file";
constexpr std::string_view NO_TABLES = "Backup file is missing table data";
constexpr std::string_view NOT_JSON = "That file is not a Kestro POS backup.";
constexpr std::string_view NOT_A_BACKUP_AT_ALL = "This file is not a Kestro POS backup.";
constexpr std::string_view NOT_SEALED = "That file is not an encrypted Kestro POS backup.";
constexpr std::string_view NO_PASSPHRASE = "Enter the passphrase this backup was made with.";
// One sentence serves both causes because the GCM tag check fails alike for a wrong key and for
// changed bytes.
constexpr std::string_view WRONG_PASSPHRASE =
    "That passphrase does not open this backup. The file itself is intact - a wrong passphrase and a damaged "
    "file fail the same way, and this is by far the more likely of the two. There is no way to recover or reset "
    "a backup passphrase.";
// Given when OpenSSL fails at random bytes, key derivation, cipher set-up or encrypting. A failure
// while opening the ciphertext itself gives WRONG_PASSPHRASE instead.
constexpr std::string_view NO_CRYPTO = "This device has no Web Crypto, so a backup cannot be encrypted here.";

// The three sizes are part of the sealed format: checkSealed refuses a salt or IV of another
// length and Opener splits the tag off by TAG_BYTES, so changing one shuts out the files already
// written.
constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t IV_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;

// Knows the six ASCII blanks whatever the locale is; a Unicode space such as the no-break space
// counts as an ordinary character.
bool fileIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Counts characters by leaving out UTF-8 continuation bytes, those of the form 10xxxxxx: "é" is
// two bytes and counts as 1. The text is not checked for being valid UTF-8.
std::size_t utf8Length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Quotes a name as an SQL identifier by doubling the quotes inside it: a"b becomes "a""b".
std::string fileSqlName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// --- Names and passphrases ---

std::string backupFileName(std::string_view businessName, std::int64_t epochMs) {
  // Rounds down to whole seconds. Division cuts towards zero, so a moment before 1970 needs one
  // taken off: -1 ms gives 0 - 1 = -1, while -1000 ms has no remainder and stays -1.
  const time_t seconds = static_cast<time_t>(epochMs / 1000 - (epochMs % 1000 < 0 ? 1 : 0));
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  // The stamp is in UTC and stops at the minute, so two backups of the same business within one
  // minute get the same name. Zero epochMs gives "1970-01-01-0000".
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min);
  std::string kept;
  for (char c : businessName) {
    // The cast is needed because isalnum is undefined for a negative char. The 0x80 test keeps out
    // bytes of multi-byte letters, which some locales would call alphanumeric.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80) {
      kept += c;
    } else if (c == ' ' || c == '_' || c == '-') {
      kept += c;
    }
  }
  std::string name;
  bool inSpace = false;
  // Turns a run of spaces into one hyphen and drops those at the ends, since a hyphen is added
  // just before a following character. "Joe's  Cafe & Bar " keeps "Joes  Cafe  Bar " and becomes
  // "Joes-Cafe-Bar".
  for (char c : kept) {
    if (c == ' ') {
      inSpace = true;
      continue;
    }
    if (inSpace && !name.empty()) name += '-';
    inSpace = false;
    name += c;
  }
  // What is left is ASCII, so cutting at 40 bytes cannot split a character.
  if (name.size() > 40) name.resize(40);
  // A business name written wholly in a non-Latin script loses its letters above and ends up here.
  if (name.empty()) name = "kestro";
  return std::string(stamp) + "-" + name + "-backup.json";
}

// The date goes in as it is given: "2026-12-15" with encrypted set gives
// "kestro-pos-backup-2026-12-15-encrypted.json".
std::string downloadFileName(std::string_view localDate, bool encrypted) {
  return "kestro-pos-backup-" + std::string(localDate) + (encrypted ? "-encrypted" : "") + ".json";
}

// Returns the sentence that refuses a new passphrase, or nothing when it will do. encryptBackup
// applies it again itself; opening a sealed file asks no more than that the passphrase is not
// empty.
std::optional<std::string> checkPassphrase(std::string_view passphrase) {
  if (passphrase.empty()) return "Choose a passphrase for this backup.";
  // Counted in characters and not bytes, so twelve accented letters are enough.
  if (utf8Length(passphrase) < 12) {
    return "Use at least 12 characters. Four unrelated words are easier to remember than a short password and "
           "far harder to break.";
  }
  // front() and back() need a non-empty view, which the first check has ensured.
  if (fileIsSpace(passphrase.front()) || fileIsSpace(passphrase.back())) {
    return "The passphrase starts or ends with a space, which is easy to lose when it is typed again. Remove it.";
  }
  return std::nullopt;
}

// Advice that refuses nothing. Words are runs of non-blank characters: "correct horse battery
// staple" has 4 words and 28 characters and gets the first sentence, while "one two six ten" has 4
// words but 15 characters and gets the last.
std::string passphraseHint(std::string_view passphrase) {
  std::size_t words = 0;
  bool inWord = false;
  for (char c : passphrase) {
    if (fileIsSpace(c)) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  const std::size_t length = utf8Length(passphrase);
  if (words >= 4 && length >= 20) return "Good. Write it down somewhere that is not with the backup.";
  if (length >= 20) return "Long enough. Write it down somewhere safe.";
  return "Longer is better. Four unrelated words beat a short complicated password.";
}

// --- Scratch folder ---

namespace {

// Shared by the constructor that makes the folders and by removeLeftScratch that finds them; with
// a new prefix, folders left under the old one would no longer be cleared.
constexpr std::string_view SCRATCH_PREFIX = "kestro-backup-";

}  // namespace

// mkdtemp replaces the six X characters in place, so the pattern has to be a writable string, and
// afterwards it holds the folder's real path.
ScratchFolder::ScratchFolder(const std::filesystem::path& within) {
  std::string pattern = (within / (std::string(SCRATCH_PREFIX) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {  // mkdtemp makes it 0700
    throw BackupError("A private working folder for the backup could not be made: " +
                      std::error_code(errno, std::generic_category()).message());
  }
  path_ = pattern;
}

// Puts the scratch folder beside the database, whose disk therefore needs room for a second copy.
// A bare "shop.db" has no parent path and gives ".".
std::filesystem::path scratchHome(const std::string& databasePath) {
  const std::filesystem::path folder = std::filesystem::path(databasePath).parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Clears folders that a run which ended abruptly could not remove itself. It cannot tell a folder
// still in use from one left behind, so it must not run while a ScratchFolder in the same place is
// alive.
void removeLeftScratch(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be listed is nothing to clean and is no error.
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    // Takes just the names the constructor can make: the 14 characters of the prefix and the 6
    // that mkdtemp fills in, 20 in all.
    if (name.size() != SCRATCH_PREFIX.size() + 6 || !name.starts_with(SCRATCH_PREFIX)) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a link is judged by its own owner and not by its
    // target's. Entries of another user are passed over.
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);  // a link goes itself; what it points to stays
  }
}

// Runs on unwinding too, so a failed backup takes its snapshot with it. Errors are swallowed
// because a destructor must not throw; what stays behind is left to removeLeftScratch.
ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// --- Writing ---

namespace {

struct SqliteClose {
  // The v2 form accepts a connection that still has unfinalized statements and finishes closing it
  // once the last of them is gone.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// NOMUTEX turns off SQLite's own locking of the connection, so a handle from here must be used by
// one thread at a time.
SqlitePtr openFile(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the result is looked at, because SQLite usually hands back a handle even when
  // opening fails, and that handle has to be closed as well as asked for its message.
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) {
    throw BackupError("The database could not be opened for the backup: " +
                      std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  // A call that meets a lock held by another connection waits up to 5 seconds before it reports
  // busy.
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

// Throws instead of returning null, so callers can step the statement without a check.
StmtPtr prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    throw BackupError("The backup could not read the snapshot: " + std::string(sqlite3_errmsg(db)));
  }
  return StmtPtr(raw);
}

// Lets writeBackup give an empty list for a table that the database does not have, where a plain
// SELECT would fail to prepare.
bool tableExists(sqlite3* db, std::string_view table) {
  StmtPtr s = prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  // The length is passed because a string_view need not end in a zero byte.
  sqlite3_bind_text(s.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  return sqlite3_step(s.get()) == SQLITE_ROW;
}

// One copy of the whole file under a single read transaction of the source.
void snapshot(const std::string& databasePath, const std::string& snapshotPath) {
  // Opened read-only, so making a backup cannot change the shop's data.
  SqlitePtr source = openFile(databasePath, SQLITE_OPEN_READONLY);
  SqlitePtr target = openFile(snapshotPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3_backup* copy = sqlite3_backup_init(target.get(), "main", source.get(), "main");
  if (copy == nullptr) {
    throw BackupError("The snapshot for the backup could not be started: " +
                      std::string(sqlite3_errmsg(target.get())));
  }
  int rc = SQLITE_OK;
  do {
    // -1 asks for all the remaining pages in one step, which is what keeps the copy under a single
    // read transaction. Busy and locked are worth another try after 50 ms; another error code ends
    // the loop.
    rc = sqlite3_backup_step(copy, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  // Must come before either connection closes, and on failure as well, since it releases what the
  // copy holds. The step's own code stays in rc for the test below.
  sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) {
    throw BackupError("The snapshot for the backup failed: " + std::string(sqlite3_errstr(rc)));
  }
  // A sound file gives the single row "ok". With no row the verdict stays empty and the snapshot
  // is refused, so a damaged database is not turned into a backup that looks good.
  StmtPtr check = prepare(target.get(), "PRAGMA quick_check");
  std::string verdict;
  if (sqlite3_step(check.get()) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(check.get(), 0);
    verdict = text ? reinterpret_cast<const char*>(text) : "";
  }
  if (verdict != "ok") {
    throw BackupError("The snapshot for the backup did not pass its check, so nothing was written: " + verdict);
  }
}

// Escapes one value as a JSON string. dump() throws on bytes that are not UTF-8, and that becomes
// a sentence naming the table, so the whole backup stops rather than going out with altered text.
std::string jsonText(std::string_view table, std::string_view text) {
  try {
    return json(std::string(text)).dump();
  } catch (const json::exception&) {
    throw BackupError("The table " + std::string(table) +
                      " holds text that is not valid UTF-8, so it cannot be written to a backup.");
  }
}

}  // namespace

// Takes and checks the snapshot before the first byte goes to `out`, then writes table by table
// from the copy. If it throws later, `out` holds an incomplete file that the caller has to
// discard.
BackupSummary writeBackup(const std::string& databasePath, std::ostream& out, const std::string& createdAt) {
  ScratchFolder scratch(scratchHome(databasePath));
  const std::string copyPath = scratch.file("snapshot.db").string();
  snapshot(databasePath, copyPath);
  // Declared after `scratch`, so the connection closes before the folder with its file is removed.
  SqlitePtr db = openFile(copyPath, SQLITE_OPEN_READONLY);

  BackupSummary summary;
  // This is the program's own schema number and not one read from the database, so it describes
  // the rows only when the database is already at that schema.
  summary.version = data::SCHEMA_VERSION;
  summary.createdAt = createdAt;
  // Counts the listed tables, including those the database lacks, since they too are written, as
  // empty lists.
  summary.tables = static_cast<std::int64_t>(BACKUP_TABLES.size());
  // The order matters to BackupReader, which refuses tables that come before the format or the
  // version.
  out << "{\n  \"format\": " << json(std::string(BACKUP_FORMAT)).dump() << ",\n  \"version\": "
      << data::SCHEMA_VERSION << ",\n  \"created_at\": " << json(createdAt).dump() << ",\n  \"tables\": {";
  bool firstTable = true;
  for (std::string_view table : BACKUP_TABLES) {
    out << (firstTable ? "\n" : ",\n") << "    " << json(std::string(table)).dump() << ": [";
    firstTable = false;
    std::int64_t rows = 0;
    if (tableExists(db.get(), table)) {
      StmtPtr s = prepare(db.get(), "SELECT * FROM " + fileSqlName(table));
      const int columns = sqlite3_column_count(s.get());
      std::vector<std::string> names;
      // Column names are escaped once per table and reused for its rows.
      for (int i = 0; i < columns; ++i) names.push_back(json(std::string(sqlite3_column_name(s.get(), i))).dump());
      int rc = SQLITE_OK;
      // Rows go straight from the statement to the stream, so the size of a table does not decide
      // how much memory is used.
      while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        out << (rows == 0 ? "\n" : ",\n") << "      {";
        for (int i = 0; i < columns; ++i) {
          out << (i == 0 ? "\n" : ",\n") << "        " << names[i] << ": ";
          const std::string_view column = sqlite3_column_name(s.get(), i);
          const int type = sqlite3_column_type(s.get(), i);
          // The till's private key does not leave the machine: a marker is written in its place. A
          // null stays null, so a till that had no key can still be told from one whose key was
          // withheld.
          if (table == "till" && column == "device_private_key") {
            out << (type == SQLITE_NULL ? "null" : json(std::string(KEY_WITHHELD)).dump());
          } else if (type == SQLITE_NULL) {
            out << "null";
          } else if (type == SQLITE_INTEGER) {
            out << sqlite3_column_int64(s.get(), i);
          } else if (type == SQLITE_FLOAT) {
            // dump() writes enough digits to read the same double back and keeps a whole number's
            // fraction, 5.0 and not 5, so the reader takes it for a float again.
            out << json(sqlite3_column_double(s.get(), i)).dump();
          } else {
            // Text and blobs share this branch, so a blob that is not valid UTF-8 stops the backup
            // in jsonText. The pointer is null for a zero-length blob, hence the empty string in
            // its place.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s.get(), i));
            const int size = sqlite3_column_bytes(s.get(), i);
            out << jsonText(table, std::string_view(bytes ? bytes : "", static_cast<std::size_t>(size)));
          }
        }
        out << (columns == 0 ? "}" : "\n      }");
        ++rows;
      }
      // The loop also ends on a read error; without this test a table cut short would pass for a
      // whole one.
      if (rc != SQLITE_DONE) {
        throw BackupError("The backup could not read the snapshot: " + std::string(sqlite3_errmsg(db.get())));
      }
    }
    out << (rows == 0 ? "]" : "\n    ]");
    if (table == "sale") summary.sales = rows;
    if (table == "product") summary.products = rows;
    // Tested after each table so that a full disk ends the work early instead of after the last
    // table.
    if (!out) throw BackupError("The backup could not be written out.");
  }
  out << "\n  }\n}";
  // Flushing first brings out write errors still waiting in the buffer, which the last test would
  // otherwise miss.
  out.flush();
  if (!out) throw BackupError("The backup could not be written out.");
  return summary;
}

// --- Sealing ---

namespace {

struct CipherFree {
  // Freeing the context also clears the key material inside it.
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::string encodeBase64(const unsigned char* bytes, std::size_t size) {
  return base::encodeBase64(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// Stretches the passphrase into the 32 bytes AES-256 needs. The count is narrowed to int, so it
// has to fit one; checkSealed bounds those that come from a file. The caller must wipe the
// returned key.
std::array<unsigned char, 32> deriveKey(std::string_view passphrase, const std::string& salt, std::int64_t iterations) {
  std::array<unsigned char, 32> key{};
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                        key.data()) != 1) {
    throw BackupError(std::string(NO_CRYPTO));
  }
  return key;
}

}  // namespace

// Encrypts `plain` piece by piece into a JSON wrapper, so the backup is not held in memory whole.
// If it throws part-way, `out` is left without its tag and closing text and cannot be opened.
void encryptBackup(std::istream& plain, std::ostream& out, std::string_view passphrase, const std::string& createdAt,
                   std::int64_t iterations) {
  // Comes before any output, so a refused passphrase leaves `out` untouched.
  if (auto refusal = checkPassphrase(passphrase)) throw BackupError(*refusal);
  // Both are drawn afresh for each file. GCM breaks down if an IV is used twice with one key, and
  // the salt gives the same passphrase a different key each time.
  std::string salt(SALT_BYTES, '\0');
  std::string iv(IV_BYTES, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1 ||
      RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size())) != 1) {
    throw BackupError(std::string(NO_CRYPTO));
  }
  auto key = deriveKey(passphrase, salt, iterations);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  // The order is fixed by OpenSSL: choose the cipher, set the IV length, and then give the key and
  // the IV that depend on them.
  const bool ready = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                     EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, IV_BYTES, nullptr) == 1 &&
                     EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(),
                                        reinterpret_cast<const unsigned char*>(iv.data())) == 1;
  // The context has its own copy by now. Wiping before the test covers the failing path too.
  OPENSSL_cleanse(key.data(), key.size());
  if (!ready) throw BackupError(std::string(NO_CRYPTO));

  // Parameters go ahead of the ciphertext so that decryptBackup can derive the key first and open
  // the body as it arrives.
  out << "{\n  \"format\": " << json(std::string(ENCRYPTED_BACKUP_FORMAT)).dump() << ",\n  \"version\": "
      << ENCRYPTED_BACKUP_VERSION << ",\n  \"kdf\": {\n    \"name\": \"PBKDF2\",\n    \"hash\": \"SHA-256\",\n"
      << "    \"iterations\": " << iterations << ",\n    \"salt\": \""
      << encodeBase64(reinterpret_cast<const unsigned char*>(salt.data()), salt.size())
      << "\"\n  },\n  \"cipher\": {\n    \"name\": \"AES-GCM\",\n    \"iv\": \""
      << encodeBase64(reinterpret_cast<const unsigned char*>(iv.data()), iv.size())
      << "\"\n  },\n  \"ciphertext\": \"";

  // Sealed bytes are encoded in whole groups of three; what is left over waits for the next.
  std::string pending;
  // Base64 padding may stand only at the very end, so bytes are encoded in threes until the last
  // call. With a final piece of 10 bytes, 9 are encoded and 1 waits; the 16 of the tag make it 17,
  // which come out as 24 characters with one "=".
  auto emit = [&](const unsigned char* bytes, std::size_t size, bool last) {
    pending.append(reinterpret_cast<const char*>(bytes), size);
    const std::size_t whole = last ? pending.size() : pending.size() / 3 * 3;
    if (whole == 0) return;
    out << encodeBase64(reinterpret_cast<const unsigned char*>(pending.data()), whole);
    pending.erase(0, whole);
  };
  // 49152 is 3 x 16384, so a full piece encodes to exactly 65536 characters and leaves nothing
  // waiting.
  std::vector<char> chunk(49152);
  std::vector<unsigned char> sealed(chunk.size() + 32);
  while (plain) {
    plain.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = plain.gcount();
    // Reached when the input's length is an exact multiple of the piece size, zero included. A
    // short last read still reports its bytes through gcount even though the stream has then
    // failed.
    if (got <= 0) break;
    int n = 0;
    if (EVP_EncryptUpdate(ctx.get(), sealed.data(), &n, reinterpret_cast<const unsigned char*>(chunk.data()),
                          static_cast<int>(got)) != 1) {
      throw BackupError(std::string(NO_CRYPTO));
    }
    emit(sealed.data(), static_cast<std::size_t>(n), false);
  }
  // Reaching the end sets eof and fail, which is expected; bad means that a real read error cut
  // the input short.
  if (plain.bad()) throw BackupError("The backup could not be read back for encrypting.");
  int n = 0;
  unsigned char tag[TAG_BYTES];
  // The tag exists only after the final call. GCM does not pad, so that call adds no ciphertext of
  // its own.
  if (EVP_EncryptFinal_ex(ctx.get(), sealed.data(), &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, tag) != 1) {
    throw BackupError(std::string(NO_CRYPTO));
  }
  emit(sealed.data(), static_cast<std::size_t>(n), false);
  // The tag follows the ciphertext directly, where Opener looks for it, and `last` lets the
  // padding out.
  emit(tag, TAG_BYTES, true);
  out << "\",\n  \"created_at\": " << json(createdAt).dump() << "\n}";
  out.flush();
  if (!out) throw BackupError("The encrypted backup could not be written out.");
}

namespace {

// Hands the JSON reader every character of a sealed file but the body of its "ciphertext"
// string, which goes to `body` a slice at a time as it passes, so that the one value that grows
// with the shop never sits in memory whole. The reader's handler arms it on the key; the reader
// then sees that value as an empty string and checks the rest of the file as usual. Only a
// string is diverted: any other value after the key passes through for the handler to refuse.
class SealedSource {
 public:
  // Keeps a reference to the stream, which must outlive this object.
  SealedSource(std::istream& in, std::function<void(std::string_view)> body) : in_(in), body_(std::move(body)) {}

  // Called from inside the reader's key handler, before the characters after the key are fetched.
  // Outside Plain it does nothing, so a body that has been diverted is not followed by a second.
  void arm() {
    if (state_ == State::Plain) state_ = State::Armed;
  }
  // True once the closing quote has been met. It stays false when the value was not a string or
  // the file ended inside it.
  bool diverted() const { return state_ == State::Done; }
  // The length in base64 characters, padding included, which decryptBackup checks once parsing is
  // over.
  std::size_t bodySize() const { return bodySize_; }

  // The next character for the reader, or EOF.
  int next() {
    int c = raw();
    // The colon and blanks keep the source armed. The opening quote goes to the reader and starts
    // the diversion; another character, such as a digit or a brace, means the value is no string
    // and calls it off.
    if (state_ == State::Armed) {
      if (c == '"') {
        state_ = State::Body;
        return c;
      }
      if (c != ':' && c != ' ' && c != '\t' && c != '\n' && c != '\r') state_ = State::Plain;
      return c;
    }
    if (state_ != State::Body) return c;
    std::string slice;
    // One call swallows the whole body and returns its closing quote: from "ciphertext": "QUJD"
    // the reader gets "ciphertext": "" while `body` gets QUJD. Base64 has neither quotes nor
    // backslashes, so the first quote is the end.
    while (c != EOF && c != '"') {
      slice += static_cast<char>(c);
      ++bodySize_;
      if (slice.size() >= SLICE) {
        body_(slice);
        slice.clear();
      }
      c = raw();
    }
    if (!slice.empty()) body_(slice);
    // At the end of the file the state stays Body and the reader gets EOF inside a string, which
    // it reports as a parse error.
    if (c == '"') state_ = State::Done;
    return c;
  }

  // Also the amount of text Opener gathers before it decodes, and the step in which decryptBackup
  // feeds text it had to hold.
  static constexpr std::size_t SLICE = 65536;

 private:
  enum class State { Plain, Armed, Body, Done };

  int raw() {
    if (at_ == got_) {
      in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
      got_ = static_cast<std::size_t>(in_.gcount());
      at_ = 0;
      if (got_ == 0) return EOF;
    }
    // Without the cast a byte 0xFF could come out as -1 and be taken for EOF.
    return static_cast<unsigned char>(buffer_[at_++]);
  }

  std::istream& in_;
  std::function<void(std::string_view)> body_;
  std::array<char, 65536> buffer_{};
  std::size_t at_ = 0;
  std::size_t got_ = 0;
  State state_ = State::Plain;
  std::size_t bodySize_ = 0;
};

// The reader's view of a SealedSource: an input iterator of its characters.
class SealedChars {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // With no source it stands for the end of the input.
  SealedChars() = default;
  explicit SealedChars(SealedSource* source) : source_(source) {}

  reference operator*() const {
    load();
    return current_->value;
  }
  // Marks the character as used without fetching the next. The source is thus read no further than
  // the parser has asked, which lets arm() take effect right after the key.
  SealedChars& operator++() {
    load();
    current_->loaded = false;
    return *this;
  }
  SealedChars operator++(int) {
    SealedChars before = *this;
    ++*this;
    return before;
  }
  // Tells no more than whether both are at their end, which is what a parser needs to compare with
  // the end iterator. Two iterators in mid-file are equal wherever they stand.
  bool operator==(const SealedChars& other) const { return atEnd() == other.atEnd(); }
  bool operator!=(const SealedChars& other) const { return !(*this == other); }

 private:
  struct Current {
    bool loaded = false;
    bool end = false;
    char value = 0;
  };
  void load() const {
    if (current_->loaded) return;
    const int c = source_->next();
    current_->loaded = true;
    // The end has its own flag because EOF cut down to a char looks the same as a real byte 0xFF.
    current_->end = c == EOF;
    current_->value = static_cast<char>(c);
  }
  bool atEnd() const {
    if (!source_) return true;
    load();
    return current_->end;
  }

  SealedSource* source_ = nullptr;
  // Shared between copies, because the source can be read just once: a character one copy has
  // fetched must be visible to the others or it would be lost.
  std::shared_ptr<Current> current_ = std::make_shared<Current>();
};

// Opens the ciphertext as its base64 text arrives; the last 16 bytes are the tag, held back
// from the cipher until the end.
class Opener {
 public:
  // The cipher context takes its own copy of the key and IV, so the caller may wipe the key
  // afterwards. `plain` is kept by reference and must outlive the opener.
  Opener(const std::array<unsigned char, 32>& key, const std::string& iv, std::ostream& plain) : plain_(plain) {
    ctx_.reset(EVP_CIPHER_CTX_new());
    const bool ready = ctx_ && EVP_DecryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                       EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, IV_BYTES, nullptr) == 1 &&
                       EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr, key.data(),
                                          reinterpret_cast<const unsigned char*>(iv.data())) == 1;
    if (!ready) throw BackupError(std::string(NO_CRYPTO));
  }

  // Gathers text and decodes whole groups of four: with 65537 characters waiting, 65536 are
  // decoded and 1 stays for the next call.
  void text(std::string_view base64) {
    pending_ += base64;
    if (pending_.size() >= SealedSource::SLICE) decode(pending_.size() / 4 * 4);
  }

  // Must be called once the last text is in. What went to `plain` before is not yet verified, and
  // only a normal return from here shows that key and bytes were right.
  void finish() {
    decode(pending_.size());
    // Fewer than 16 bytes held means the body was too short to contain a tag.
    if (held_.size() != TAG_BYTES ||
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, held_.data()) != 1) {
      throw BackupError(std::string(WRONG_PASSPHRASE));
    }
    opened_.resize(32);
    int n = 0;
    // The final call compares the tag, so this is where a wrong passphrase normally shows.
    if (EVP_DecryptFinal_ex(ctx_.get(), opened_.data(), &n) != 1) throw BackupError(std::string(WRONG_PASSPHRASE));
    plain_.write(reinterpret_cast<const char*>(opened_.data()), n);
    plain_.flush();
    if (!plain_) throw BackupError("The opened backup could not be written out.");
  }

 private:
  // Decodes the first `size` waiting characters and feeds the cipher all but the last 16 bytes,
  // since those may be the tag. The first 65536 characters give 49152 bytes: 49136 are decrypted
  // and 16 are held, to go in ahead of the next lot if more arrives.
  void decode(std::size_t size) {
    if (size == 0) return;
    const auto bytes = base::decodeBase64(std::string_view(pending_).substr(0, size));
    // Text that is not base64 counts as a damaged file and gets the same sentence.
    if (!bytes) throw BackupError(std::string(WRONG_PASSPHRASE));
    pending_.erase(0, size);
    held_ += *bytes;
    if (held_.size() <= TAG_BYTES) return;
    const std::size_t feed = held_.size() - TAG_BYTES;
    opened_.resize(feed + 32);
    int n = 0;
    if (EVP_DecryptUpdate(ctx_.get(), opened_.data(), &n, reinterpret_cast<const unsigned char*>(held_.data()),
                          static_cast<int>(feed)) != 1) {
      throw BackupError(std::string(WRONG_PASSPHRASE));
    }
    plain_.write(reinterpret_cast<const char*>(opened_.data()), n);
    if (!plain_) throw BackupError("The opened backup could not be written out.");
    held_.erase(0, feed);
  }

  std::ostream& plain_;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx_;
  std::string pending_;
  std::string held_;
  std::vector<unsigned char> opened_;
};

// Depth 1: the sealed file's object; 2: `kdf` or `cipher`. Keeps the scalars it needs and
// skips anything else, at most 8 levels deep. On the key "ciphertext" it calls `atCiphertext`.
class SealedHeader : public json::json_sax_t {
 public:
  explicit SealedHeader(std::function<void()> atCiphertext) : atCiphertext_(std::move(atCiphertext)) {}

  // These four stay null until the file has given them, and decryptBackup reads that null as "not
  // seen yet".
  json format;
  json version;
  json kdf;
  json cipher;
  bool ciphertextKey = false;
  bool ciphertextOther = false;  // the key held something that was not a string

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& s) override { return scalar(json(s)); }
  bool binary(binary_t&) override { return scalar(json(nullptr)); }

  bool start_object(std::size_t) override {
    if (depth_ == 0 && rootSeen_) throw BackupError(std::string(NOT_SEALED));
    rootSeen_ = true;
    return enter(true);
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) throw BackupError(std::string(NOT_SEALED));
    return enter(false);
  }
  bool end_array() override { return leave(); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      // A repeated key is refused; otherwise a second `kdf` or `cipher` after the ciphertext could
      // replace the parameters that were checked and used.
      if (!rootKeys_.insert(k).second) throw BackupError(std::string(NOT_SEALED));
      rootKey_ = k;
      if (k == "ciphertext") {
        ciphertextKey = true;
        // Runs before the value is read, so the callback sees just the fields that stood ahead of
        // the ciphertext.
        atCiphertext_();
      }
    } else if (depth_ == 2) {
      innerKey_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    throw BackupError(std::string(NOT_JSON));
  }

 private:
  // Stores a value by its depth and key. Inside `kdf` and `cipher`, names longer than 16
  // characters are dropped; the longest one needed, "iterations", has 10. A scalar as the whole
  // file is ignored, which leaves `format` null for checkSealed to refuse.
  bool scalar(json v) {
    if (depth_ == 1) {
      if (rootKey_ == "format") format = std::move(v);
      if (rootKey_ == "version") version = std::move(v);
      if (rootKey_ == "ciphertext" && !v.is_string()) ciphertextOther = true;
    } else if (depth_ == 2 && inner_ && innerKey_.size() <= 16) {
      (rootKey_ == "kdf" ? kdf : cipher)[innerKey_] = std::move(v);
    }
    return true;
  }
  bool enter(bool object) {
    if (++depth_ > 8) throw BackupError(std::string(NOT_SEALED));
    if (depth_ == 2) {
      // True for an object under one of the two keys. An array there leaves the field null, and
      // checkSealed then refuses the file.
      inner_ = object && (rootKey_ == "kdf" || rootKey_ == "cipher");
      if (inner_) (rootKey_ == "kdf" ? kdf : cipher) = json::object();
      if (rootKey_ == "ciphertext") ciphertextOther = true;
      if (rootKey_ == "version") version = object ? json::object() : json::array();
    }
    return true;
  }
  bool leave() {
    if (depth_ == 2) inner_ = false;
    --depth_;
    return true;
  }

  std::function<void()> atCiphertext_;
  int depth_ = 0;
  bool rootSeen_ = false;
  bool inner_ = false;
  std::string rootKey_;
  std::string innerKey_;
  std::set<std::string> rootKeys_;
};

// The values after decoding and checking: `salt` and `iv` hold raw bytes, not base64.
struct SealParameters {
  std::int64_t iterations = 0;
  std::string salt;
  std::string iv;
};

// The checks a sealed file passes before any key is derived, in the order their sentences are
// given. Only the parameters this program writes, within bounds: a file must not be able to
// make the till spin on a billion iterations.
SealParameters checkSealed(const SealedHeader& h) {
  if (!h.format.is_string() || h.format.get<std::string>() != ENCRYPTED_BACKUP_FORMAT) {
    throw BackupError(std::string(NOT_SEALED));
  }
  // Tested ahead of the other parameters, so that a file of a later format with a different cipher
  // gets the advice to update and not the sentence that it is no sealed backup.
  if (!h.version.is_number_integer() || h.version.get<std::int64_t>() != ENCRYPTED_BACKUP_VERSION) {
    throw BackupError("This backup was written by a newer version of Kestro POS (format " +
                      (h.version.is_null() ? std::string("none") : h.version.dump()) +
                      "). Update the app before restoring it.");
  }
  const json& kdf = h.kdf;
  const json& cipher = h.cipher;
  // value() throws on something that is not an object, so the two is_object tests must come first.
  // A missing name gives null, which fails its comparison or type test.
  if (!kdf.is_object() || !cipher.is_object() || !h.ciphertextKey || h.ciphertextOther ||
      kdf.value("name", json()) != "PBKDF2" || kdf.value("hash", json()) != "SHA-256" ||
      cipher.value("name", json()) != "AES-GCM" || !kdf.value("iterations", json()).is_number_integer() ||
      !kdf.value("salt", json()).is_string() || !cipher.value("iv", json()).is_string()) {
    throw BackupError(std::string(NOT_SEALED));
  }
  SealParameters p;
  p.iterations = kdf["iterations"].get<std::int64_t>();
  const auto salt = base::decodeBase64(kdf["salt"].get<std::string>());
  const auto iv = base::decodeBase64(cipher["iv"].get<std::string>());
  // The bounds also catch a count too large for 64 signed bits: 18446744073709551615 is read as -1
  // and fails the lower one.
  if (p.iterations < 1 || p.iterations > 10 * BACKUP_ITERATIONS || !salt || salt->size() != SALT_BYTES || !iv ||
      iv->size() != IV_BYTES) {
    throw BackupError(std::string(NOT_SEALED));
  }
  p.salt = *salt;
  p.iv = *iv;
  return p;
}

// Derives the key, which is slow by design, so parameters must have gone through checkSealed
// first.
std::unique_ptr<Opener> openerFor(const SealParameters& p, std::string_view passphrase, std::ostream& plain) {
  if (passphrase.empty()) throw BackupError(std::string(NO_PASSPHRASE));
  auto key = deriveKey(passphrase, p.salt, p.iterations);
  // Wipes the local key on leaving, including when Opener's constructor throws.
  struct Cleanse {
    std::array<unsigned char, 32>& key;
    ~Cleanse() { OPENSSL_cleanse(key.data(), key.size()); }
  } cleanse{key};
  return std::make_unique<Opener>(key, p.iv, plain);
}

}  // namespace

// Writes the opened backup to `plain` as the sealed file is read. The text is verified at the very
// end, so when this throws the caller must discard whatever `plain` already holds.
void decryptBackup(std::istream& in, std::ostream& plain, std::string_view passphrase) {
  // A file of this program's (and of every Kestro before it) names its parameters before its
  // ciphertext, which is then opened as it is read. One that names them after is still opened,
  // from the ciphertext's text held until the end.
  std::unique_ptr<Opener> opener;
  std::string held;
  // The header's callback needs the source and is created before it, so it goes through this
  // pointer, which is set before parsing starts.
  SealedSource* sourceRef = nullptr;
  SealedHeader header([&] {
    // With a parameter still to come there is no key yet. The body is diverted all the same, and
    // gathers in `held`.
    if (header.format.is_null() || header.version.is_null() || header.kdf.is_null() || header.cipher.is_null()) {
      sourceRef->arm();
      return;
    }
    // Throws from within the parse, so a bad header or an empty passphrase is refused before the
    // body is read.
    opener = openerFor(checkSealed(header), passphrase, plain);
    sourceRef->arm();
  });
  SealedSource source(in, [&](std::string_view text) {
    if (opener) {
      opener->text(text);
    } else {
      held += text;
    }
  });
  sourceRef = &source;
  try {
    // The last argument asks for strict parsing: text after the closing brace is an error.
    json::sax_parse(SealedChars(&source), SealedChars(), &header, json::input_format_t::json, true);
  } catch (const BackupError&) {
    throw;
  } catch (const json::exception&) {
    throw BackupError(std::string(NOT_JSON));
  }
  // Covers a file with no ciphertext string at all, so that the check below refuses it.
  if (!source.diverted()) header.ciphertextOther = true;
  // Needed on both paths: it judges fields that came after the ciphertext, and a body that was not
  // diverted.
  const SealParameters parameters = checkSealed(header);
  // Base64 comes in fours, and the 16-byte tag alone takes 24 characters, so anything shorter
  // cannot be a sealed file.
  if (source.bodySize() % 4 != 0 || source.bodySize() < 24) throw BackupError(std::string(NOT_SEALED));
  if (!opener) {
    opener = openerFor(parameters, passphrase, plain);
    for (std::size_t at = 0; at < held.size(); at += SealedSource::SLICE) {
      opener->text(std::string_view(held).substr(at, SealedSource::SLICE));
    }
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(held);
  }
  opener->finish();
}

// --- Reading ---

namespace {

// Stops at the first top-level key "format" with its value.
class FormatProbe : public json::json_sax_t {
 public:
  // Empty unless the root object has a string under "format".
  std::optional<std::string> format;

  // In these handlers a return of false stops the parser. The probe uses that both to give up and
  // to finish.
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (depth_ == 1 && atFormat_) {
      format = s;
      // Stops as soon as the answer is known, so the tables or the ciphertext behind it are not
      // read.
      return false;
    }
    return scalar();
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth_ == 0 && started_) return false;
    started_ = true;
    return ++depth_ <= 4;
  }
  bool key(string_t& k) override {
    // Set afresh by each key, so a "format" inside a nested object does not count.
    atFormat_ = depth_ == 1 && k == "format";
    return true;
  }
  bool end_object() override { return --depth_ > 0; }
  bool start_array(std::size_t) override { return depth_ > 0 && ++depth_ <= 4; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A scalar is passed over unless it is the whole file or a "format" that is not a string, either
  // of which ends the probe.
  bool scalar() { return depth_ > 0 && !(depth_ == 1 && atFormat_); }
  int depth_ = 0;
  bool started_ = false;
  bool atFormat_ = false;
};

// Root, tables, list and row make four levels; values that are skipped count towards the same
// limit.
constexpr int MAX_DEPTH = 4;
constexpr std::size_t MAX_COLUMNS = 400;

// What the reader says when the text stops being JSON. Before the file has said it is a backup,
// it is not one, and nothing of it is repeated back; after, it is a backup cut short or damaged,
// and where the reader stopped is all the parser's text that is kept (never the bytes it read).
std::string parserSentence(const std::string& what, bool sawFormat) {
  if (!sawFormat) return std::string(NOT_A_BACKUP_AT_ALL);
  std::string text = what;
  if (auto close = text.find("] "); !text.empty() && text.front() == '[' && close != std::string::npos) {
    text.erase(0, close + 2);
  }
  // The quoted bytes of the file come after the first colon, so cutting there removes them.
  if (auto colon = text.find(':'); colon != std::string::npos) text.erase(colon);
  // Some parser errors, such as a number too large for a double, give no position and get the
  // short sentence.
  if (!text.starts_with("parse error at line ")) return "That file is damaged or cut short.";
  text.front() = 'P';
  return "That file is damaged or cut short. " + text + ".";
}

// Depth 1: the root object; 2: `tables`; 3: a table's list; 4: a row.
class BackupReader : public json::json_sax_t {
 public:
  // `sink` may be null, and the file is then just checked and counted. Otherwise it gets begin()
  // once and then the rows as they are read, before the rest of the file is known to be good, so
  // on a throw the sink's owner must undo what it took in.
  explicit BackupReader(BackupRowSink* sink) : sink_(sink) {}
  BackupSummary summary;
  bool sawFormat = false;
  bool sawTables = false;

  bool null() override { return value(BackupValue{}); }
  bool boolean(bool) override { return notAValue(); }
  bool number_integer(number_integer_t v) override { return value(BackupValue{std::int64_t(v)}); }
  bool number_unsigned(number_unsigned_t v) override {
    // Refused because SQLite's integers end at 9223372036854775807, and a larger number would turn
    // negative in the cast.
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return notAValue();
    return value(BackupValue{static_cast<std::int64_t>(v)});
  }
  bool number_float(number_float_t v, const string_t&) override { return value(BackupValue{double(v)}); }
  bool string(string_t& s) override { return value(BackupValue{s}); }
  bool binary(binary_t&) override { return notAValue(); }

  bool start_object(std::size_t) override {
    if (skipping_ > 0) return enterSkipped();
    if (depth_ == 0) {
      if (rootSeen_) fail(std::string(NOT_A_BACKUP));
      rootSeen_ = true;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1 && rootKey_ == "tables") {
      if (sawTables) fail(std::string(NOT_A_BACKUP));
      sawTables = true;
      // Both must come first: the format shows that these are a backup's tables, and begin() has
      // to be told the version before it gets a row.
      if (!sawFormat) fail(std::string(NOT_A_BACKUP));
      if (!sawVersion_) fail("That backup does not say which version wrote it before its tables.");
      if (sink_) sink_->begin(summary.version);
      depth_ = 2;
      return true;
    }
    // An unknown object at the root is passed over and not refused.
    if (depth_ == 1) return startSkip();
    if (depth_ == 2) fail("The backup's table " + table_ + " is not a list of rows.");
    if (depth_ == 3) {
      depth_ = 4;
      columns_.clear();
      values_.clear();
      return true;
    }
    // Inside a row a nested object fails with the column's name.
    return notAValue();
  }
  bool end_object() override {
    if (skipping_ > 0) return leaveSkipped();
    if (depth_ == 4) {
      depth_ = 3;
      if (table_ == "sale") ++summary.sales;
      if (table_ == "product") ++summary.products;
      // An empty row {} is counted in the summary but not handed on, as it names no columns.
      if (sink_ && !columns_.empty()) sink_->row(table_, columns_, values_);
      return true;
    }
    if (depth_ == 2) {
      depth_ = 1;
      return true;
    }
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping_ > 0) return enterSkipped();
    if (depth_ == 2) {
      depth_ = 3;
      return true;
    }
    if (depth_ == 1) {
      if (rootKey_ == "tables") fail(std::string(NO_TABLES));
      return startSkip();
    }
    if (depth_ == 3) fail("The backup's table " + table_ + " holds something that is not a row.");
    return notAValue();
  }
  bool end_array() override {
    if (skipping_ > 0) return leaveSkipped();
    // Lists elsewhere are skipped or refused, so the one ending here is a table's, and the reader
    // goes back to `tables`.
    depth_ = 2;
    return true;
  }
  bool key(string_t& k) override {
    // Keys inside a skipped value must not touch rootKey_, or what follows would be taken for
    // another field.
    if (skipping_ > 0) return true;
    if (depth_ == 1) {
      if (!rootKeys_.insert(k).second) fail(std::string(NOT_A_BACKUP));
      rootKey_ = k;
    } else if (depth_ == 2) {
      // Refused and not passed over, so that rows are not lost without a word. Column names get no
      // such check against the schema here; a sink that builds SQL from them has to do that
      // itself.
      if (!isBackupTable(k)) fail("The backup holds a table this version does not know: " + k + ".");
      if (!tablesSeen_.insert(k).second) fail("The backup holds the table " + k + " twice.");
      table_ = k;
      ++summary.tables;
    } else if (depth_ == 4) {
      if (std::find(columns_.begin(), columns_.end(), k) != columns_.end()) {
        fail("The backup's table " + table_ + " names the column " + k + " twice in one row.");
      }
      if (columns_.size() >= MAX_COLUMNS) fail("The backup's table " + table_ + " has a row with too many columns.");
      // The value follows and goes to values_, so the two lists stay in step: columns_[i] belongs
      // to values_[i].
      columns_.push_back(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    fail(parserSentence(ex.what(), sawFormat));
  }

 private:
  [[noreturn]] static void fail(std::string sentence) { throw BackupError(std::move(sentence)); }

  // Starts passing over a value under a root key. The value itself is level 2, so it may hold two
  // more levels: {"x":{"a":{"b":{}}}} is accepted and one level deeper is refused.
  bool startSkip() {
    skipping_ = 1;
    if (depth_ + skipping_ > MAX_DEPTH) fail(std::string(NOT_A_BACKUP));
    return true;
  }
  bool enterSkipped() {
    if (depth_ + ++skipping_ > MAX_DEPTH) fail(std::string(NOT_A_BACKUP));
    return true;
  }
  bool leaveSkipped() {
    --skipping_;
    return true;
  }

  // Picks the sentence for a value that does not fit where it stands. It returns true for skipped
  // values and for root keys the reader has no use for.
  bool notAValue() {
    if (skipping_ > 0) return true;
    if (depth_ == 4) {
      fail("The backup's table " + table_ + " has a value in column " + columns_.back() +
           " that is not text, a number or empty.");
    }
    if (depth_ == 1 && (rootKey_ == "format" || rootKey_ == "version")) fail(std::string(NOT_A_BACKUP));
    if (depth_ == 1 && rootKey_ == "tables") fail(std::string(NO_TABLES));
    if (depth_ == 2) fail("The backup's table " + table_ + " is not a list of rows.");
    if (depth_ == 3) fail("The backup's table " + table_ + " holds something that is not a row.");
    if (depth_ == 0) fail(std::string(NOT_A_BACKUP));
    return true;
  }

  // Takes a null, number or text: as a cell at depth 4, as a field of the file at depth 1, and
  // elsewhere as an error through notAValue.
  bool value(BackupValue v) {
    if (skipping_ > 0) return true;
    if (depth_ == 4) {
      values_.push_back(std::move(v));
      return true;
    }
    if (depth_ == 1) {
      if (rootKey_ == "format") {
        if (!std::holds_alternative<std::string>(v) || std::get<std::string>(v) != BACKUP_FORMAT) {
          fail(std::string(NOT_A_BACKUP));
        }
        sawFormat = true;
      } else if (rootKey_ == "version") {
        if (!std::holds_alternative<std::int64_t>(v)) fail(std::string(NOT_A_BACKUP));
        const std::int64_t version = std::get<std::int64_t>(v);
        // The bounds make the cast to int lossless. Whether this program can take that version is
        // not decided here; the number goes to the sink's begin().
        if (version < 1 || version > 1'000'000) fail(std::string(NOT_A_BACKUP));
        summary.version = static_cast<int>(version);
        sawVersion_ = true;
      } else if (rootKey_ == "created_at") {
        // Optional: a missing date, or one that is not text, leaves createdAt as it was.
        if (std::holds_alternative<std::string>(v)) summary.createdAt = std::get<std::string>(v);
      } else if (rootKey_ == "tables") {
        fail(std::string(NO_TABLES));
      }
      return true;
    }
    return notAValue();
  }

  // Borrowed: it must outlive the reader, which does not delete it.
  BackupRowSink* sink_;
  int depth_ = 0;
  int skipping_ = 0;
  bool rootSeen_ = false;
  bool sawVersion_ = false;
  std::string rootKey_;
  std::set<std::string> rootKeys_;
  std::set<std::string> tablesSeen_;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<BackupValue> values_;
};

}  // namespace

// Reads up to the root's "format" and does not rewind, so the caller must go back to the start
// before reading or decrypting the stream. False does not mean a plain backup; text that is no
// JSON gives false too.
bool isEncryptedBackup(std::istream& in) {
  FormatProbe probe;
  try {
    json::sax_parse(in, &probe, json::input_format_t::json, false);
  } catch (const std::exception&) {
    return false;
  }
  return probe.format == ENCRYPTED_BACKUP_FORMAT;
}

// Reads a plain backup to its end, passing rows to `sink` if there is one. Errors of the sink's
// own database work come through as SqlError, unlike the reader's sentences.
BackupSummary readBackup(std::istream& in, BackupRowSink* sink) {
  BackupReader reader(sink);
  try {
    json::sax_parse(in, &reader, json::input_format_t::json, true);
  } catch (const BackupError&) {
    throw;
  } catch (const data::SqlError&) {
    throw;
  } catch (const json::exception& ex) {
    throw BackupError(parserSentence(ex.what(), reader.sawFormat));
  }
  // A well-formed file can still lack its parts: {} fails here, and one with a format but no
  // tables fails on the next line.
  if (!reader.sawFormat) throw BackupError(std::string(NOT_A_BACKUP));
  if (!reader.sawTables) throw BackupError(std::string(NO_TABLES));
  return reader.summary;
}

}  // namespace kestro::shell

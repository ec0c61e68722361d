// The backup's store actions: a download of the whole shop, plain or sealed, and a restore from
// a file this machine opens. The page never holds a backup: the file is written here and saved
// through the host, and a chosen file is read here, once for its summary and again to restore.
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/counter/print_helpers.h"
#include "app/data/dates.h"
#include "app/data/instants.h"
#include "app/shell/backup_file.h"
#include "app/shell/backup_restore.h"
#include "app/state/audit.h"
#include "app/state/subsystem_actions.h"

namespace kestro::state {

using nlohmann::json;

namespace {

constexpr std::string_view STARTING_UP = "The till is still starting up.";
constexpr std::string_view PASSPHRASES_DIFFER = "The two passphrases do not match.";
constexpr std::string_view ASK_PASSPHRASE = "This backup is encrypted. Enter its passphrase.";
constexpr std::string_view FILE_UNREADABLE = "That file could not be opened.";
constexpr std::string_view RESTORED = "Restore complete - reloading…";
// Far above any shop's books; a file beyond it is refused before it is read.
constexpr std::uintmax_t MAX_BACKUP_BYTES = std::uintmax_t{8} << 30;

json refused(std::string_view sentence) { return json{{"ok", false}, {"error", std::string(sentence)}}; }

std::string textAt(const json& given, const char* key) {
  if (!given.is_object() || !given.contains(key) || !given[key].is_string()) return {};
  return given[key].get<std::string>();
}

data::QueuedDatabase* counterDatabase(const StoreState& st) {
  if (!st.ctx) return nullptr;
  return dynamic_cast<data::QueuedDatabase*>(&st.ctx->db());
}

void audit(Store& store, const StoreState& st, std::string action, std::string detail) {
  LegacyAuditEntry entry;
  entry.action = std::move(action);
  entry.detail = std::move(detail);
  writeLegacyAudit(st.ctx, st.businessId(),
                   st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt, entry,
                   store.clock());
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) throw shell::BackupError("The backup could not be read back for saving.");
  return text;
}

// exportBackup({encrypt, passphrase, passphraseAgain}) → {ok, message, save} or {ok false, error}.
json exportBackup(Store& store, const json& arguments) {
  const auto st = store.state();
  data::QueuedDatabase* db = counterDatabase(*st);
  if (!db) return refused(STARTING_UP);
  const json given = arguments.is_array() && !arguments.empty() ? arguments[0] : json::object();
  const bool encrypt = !(given.is_object() && given.contains("encrypt") && given["encrypt"] == false);
  const std::string passphrase = textAt(given, "passphrase");
  if (encrypt) {
    if (passphrase != textAt(given, "passphraseAgain")) return refused(PASSPHRASES_DIFFER);
    if (auto problem = shell::checkPassphrase(passphrase)) return refused(*problem);
  }
  try {
    const std::int64_t now = store.clock().now();
    shell::ScratchFolder scratch;
    const auto plainPath = scratch.file("backup.json");
    shell::BackupSummary summary;
    {
      std::ofstream out(plainPath, std::ios::binary);
      summary = shell::writeBackup(db->path(), out, data::toIsoInstant(now));
    }
    auto filePath = plainPath;
    if (encrypt) {
      filePath = scratch.file("backup-encrypted.json");
      std::ifstream in(plainPath, std::ios::binary);
      std::ofstream out(filePath, std::ios::binary);
      shell::encryptBackup(in, out, passphrase, data::toIsoInstant(store.clock().now()));
    }
    const counter::SaveResult saved =
        counter::saveTextFile(store.options().host, shell::downloadFileName(data::localDate(now), encrypt),
                              readWhole(filePath), "application/json");
    if (!saved.ok) return refused(counter::savedMessage(saved, "The backup"));
    audit(store, *st, "backup",
          std::to_string(summary.sales) + " sales" + (encrypt ? ", encrypted" : ", NOT encrypted"));
    const std::string message =
        counter::savedMessage(saved, "Backup") +
        (encrypt ? " Keep the passphrase somewhere that is not with the backup: without it the file cannot be "
                   "opened by anyone, including us."
                 : " This file is not encrypted. Anyone who gets it can read every sale and customer.");
    return json{{"ok", true}, {"message", message}, {"save", counter::toJson(saved)}};
  } catch (const shell::BackupError& e) {
    return refused(e.what());
  }
}

// restoreBackup({path, passphrase, confirm}) → without confirm the summary of the file
// {ok, summary, text}; with it the restore {ok, message, summary}; {ok false, error} or
// {ok false, needsPassphrase, prompt} otherwise. Nothing changes unless the restore succeeds.
json restoreBackup(Store& store, const json& arguments) {
  const auto st = store.state();
  data::QueuedDatabase* db = counterDatabase(*st);
  if (!db) return refused(STARTING_UP);
  const json given = arguments.is_array() && !arguments.empty() ? arguments[0] : json::object();
  const std::filesystem::path path = textAt(given, "path");
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return refused(FILE_UNREADABLE);
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > MAX_BACKUP_BYTES) return refused(FILE_UNREADABLE);
  const bool confirm = given.is_object() && given.value("confirm", false) == true;
  try {
    shell::ScratchFolder scratch;
    std::filesystem::path plainPath = path;
    bool encrypted = false;
    {
      std::ifstream in(path, std::ios::binary);
      if (!in) return refused(FILE_UNREADABLE);
      encrypted = shell::isEncryptedBackup(in);
    }
    if (encrypted) {
      const std::string passphrase = textAt(given, "passphrase");
      if (passphrase.empty()) {
        return json{{"ok", false}, {"needsPassphrase", true}, {"prompt", std::string(ASK_PASSPHRASE)}};
      }
      plainPath = scratch.file("opened.json");
      std::ifstream in(path, std::ios::binary);
      std::ofstream out(plainPath, std::ios::binary);
      shell::decryptBackup(in, out, passphrase);
    }
    shell::BackupSummary summary;
    if (!confirm) {
      std::ifstream in(plainPath, std::ios::binary);
      summary = shell::readBackup(in);
    } else {
      summary = shell::restoreBackupFile(*db, plainPath);
    }
    const json counts{{"sales", summary.sales}, {"products", summary.products}, {"tables", summary.tables}};
    if (!confirm) {
      return json{{"ok", true},
                  {"summary", counts},
                  {"text", "This backup contains " + std::to_string(summary.sales) + " sales and " +
                               std::to_string(summary.products) + " products across " +
                               std::to_string(summary.tables) + " tables."}};
    }
    store.reloadContext();
    audit(store, *store.state(), "restore", std::to_string(summary.sales) + " sales");
    return json{{"ok", true}, {"message", std::string(RESTORED)}, {"summary", counts}};
  } catch (const shell::BackupError& e) {
    return refused(e.what());
  } catch (const data::SqlError& e) {
    return refused(e.what());
  }
}

}  // namespace

void registerBackupActions(ActionRegistry& r) {
  r.add("exportBackup", exportBackup);
  r.add("restoreBackup", restoreBackup);
}

}  // namespace kestro::state

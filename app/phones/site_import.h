// Taking in a site note from a phone: checked, then written once through the yard's own domain
// writes (the dispatch and return notes, the hour-meter reading, a late signature, the day's site
// register) over one transaction, with every rule those writes apply to a note typed at the
// counter. A note's reference is kept as "<phone id>:<ref>", so two phones' references never
// meet and a note sent again is answered with the first one's number and writes nothing. The
// caller writes the audit entry of a note taken in; a refusal writes nothing.
#pragma once

#include <optional>
#include <string>

#include "app/data/database.h"
#include "base/clock.h"

namespace kestro::phones {

inline constexpr const char* SITE_NOT_READY = "The till is not ready.";
inline constexpr const char* SITE_CONTRACT_WORK_OFF = "Contract work is switched off on this till.";
inline constexpr const char* SITE_UNREADABLE = "The site note could not be read. Send it again.";

struct SiteSender {
  std::string id;     // the phone's device id on the relay
  std::string label;  // its name there
};

struct SiteImportInput {
  std::optional<std::string> businessId;  // none: the till is not ready
  bool contractWork = false;
  std::optional<std::string> branchId;  // the till's branch, for the notes it writes
  std::optional<std::string> staffId;   // who the records are written by, none for nobody
  SiteSender sender;
};

struct SiteImport {
  bool ok = false;
  std::optional<std::string> ref;   // the phone's own reference, when one was read
  std::optional<std::string> type;  // the note's type, once checked
  std::optional<std::string> number;
  std::string error;
  std::string recordId;  // what was written: the note, reading or register day
  bool written = false;  // false for a note the till already held
};

// Every refusal is answered, never thrown; a database failure throws and writes nothing.
SiteImport importSiteNote(data::DbHandle& db, const std::string& text, const SiteImportInput& in,
                          const base::Clock& clock);

// The sentence of a register day the till, or another phone, already keeps.
std::string registerKeptSentence(const std::string& day);

}  // namespace kestro::phones

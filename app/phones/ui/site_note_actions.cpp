#include "app/phones/ui/site_note_actions.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/phones/site_import.h"
#include "app/state/audit.h"
#include "app/state/operation_rules.h"
#include "app/state/persons_call.h"
#include "app/state/rules.h"
#include "app/state/state.h"
#include "app/state/store.h"
#include "base/json_args.h"

namespace kestro::phones {

namespace {

using nlohmann::json;
using namespace state::rules;

json textOrNull(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

// (note text, sender {id, label}) → {ok true, ref, type, number} or {ok false, ref, type, error}.
json importSiteNoteAction(state::Store& store, const json& arguments) {
  // The sender is taken on trust, and the owner's phone may write what a site phone may not: only
  // the relay round, which read it off the package, may name one.
  if (state::askedByPerson("importSiteNote")) throw state::NotAllowedHere("importSiteNote", SITE_NOTE_BY_ROUND);
  const auto st = store.state();
  const json& given = args::at(arguments, 0);
  const json& sender = args::at(arguments, 1);
  SiteImportInput in;
  const data::WorkScope work = state::workScope(*st);
  if (st->ctx && st->loaded().business && work.hasBusiness()) {
    in.businessId = work.businessId;
    in.contractWork = st->loaded().business->contracting.value_or(false);
    if (work.hasBranch()) in.branchId = work.branchId;
  }
  in.sender.id = args::textValue(sender.is_object() ? sender.value("id", json()) : json()).value_or("");
  in.sender.label = args::textValue(sender.is_object() ? sender.value("label", json()) : json()).value_or("");
  SiteImport outcome;
  if (!in.businessId) {
    outcome.error = SITE_NOT_READY;
  } else {
    // A note that is not text reads as one that could not be read.
    outcome = importSiteNote(st->ctx->db(), given.is_string() ? given.get<std::string>() : std::string(), in,
                             store.clock());
  }
  if (!outcome.ok) {
    return {{"ok", false},
            {"ref", textOrNull(outcome.ref)},
            {"type", textOrNull(outcome.type)},
            {"error", outcome.error}};
  }
  if (outcome.written) {
    state::LegacyAuditEntry entry;
    entry.action = "config_change";
    entry.entity = "site_note";
    entry.entityId = outcome.recordId;
    entry.detail = "From " + in.sender.label + ": " + *outcome.type;
    if (outcome.number) entry.detail = *entry.detail + ", " + *outcome.number;
    // A phone's note is the phone's work, not that of whoever is logged in at the till.
    state::writeLegacyAudit(st->ctx, in.businessId, std::nullopt, entry, store.clock());
  }
  return {{"ok", true},
          {"ref", textOrNull(outcome.ref)},
          {"type", textOrNull(outcome.type)},
          {"number", textOrNull(outcome.number)}};
}

}  // namespace

void contributeSiteNoteActions(state::ModuleBuilder& m) {
  m.action({"importSiteNote", counter(), read()}, importSiteNoteAction);
}

}  // namespace kestro::phones

// What the Tender Pack screen prints and saves: a bid's index on A4, and its pack or a stored
// copy through the file-save helper (the host's Downloads folder, else a browser download), each
// answered with the sentence the screen shows.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/contracting/tender_pack.h"
#include "app/contracting/tender_print.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/tender_pack_actions.h"
#include "app/contracting/ui/tenderpack_screen.h"
#include "app/documents/print_helpers.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;
namespace bs = boq_support;

namespace {

// "Saved <name> to <location>." or "Saved <name>.", the name the file was saved under.
std::string packSavedSentence(const documents::SaveResult& saved, const std::string& asked) {
  // An empty path means the helper reported no file location, so the name asked for stands in.
  // Otherwise only the last part of the path is shown: "/home/a/Downloads/Bid 2.zip" reads as "Bid
  // 2.zip", even if "Bid.zip" was asked for.
  const std::string name = saved.path.empty() ? asked : std::filesystem::path(saved.path).filename().string();
  return "Saved " + name + (saved.location.empty() ? std::string() : " to " + saved.location) + ".";
}

// The helper's own error wins over the caller's sentence, and the whole save result travels along
// with the refusal.
json packNotSaved(const documents::SaveResult& saved, const char* otherwise) {
  json out = bs::refusal(saved.error.empty() ? std::string(otherwise) : saved.error);
  out["save"] = documents::toJson(saved);
  return out;
}

}  // namespace

json printTenderIndex(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope || !bs::contractingOn(st->ctx->db(), scope->businessId)) {
    return bs::refusal("No business with contract work is open.");
  }
  auto& db = st->ctx->db();
  TendersService tenders(db);
  const auto bid = tenders.tender(args::textValue(args::at(arguments, 0)).value_or(""));
  // Another business's tender gets the same answer as an id that is not there, so the reply does
  // not tell the two apart.
  if (!bid || bid->businessId != scope->businessId) return bs::refusal("That tender could no longer be found.");
  const auto docs = tenders.documents(scope->businessId);
  // The map points into docs, so docs must stay alive and unchanged until the last line is built.
  // If an id came twice, emplace would keep the first.
  std::map<std::string, const CompanyDocument*> active;
  for (const auto& d : docs) active.emplace(d.id, &d);
  std::vector<TenderIndexLine> lines;
  for (const auto& item : tenders.items(bid->id)) {
    TenderIndexLine line;
    line.label = item.label;
    // An item whose document is not among those listed is still printed, just without a number or
    // an expiry date.
    if (item.documentId) {
      if (const auto it = active.find(*item.documentId); it != active.end()) {
        line.fromDocument = true;
        line.number = it->second->number;
        line.expiresOn = it->second->expiresOn;
      }
    }
    // The state is worked out for each item, with or without a document, and takes the tender's
    // closing date into account.
    line.state = itemState(item, active, bid->closesAt).text;
    lines.push_back(std::move(line));
  }
  OptText boqLabel;
  // A bill that is not this business's own leaves the label empty; the index prints all the same.
  if (bid->boqId) {
    if (const auto h = bs::ownBoq(db, scope->businessId, *bid->boqId)) boqLabel = h->number + " " + h->title;
  }
  std::string issuer;
  if (const auto& business = st->loaded().business) {
    issuer = business->tradingName && !business->tradingName->empty() ? *business->tradingName : business->name;
  }
  // No print helper runs here: ok is set by hand, and the answer carries the finished HTML and the
  // job name for the caller to print.
  documents::PrintResult printed;
  printed.ok = true;
  printed.dialogHtml = tenderIndexHtml(*bid, lines, boqLabel, issuer);
  printed.jobName = tenderIndexTitle(*bid);
  return bs::done({{"print", documents::toJson(printed)}});
}

json saveTenderPack(state::Store& store, const json& arguments) {
  json pack = tenderPack(store, arguments);
  // A refusal from tenderPack goes back as it came, and an answer with no "ok" counts as one. Past
  // this point name, base64 and missing are read without a check.
  if (pack.value("ok", false) != true) return pack;
  const std::string name = pack["name"].get<std::string>();
  const documents::SaveResult saved =
      documents::saveBase64File(store.host(), name, pack["base64"].get<std::string>(), "application/zip");
  if (!saved.ok) return packNotSaved(saved, "The pack was not saved.");
  std::string message = packSavedSentence(saved, name);
  // Missing papers do not stop the save; they are only named after it, as in "Saved Bid.zip to
  // Downloads. Not in it yet: Bond, Tax certificate."
  const json& missing = pack["missing"];
  if (!missing.empty()) {
    std::string labels;
    for (const auto& m : missing) labels += (labels.empty() ? "" : ", ") + m.get<std::string>();
    message += " Not in it yet: " + labels + ".";
  }
  return bs::done({{"message", message}, {"name", name}, {"missing", missing}, {"save", documents::toJson(saved)}});
}

json saveTenderCopy(state::Store& store, const json& arguments) {
  const json file = packFile(store, arguments);
  // Anything but an object means no copy was found. An object has to carry name, data and mime as
  // text, since all three are read straight away.
  if (!file.is_object()) return bs::refusal("That copy could not be found.");
  const std::string name = file["name"].get<std::string>();
  const documents::SaveResult saved = documents::saveBase64File(store.host(), name, file["data"].get<std::string>(),
                                                                file["mime"].get<std::string>());
  if (!saved.ok) return packNotSaved(saved, "It could not be saved.");
  return bs::done({{"message", packSavedSentence(saved, name)}, {"save", documents::toJson(saved)}});
}

}  // namespace kestro::contracting

/*
 * Turns the JSON view of the desk service into the JSON of texts, button labels and rows that the
 * page shows. The result grows with the state: an unavailable service gives just the heading, the
 * intro and a reason, and a stopped one adds the on/off switch and the desk list. The address, the
 * pairing texts and, when there is one, the fingerprint appear only while it is running. The small
 * formatting functions supply the values inside those parts.
 */
#include "app/desk/desks_screen.h"

#include <time.h>

#include <nlohmann/json.hpp>

#include "app/data/core_repository_records.h"
#include "base/clock.h"

namespace kestro::desk {

using nlohmann::json;

// The last group may be shorter, as substr stops at the end of the text: "ab12cd34e" gives "ab12
// cd34 e".
std::string groupedFingerprint(std::string_view fingerprint) {
  std::string out;
  for (std::size_t i = 0; i < fingerprint.size(); i += 4) {
    if (!out.empty()) out.push_back(' ');
    out.append(fingerprint.substr(i, 4));
  }
  return out;
}

std::string shownTime(const json& iso) {
  if (!iso.is_string()) return "Not yet";
  // Text that gives no instant is shown like a missing one, so a bad record does not stop the
  // screen from being built.
  const auto ms = base::instantMillis(iso.get<std::string>());
  if (!ms) return "Not yet";
  const std::time_t seconds = static_cast<std::time_t>(*ms / 1000);
  // localtime_r fills this caller-owned struct, unlike localtime with its shared buffer, which
  // keeps calls from several threads apart.
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  std::strftime(text, sizeof text, "%d %b %Y, %H:%M", &local);
  std::string out = text;
  // "%d" pads the day to two digits, so "05 Mar 2026, 10:15" loses its zero; "15 Mar" starts with
  // 1 and stays.
  if (out.starts_with("0")) out.erase(0, 1);
  return out;
}

std::string shownAddresses(const json& addresses, std::int64_t port) {
  std::string out;
  if (!addresses.is_array()) return out;
  for (const auto& a : addresses) {
    // Entries that are not text are skipped before the separator is added, so they leave no stray
    // comma. An empty result is what makes desksScreen show its "Not on a network" text.
    if (!a.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += a.get<std::string>();
    if (port != data::DEFAULT_DESK_PORT) out += ":" + std::to_string(port);
  }
  return out;
}

// The view must be a JSON object, since value() throws on anything else. It also throws when a
// member is present with a type that cannot be converted; the default stands in only for a missing
// one.
json desksScreen(const json& view) {
  json s;
  s["heading"] = "Desks";
  s["intro"] =
      "A desk is a back-office machine in this building. It works in the management area of this counter's books "
      "over the shop's network, while selling, the fiscal day and backups stay at the counter.";
  const bool available = view.value("available", false);
  s["available"] = available;
  if (!available) {
    s["unavailable"] = "Answering desks needs Kestro POS installed on this counter. It is not available in a browser.";
    return s;
  }
  const bool running = view.value("running", false);
  // Read as raw JSON first so that a null or text port falls back to the default instead of
  // throwing in the conversion.
  const json givenPort = view.value("port", json(nullptr));
  const std::int64_t port = givenPort.is_number_integer() ? givenPort.get<std::int64_t>() : data::DEFAULT_DESK_PORT;
  s["running"] = running;
  // "turnTo" is the state the button asks for, the opposite of the present one: while running, the
  // button reads "Turn off" and carries false. A problem with staying awake is passed on only
  // while running.
  s["answering"] = {{"label", "Answering desks"},
                    {"value", running ? "On" : "Off"},
                    {"button", running ? "Turn off" : "Turn on"},
                    {"turnTo", !running},
                    {"note", "Only machines on this shop's own network can reach it, and only desks paired here are answered."},
                    {"awakeProblem", running ? view.value("awakeProblem", json(nullptr)) : json(nullptr)}};
  if (running) {
    const std::string shown = shownAddresses(view.value("addresses", json::array()), port);
    s["address"] = {{"label", "This counter's address"},
                    {"value", shown.empty() ? "Not on a network a desk can reach" : shown},
                    {"hint", shown.empty() ? "Connect this machine to the shop's Wi-Fi or cable, then look again."
                                           : "A desk looks for the counter by itself. If it finds nothing, type this "
                                             "address at the desk."}};
    if (const json fingerprint = view.value("fingerprint", json(nullptr)); fingerprint.is_string()) {
      s["fingerprint"] = {{"label", "This counter's fingerprint"},
                          {"value", groupedFingerprint(fingerprint.get<std::string>())},
                          {"hint", "A paired desk checks this every time it connects, so another machine answering at "
                                   "this counter's address cannot pass itself off as the counter."}};
    }
    s["pairing"] = {{"label", "Pair a desk"},
                    {"button", "Show a pairing code"},
                    {"open", view.value("pairingOpen", false)},
                    {"hint", "Type this at the desk within five minutes. It works once, and five wrong tries cancel it."},
                    {"cancel", "Cancel"}};
  }
  json rows = json::array();
  for (const auto& d : view.value("desks", json::array())) {
    // A desk without "removedAt", or with null there, counts as still paired; any other value
    // hides its row.
    if (!d.value("removedAt", json(nullptr)).is_null()) continue;
    const std::string name = d.value("name", std::string("Desk"));
    rows.push_back({{"id", d.value("id", std::string())},
                    {"name", name},
                    {"paired", shownTime(d.value("pairedAt", json(nullptr)))},
                    {"lastSeen", shownTime(d.value("lastSeenAt", json(nullptr)))},
                    {"remove", "Remove"},
                    {"confirm", "Remove " + name + "? It stops being answered at once, and would have to be paired again."}});
  }
  // The "empty" text is sent even when there are rows, so the page has to choose by looking at
  // them.
  s["desks"] = {{"columns", json::array({"Desk", "Paired", "Last seen", ""})},
                {"rows", rows},
                {"empty", "No desks paired."}};
  return s;
}

}  // namespace kestro::desk

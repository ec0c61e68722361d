// What reaches the counter and a desk from outside as fuzz targets: a desk's request envelope as
// the host hands it to the counter, and the desk's pairing file. `LLVMFuzzerTestOneInput` is the
// libFuzzer entry point (its first byte picks the target); the tests drive it over seeds and
// mutations of them. A request always ends in an answer (a refusal is one), never in the
// counter's catch-all for a fault, and a refused request leaves the shop's records as they were;
// a pairing file reads, is no pairing, or is refused with one of its own sentences.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "host/desk/find_counters.h"
#include "host/desk/pairing_file.h"
#include "host/platform/secrets/secret_store.h"
#include "tests/desk/desk_bridge_fixture.h"
#include "tests/support/fuzz.h"
#include "tests/support/table_digests.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The fuzzer's entry point receives only bytes, so the tests lend it their objects through these
// pointers, which own nothing. A null `fuzzService` or `fuzzFiles` switches that target off; the
// other three must be set whenever `fuzzService` is.
desk::DeskBridgeService* fuzzService = nullptr;
desk::DeskServiceHost* fuzzHost = nullptr;
HostDouble* fuzzHostDouble = nullptr;
data::DbHandle* fuzzDb = nullptr;
const host::desk::DeskFiles* fuzzFiles = nullptr;

// Tallies of how inputs ended, added up over the whole process. The tests check them at the end,
// to show that the inputs reached the different outcomes and were not all turned away at the first
// check.
struct Outcomes {
  int answered = 0;
  int refused = 0;
  int pairingsRead = 0;
  int noPairing = 0;
  std::set<std::string> pairingSentences;
};
Outcomes outcomes;

// Traps instead of failing an assertion, so libFuzzer sees a crash and keeps the input that caused
// it. Under the tests it ends the whole process too, so the message is printed first.
[[noreturn]] void fuzzFault(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

// The shop's records: every table but the two where the counter writes down each request a desk
// makes and when it last heard from the desk, which a refused request changes too.
std::map<std::string, std::size_t> shopRecords() {
  auto digests = tableDigests(*fuzzDb);
  digests.erase("desk_request");
  digests.erase("paired_desk");
  return digests;
}

// Runs one body through the bridge and holds the answer to the rules. The first flush comes before
// the snapshot, so work left by an earlier input is not blamed on this one.
void fuzzRequest(const std::string& body) {
  fuzzService->flush();
  const auto before = shopRecords();
  std::ostringstream log;
  // Captures what is logged during the request. The old buffer has to be put back before `log`
  // goes out of scope, or `std::cerr` would write into a destroyed stream.
  auto* const kept = std::cerr.rdbuf(log.rdbuf());
  desk::answerRequest(*fuzzService, *fuzzHost, {{"deskId", "desk-1"}, {"body", body}, {"callId", 1}});
  fuzzService->flush();
  std::cerr.rdbuf(kept);
  // The catch-all is known only by these words in the log. If the bridge's wording changes, this
  // text must change with it, or the check no longer sees the fault.
  if (log.str().find("could not be answered") != std::string::npos)
    fuzzFault("a request ended in a fault: " + log.str());
  const auto replies = fuzzHostDouble->argsOf("desk_service_reply");
  if (replies.empty()) fuzzFault("a request was not answered");
  // The body is JSON inside a string, so it is parsed by itself. A body that does not parse throws
  // and ends the run as well.
  const json answer = json::parse(replies.back()["body"].get<std::string>());
  // An answer without `ok` counts as a refusal and must pass the checks below. An accepted request
  // returns here, before the records are compared, because it may rightly change them.
  if (answer.value("ok", false)) {
    ++outcomes.answered;
    return;
  }
  if (!answer.contains("error") || !answer["error"].is_string() || answer["error"].get<std::string>().empty()) {
    fuzzFault("a request was refused without a sentence: " + answer.dump());
  }
  // Compared only after the second flush, so that a late write by the refused request is seen too.
  if (shopRecords() != before) fuzzFault("a refused request changed the records: " + answer.dump());
  ++outcomes.refused;
}

void fuzzPairingFile(const std::string& text) {
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // it is loaded. Binary mode lets bytes such as line ends and 0xff through unchanged.
  std::ofstream(fuzzFiles->folder / host::desk::PAIRING_FILE, std::ios::binary | std::ios::trunc) << text;
  try {
    if (host::desk::load_pairing(*fuzzFiles)) {
      ++outcomes.pairingsRead;
    } else {
      ++outcomes.noPairing;
    }
  } catch (const std::runtime_error& e) {
    // The wording must match exactly. Only `std::runtime_error` is caught, so an exception of an
    // unrelated type, such as one for a bad allocation, escapes and ends the run.
    static const std::set<std::string> sentences = {host::desk::PAIRING_UNREADABLE, host::desk::PAIRING_FOREIGN,
                                                    host::desk::NOT_AN_ADDRESS};
    if (sentences.count(e.what()) == 0) fuzzFault(std::string("the pairing file was refused with: ") + e.what());
    outcomes.pairingSentences.insert(e.what());
  }
}

}  // namespace
}  // namespace kestro::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro::testing;
  // Without a first byte there is nothing to pick the target by.
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Even picks the request and odd the pairing file. The bytes 0, `{` send `{` to the counter,
  // while 1, `{` write `{` as the pairing file. A single byte gives its target an empty text.
  if (data[0] % 2 == 0) {
    if (fuzzService != nullptr) fuzzRequest(input);
  } else if (fuzzFiles != nullptr) {
    fuzzPairingFile(input);
  }
  return 0;
}

namespace kestro::testing {
namespace {

class DeskFuzz : public DeskBridgeTest {};

TEST_F(DeskFuzz, EveryRequestEndsInAnAnswer) {
  HostDouble host;
  desk::DeskServiceHost handle(host.link());
  // These point at the fixture's service and at locals of this test, so the target has to be
  // switched off before the test returns.
  fuzzService = service.get();
  fuzzHost = &handle;
  fuzzHostDouble = &host;
  fuzzDb = &t.db();
  // The session the seeds use is the first one the service hands out.
  ASSERT_EQ(logInAtDesk(), "session-1");
  // The envelopes built here share the request id `r1` and the session. The login seed below is
  // written out by itself because it has another id and no session.
  const auto envelope = [](const std::string& op, const json& args) {
    return json{{"requestId", "r1"}, {"op", op}, {"session", "session-1"}, {"args", args}}.dump();
  };
  // The order counts: `p9` is saved by one seed before the next puts it in the cart. Two seeds
  // carry `$wire` tags, so mutations reach the decoding of tagged values as well as the envelope.
  const std::vector<std::string> seeds = {
      envelope("context", json::array()),
      envelope("people", json::array({json{{"$wire", "undefined"}}})),
      envelope("action:saveProduct", json::array({product("p9", "Flour 2kg"), 0, 0})),
      envelope("action:addToCart", json::array({"p9", 1000})),
      json{{"requestId", "r2"}, {"op", "login"}, {"args", {"manager", MANAGER_PIN}}}.dump(),
      envelope("mark", json::array({json{{"$wire", "date"}, {"value", "2026-03-01T00:00:00.000Z"}},
                                    json{{"$wire", "map"}, {"value", json::array({json::array({1, 2})})}}})),
  };
  const std::vector<std::string> tokens = {"{",
                                           "}",
                                           "[",
                                           "]",
                                           "\"",
                                           ",",
                                           ":",
                                           "null",
                                           "true",
                                           "-1",
                                           "1e999",
                                           "\"$wire\"",
                                           "\"set\"",
                                           "\"undefined\"",
                                           "\"session-1\"",
                                           "\\u0000",
                                           "\\ud800",
                                           "\xff",
                                           "\"action:logout\"",
                                           "\"op\"",
                                           "\"requestId\""};
  // One generator serves all the seeds, so adding or moving a seed changes the mutations of those
  // after it.
  std::mt19937 random(fuzzSeed(20261219));
  const int runs = fuzzRuns(40);
  for (const std::string& seed : seeds) {
    // Built with a count because the literal `"\0"` would convert to an empty string and the
    // selector byte would be lost. Each seed goes in unchanged before its mutations; at 40 runs
    // that makes 41 inputs a seed.
    fuzzOne(std::string(1, '\0') + seed);
    for (int i = 0; i < runs; ++i) fuzzOne(std::string(1, '\0') + mutateInput(seed, random, tokens));
  }
  // Switches the request target off before `host` and `handle` are destroyed.
  fuzzService = nullptr;
  // Both must occur: with no accepted request the seeds have gone stale, and with no refusal the
  // comparison of records was never made.
  EXPECT_GT(outcomes.answered, 0);
  EXPECT_GT(outcomes.refused, 0);
  // Asks SQLite to check the structure of the database file after all the inputs; a sound one
  // gives the single row `ok`.
  EXPECT_EQ(t->queryOne("PRAGMA quick_check")->text("quick_check"), "ok");
}

TEST(DeskPairingFuzz, APairingFileReadsOrIsRefusedWithItsSentence) {
  const auto folder = testing::detail::makeTempFolder("kestro-desk-fuzz-");
  host::SecretStore secrets(folder);
  const host::desk::DeskFiles files{folder, &secrets};
  // The seed comes from the real writer, so it follows the file's format when that changes.
  host::desk::save_pairing(files, {"0123456789abcdef0123456789abcdef", std::string(64, 'a'), std::string(64, 'f'),
                                   host::desk::parse_counter_address("192.168.1.20:5000")});
  std::string saved;
  {
    // The inner block closes the file before the fuzz target starts to overwrite it.
    std::ifstream in(folder / host::desk::PAIRING_FILE, std::ios::binary);
    saved.assign(std::istreambuf_iterator<char>(in), {});
  }
  fuzzFiles = &files;
  // Besides JSON punctuation these aim at the values: characters from the base64 alphabet and its
  // padding, a whole `deskId` member that can make a duplicate key, an IPv6 address with a port,
  // and a host name without one.
  const std::vector<std::string> tokens = {"{",
                                           "}",
                                           "\"",
                                           ",",
                                           ":",
                                           "null",
                                           "7",
                                           "=",
                                           "==",
                                           "A",
                                           "/",
                                           "+",
                                           "\"deskId\": \"d\", ",
                                           "[fe80::1]:9",
                                           "counter.local",
                                           "\xff",
                                           "\\u0000"};
  std::mt19937 random(fuzzSeed(20261220));
  const int runs = fuzzRuns(600);
  // A plain literal works here, since the byte 1 does not end a string as a zero byte would.
  fuzzOne("\1" + saved);
  for (int i = 0; i < runs; ++i) fuzzOne("\1" + mutateInput(saved, random, tokens));
  fuzzFiles = nullptr;
  std::filesystem::remove_all(folder);
  // The unchanged file comes first and should count as read. Of the sentences only the unreadable
  // one is required; the others are allowed but depend on what the mutations hit.
  EXPECT_GT(outcomes.pairingsRead, 0);
  EXPECT_GT(outcomes.noPairing, 0);
  EXPECT_EQ(outcomes.pairingSentences.count(host::desk::PAIRING_UNREADABLE), 1u);
}

}  // namespace
}  // namespace kestro::testing

// Fuzz targets over what reaches the till from outside: a package (its body, the sender's key and
// every fact of PackageInfo) and the relay settings file. `LLVMFuzzerTestOneInput` is the libFuzzer
// entry point (its first byte picks the target); the tests below drive it over seeds and
// deterministic mutations of them, a few thousand runs each, so the targets run in every test run.
// Every input must end in a result or a RelayError carrying one of the sentences the operation has,
// never a crash, another exception or another sentence; a record that reads must write back to a
// text that reads as the same record.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "base/base64.h"
#include "host/core/shared_state.h"
#include "host/relay/relay_keys.h"
#include "host/relay/relay_state.h"
#include "tests/host_relay/relay_test_support.h"
#include "tests/support/fuzz.h"

namespace kestro::host::relay {
namespace {

// Fixed keys, so an input found once opens the same way again.
const DeviceKeys& till_keys() {
  static const DeviceKeys keys = rebuild_device_keys(SecretBytes(std::string(64, '\x11')));
  return keys;
}
const DeviceKeys& phone_keys() {
  static const DeviceKeys keys = rebuild_device_keys(SecretBytes(std::string(64, '\x22')));
  return keys;
}

constexpr char FIELD = '\x1F';

const std::set<std::string>& open_sentences() {
  static const std::set<std::string> s = {
      PACKAGE_DAMAGED,   PACKAGE_NOT_OURS,  "The sender's key is not a key.", "The sender's key is the wrong length.",
      SENDER_NOT_USABLE, SIGNATURE_MISMATCH};
  return s;
}

int runs_with_a_message = 0;
std::set<std::string> sentences_seen;

// Fields separated by 0x1F: kind, shop, from, to, seq (digits), the sender's key text, the body.
void fuzz_open_package(std::string_view input) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    const std::size_t end = input.find(FIELD, at);
    if (end == std::string_view::npos) break;
    fields.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 6) return;
  const std::string body(input.substr(at));
  PackageInfo info{fields[0], fields[1], fields[2], fields[3], 0};
  try {
    info.seq = std::stoll(fields[4]);
  } catch (const std::exception&) {
    info.seq = static_cast<std::int64_t>(fields[4].size());
  }
  try {
    (void)open_package(phone_keys(), fields[5], info, body);
    ++runs_with_a_message;
  } catch (const RelayError& e) {
    if (open_sentences().count(e.what()) == 0) {
      ADD_FAILURE() << "open_package said: " << e.what();
    }
    sentences_seen.insert(e.what());
  }
}

int records_read = 0;

void fuzz_state_file(std::string_view text) {
  const auto stored = parse_stored(text);
  if (!stored) return;
  ++records_read;
  std::string written;
  try {
    written = stored_file_text(*stored);
  } catch (const RelayError& e) {
    ADD_FAILURE() << "a record that read could not be written: " << e.what();
    return;
  }
  const auto again = parse_stored(written);
  if (!again || !(*again == *stored)) ADD_FAILURE() << "a record read back differently: " << written;
}

}  // namespace
}  // namespace kestro::host::relay

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    kestro::host::relay::fuzz_open_package(input);
  } else {
    kestro::host::relay::fuzz_state_file(input);
  }
  return 0;
}

namespace kestro::host::relay {
namespace {

using kestro::testing::fuzzRuns;
using kestro::testing::fuzzSeed;

void run(char target, const std::string& input) {
  const std::string framed = target + input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(framed.data()), framed.size());
}

std::string mutate(std::string m, std::mt19937& random, const std::vector<std::string>& tokens) {
  const int edits = 1 + static_cast<int>(random() % 3);
  for (int e = 0; e < edits && !m.empty(); ++e) {
    const std::size_t at = random() % m.size();
    switch (random() % 5) {
      case 0:
        m.resize(at);
        break;
      case 1:
        m[at] = static_cast<char>(random() % 256);
        break;
      case 2:
        m.insert(at, tokens[random() % tokens.size()]);
        break;
      case 3:
        m.erase(at, 1 + random() % 8);
        break;
      default:
        m[at] = static_cast<char>(m[at] ^ (1 << (random() % 8)));
        break;
    }
  }
  return m;
}

TEST(RelayFuzz, OpenPackageSpeaksOnlyItsSentences) {
  const PackageInfo info{"estimate", "shop-1", "till-1", "phone-1", 7};
  const std::string till_sign = sign_pub_text(till_keys());
  const std::string body = seal_package(till_keys(), box_pub_text(phone_keys()), info, "Three bags of cement");
  const std::string empty = seal_package(till_keys(), box_pub_text(phone_keys()), info, "");
  const std::string bytes = *base::decodeBase64(body);
  const auto framed = [&](const PackageInfo& i, const std::string& sender, const std::string& b) {
    return i.kind + FIELD + i.shop + FIELD + i.from + FIELD + i.to + FIELD + std::to_string(i.seq) + FIELD + sender +
           FIELD + b;
  };
  const std::vector<std::string> tokens = {
      " ", "\n", "=", "==", "A", "/", "+", "|", "-", "0", "\xff", "\x1f", std::string(43, 'A') + "="};
  std::mt19937 random(fuzzSeed(20261217));
  int runs = 0;

  // The whole framed input mutated, and each piece alone: the body's text, its bytes (which reach
  // the opening), the sender's key (which, on an intact body, reaches the point check and the
  // signature) and each fact.
  for (const std::string& seed : {framed(info, till_sign, body), framed(info, till_sign, empty)}) {
    run('\0', seed);
    for (int i = 0; i < fuzzRuns(400); ++i, ++runs) run('\0', mutate(seed, random, tokens));
  }
  for (int i = 0; i < fuzzRuns(400); ++i, ++runs) run('\0', framed(info, till_sign, mutate(body, random, tokens)));
  for (int i = 0; i < fuzzRuns(400); ++i, ++runs) {
    run('\0', framed(info, till_sign, base::encodeBase64(mutate(bytes, random, tokens))));
  }
  for (int i = 0; i < fuzzRuns(400); ++i, ++runs) run('\0', framed(info, mutate(till_sign, random, tokens), body));
  for (int i = 0; i < fuzzRuns(300); ++i, ++runs) {
    // 32 random bytes as the sender's key: most are no point, some are and fail the signature.
    std::string key(32, '\0');
    for (char& c : key) c = static_cast<char>(random() % 256);
    run('\0', framed(info, base::encodeBase64(key), body));
  }
  for (int i = 0; i < fuzzRuns(500); ++i, ++runs) {
    PackageInfo changed = info;
    std::string* fields[] = {&changed.kind, &changed.shop, &changed.from, &changed.to};
    std::string& field = *fields[random() % 4];
    field = mutate(field, random, tokens);
    if (random() % 5 == 0) changed.seq = static_cast<std::int64_t>(random()) - 0x7FFFFFFF;
    run('\0', framed(changed, till_sign, body));
  }
  EXPECT_EQ(runs, 5 * fuzzRuns(400) + fuzzRuns(300) + fuzzRuns(500));
  // The targets went deep: messages opened, and every sentence was reached.
  EXPECT_GT(runs_with_a_message, 0);
  EXPECT_EQ(sentences_seen, open_sentences());
}

TEST(RelayFuzz, TheStateFileReaderHoldsItsShape) {
  Stored full;
  full.enabled = true;
  full.device_id = "d-1";
  full.shop_id = "s-1";
  full.label = "Front till \xC3\xA9";
  full.keys = "S0VZUw==";
  full.refresh = "UkVG";
  full.seq = -3;
  full.last_seq = {{"p-1", 12}, {"p-2", INT64_MAX}};
  full.profile_sent = {{"p-1", "2026-01-01"}};
  full.phone_keys = {{"p-1", {"Ym94", "c2lnbg=="}}};
  const std::vector<std::string> seeds = {stored_file_text(full), stored_file_text(Stored{}), "{}",
                                          "{\"x\": [[[[{\"y\": 1}]]]], \"seq\": 9223372036854775807, \"label\": "
                                          "\"\\u00e9\\n\"}",
                                          std::string(30, '[') + std::string(30, ']')};
  const std::vector<std::string> tokens = {"{",
                                           "}",
                                           "[",
                                           "]",
                                           "\"",
                                           ",",
                                           ":",
                                           "null",
                                           "true",
                                           "1.5",
                                           "-1",
                                           "9223372036854775808",
                                           "\"seq\": 2",
                                           "\"label\"",
                                           "\\u0000",
                                           "\\ud800",
                                           "\xff",
                                           "\"enabled\": false",
                                           "{\"box_pub\": \"a\", \"sign_pub\": \"b\"}"};
  std::mt19937 random(fuzzSeed(20261218));
  int runs = 0;
  for (const std::string& seed : seeds) {
    run('\1', seed);
    for (int i = 0; i < fuzzRuns(700); ++i, ++runs) run('\1', mutate(seed, random, tokens));
  }
  EXPECT_EQ(runs, 5 * fuzzRuns(700));
  EXPECT_GT(records_read, 100);

  // Through a real file as well: a result or the one sentence, and nothing loaded on failure.
  TempFolder temp;
  const DataFolder folder = [&] { return temp.path(); };
  for (int i = 0; i < 60; ++i) {
    const std::string text = mutate(seeds[i % 2], random, tokens);
    {
      std::ofstream out(temp.path() / STATE_FILE, std::ios::binary | std::ios::trunc);
      out << text;
    }
    RelayState state;
    try {
      load_relay_state(state, folder);
      EXPECT_TRUE(state.stored);
    } catch (const RelayError& e) {
      EXPECT_EQ(std::string(e.what()), STATE_DAMAGED);
      EXPECT_FALSE(state.stored);
    }
  }
}

}  // namespace
}  // namespace kestro::host::relay

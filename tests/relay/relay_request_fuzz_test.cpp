// A bounded fuzz of the relay's request reader: paths, query forms and JSON bodies, mutated from
// the forms the till and the phones send, with a fixed seed and a time budget. Nothing may crash,
// and every answer is either a call of a known route or a refusal with a sentence.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "relay/request.h"

namespace kestro::relay {
namespace {

// Picks a seed request, usually mutates its target and body, and hands both to parseRequest, which
// gives either a Refusal or a RelayCall. A refusal must have one of four statuses and a message; a
// call must hold what its route needs, such as plain column names, an id or an object of
// arguments. The loop runs against the clock, so how many requests are tried varies, though their
// sequence does not. A second test checks the nesting measure by itself.
TEST(RelayRequestFuzz, MutatedRequestsAreReadOrRefusedNeverMisread) {
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"POST", "/auth/v1/signup"},
      {"POST", "/auth/v1/token?grant_type=refresh_token"},
      {"POST", "/rest/v1/rpc/send_package"},
      {"POST", "/rest/v1/rpc/claim_link"},
      {"GET", "/rest/v1/links?select=phone_device,linked_at"},
      {"GET", "/rest/v1/devices?select=label,last_seen,box_pub&id=eq.6a1f"},
      {"GET", "/rest/v1/packages?select=id,from_device,kind,seq,body&order=created_at.asc"},
      {"GET", "/rest/v1/packages?select=body&id=eq.3b2c"},
      {"DELETE", "/rest/v1/packages?id=eq.3b2c"},
      {"GET", "/health"},
  };
  const std::vector<std::string> bodies = {
      "{}", R"({"p_shop":"s","p_to":"t","p_kind":"pulse","p_seq":4,"p_body":"eA=="})",
      R"({"refresh_token":"abc"})", R"({"a":[{"b":[1,2,{"c":"\"]"}]}]})", "", "null", "[[[[[[[[[[]]]]]]]]]]"};
  // Besides the characters that shape paths and JSON, it holds a control character and the byte
  // 0xff, which is never valid in UTF-8.
  const std::string alphabet = "/?&=.,%_-:eqidselctorbdyapkng0123456789AZaz\"{}[]\\ \x01\xff*()+";
  std::mt19937 rng(48);
  // Gives an index from 0 to n - 1. It must not be called with 0, as n - 1 would wrap round to the
  // largest value.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  auto mutate = [&](std::string s) {
    const std::size_t edits = 1 + pick(4);
    for (std::size_t e = 0; e < edits; ++e) {
      // The position may equal the length, which lets an insert land at the end. Erasing and
      // replacing check for this and then do nothing.
      const std::size_t at = s.empty() ? 0 : pick(s.size() + 1);
      switch (pick(4)) {
        case 0:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(std::min(at, s.size())), alphabet[pick(alphabet.size())]);
          break;
        case 1:
          if (at < s.size()) s.erase(at, 1 + pick(3));
          break;
        case 2:
          if (at < s.size()) s[at] = alphabet[pick(alphabet.size())];
          break;
        default:
          s += "&" + std::string(1, alphabet[pick(alphabet.size())]) + "=" + std::string(pick(3), 'x');
      }
    }
    return s;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t runs = 0;
  std::size_t calls = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 200; ++i, ++runs) {
      const auto& [method, target] = seeds[pick(seeds.size())];
      // About one target in four and one body in three stay whole, so that some requests get past
      // the first checks and are read as calls.
      const std::string t = pick(4) == 0 ? target : mutate(target);
      const std::string b = pick(3) == 0 ? bodies[pick(bodies.size())] : mutate(bodies[pick(bodies.size())]);
      const Parsed parsed = parseRequest(method, t, b);
      if (const auto* r = std::get_if<Refusal>(&parsed)) {
        ASSERT_TRUE(r->status == 400 || r->status == 404 || r->status == 405 || r->status == 414) << t;
        ASSERT_FALSE(r->message.empty());
        continue;
      }
      ++calls;
      const RelayCall& c = std::get<RelayCall>(parsed);
      if (c.route == Route::ReadLinks || c.route == Route::ReadDevices || c.route == Route::ReadPackages) {
        ASSERT_FALSE(c.columns.empty()) << t;
        for (const auto& column : c.columns) {
          ASSERT_EQ(column.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << t;
        }
      }
      // These routes act on a single row, so a call without an id must have been refused earlier.
      if (c.route == Route::ReadDevices || c.route == Route::DeletePackage) {
        ASSERT_TRUE(c.id.has_value()) << t;
      }
      if (c.route == Route::Rpc || c.route == Route::Signup || c.route == Route::Refresh) {
        ASSERT_TRUE(c.args.is_object());
      }
    }
  }
  EXPECT_GT(runs, 1000u);
  // If everything were refused, the checks on calls would never run and the test would pass
  // without testing them.
  EXPECT_GT(calls, 0u);
}

TEST(RelayRequestFuzz, NestingIsMeasuredWithoutParsing) {
  EXPECT_TRUE(jsonDepthWithin("{\"a\":[1,{\"b\":2}]}", 3));
  // The object, the array, the inner object and the inner array make 4 levels, one over the limit.
  // The case above stops at 3.
  EXPECT_FALSE(jsonDepthWithin("{\"a\":[1,{\"b\":[]}]}", 3));
  // Brackets inside a string do not count, and the escaped quote does not end the string, so the
  // depth stays at 1.
  EXPECT_TRUE(jsonDepthWithin("{\"a\":\"[[[[[[[[[[\\\"[[[[\"}", 1));
  EXPECT_FALSE(jsonDepthWithin(std::string(10000, '['), 8));
}

}  // namespace
}  // namespace kestro::relay

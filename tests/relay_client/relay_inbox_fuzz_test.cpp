// Bounded fuzzing of what the inbox takes from the relay: its list of waiting packages and the
// answer to one package's read. Whatever the relay answers, the inbox never fails on it, lists
// only rows whose ids could be ids, and keeps each sender's numbers rising.
#include <gtest/gtest.h>

#include <random>

#include "host/relay/relay_commands.h"

namespace kestro::host::relay {
namespace {

using nlohmann::json;

// A random edit of a text: bytes changed, dropped, doubled or cut.
std::string mutated(std::string text, std::mt19937& rng) {
  // One to four edits a text, each made on the result of the one before. The loop also stops once
  // the text is empty, since a remainder by a size of 0 is undefined.
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 5) {
      case 0: text[at] = static_cast<char>(rng() % 256); break;
      case 1: text.erase(at, 1 + rng() % 4); break;
      // Copies 1 to 12 bytes and puts them just before the original, so names, quotes or whole
      // members can appear twice.
      case 2: text.insert(at, text.substr(at, 1 + rng() % 12)); break;
      case 3: text.resize(at); break;
      // The literal has 15 characters, so index 15 is its terminating null and a NUL byte can be
      // inserted as well.
      default: text.insert(at, std::string(1, "[]{}\",:0-9.e|/%"[rng() % 16])); break;
    }
  }
  return text;
}

json random_row(std::mt19937& rng) {
  // Usable ids stand beside an empty one, a path, a separator, 65 characters, wrong types and a
  // non-ASCII letter. The remainders below must match the lengths of these three arrays: 10, 10
  // and 5.
  static const json ids[] = {"p1", "p2", "a-b", "", "../x", "p1|p2", std::string(65, 'a'), 7, nullptr, "Ω"};
  // The last two are the largest signed 64-bit number and the largest unsigned one, which does not
  // fit a std::int64_t.
  static const json seqs[] = {1, 2, 3, 0, -1, 2.5, "3", nullptr, 9223372036854775807LL, 18446744073709551615ULL};
  static const json kinds[] = {"estimate", "site_note", "a|b", "", 3};
  json row = json::object();
  // Each member is left out about one time in eight, so rows with missing members reach the
  // planner too.
  if (rng() % 8) row["id"] = ids[rng() % 10];
  if (rng() % 8) row["from_device"] = ids[rng() % 10];
  if (rng() % 8) row["kind"] = kinds[rng() % 5];
  if (rng() % 8) row["seq"] = seqs[rng() % 10];
  return row;
}

// An ASSERT here returns from this helper alone; the calling loop goes on with its next round.
void check_plan(const InboxPlan& plan, const std::map<std::string, std::int64_t>& last_seq) {
  std::map<std::string, std::int64_t> last_listed;
  for (const auto& row : plan.rows) {
    ASSERT_TRUE(is_relay_id(row.id));
    ASSERT_TRUE(is_relay_id(row.from));
    ASSERT_TRUE(is_relay_kind(row.kind));
    const auto acked = last_seq.find(row.from);
    // A sender with nothing acknowledged is held against 0, so its first number must be at least
    // 1. With 1 acknowledged for p1, a listed 1 fails and a 2 passes.
    ASSERT_GT(row.seq, acked == last_seq.end() ? 0 : acked->second);
    const auto before = last_listed.find(row.from);
    if (before != last_listed.end()) {
      // Equal numbers may follow each other, since two rows can claim the same one; only a step
      // back fails.
      ASSERT_GE(row.seq, before->second);
    }
    last_listed[row.from] = row.seq;
  }
  for (const auto& id : plan.stale) ASSERT_TRUE(is_relay_id(id));
}

TEST(RelayInboxFuzz, AnyListTheRelayAnswersIsPlannedSafely) {
  std::mt19937 rng(20261217);
  const std::map<std::string, std::int64_t> last_seq = {{"p1", 1}, {"a-b", 2}};
  // Unedited, p1's 3 stands before its 2 and has to be listed after it, while a-b's 2 is no higher
  // than the number acknowledged for it.
  const std::string seed =
      R"([{"id":"k1","from_device":"p1","kind":"estimate","seq":3},{"id":"k2","from_device":"p1","kind":"estimate","seq":2},)"
      R"({"id":"k3","from_device":"p2","kind":"site_note","seq":1},{"id":"k4","from_device":"a-b","kind":"receipt","seq":2}])";
  for (int i = 0; i < 4000; ++i) {
    const json list = relay_answer_json(mutated(seed, rng));
    ASSERT_NO_THROW(check_plan(plan_inbox(list, last_seq), last_seq));
    json built = json::array();
    // Up to 11 rows built as JSON values, so wrong types reach the planner without the text having
    // to survive parsing.
    for (unsigned n = rng() % 12; n > 0; --n) built.push_back(random_row(rng));
    check_plan(plan_inbox(built, last_seq), last_seq);
    const json answer = relay_answer_json(mutated(R"([{"body":"c2VhbGVk"}])", rng));
    const auto body = package_body_of(answer);
    if (body) {
      // The body starts at 8 characters and four edits add at most 48, so even a grown one stays
      // within 56.
      ASSERT_LE(body->size(), 64u);
    }
  }
  // Nesting beyond any answer of the relay is refused before it is parsed.
  EXPECT_TRUE(relay_answer_json(std::string(MAX_ANSWER_DEPTH + 1, '[') + std::string(MAX_ANSWER_DEPTH + 1, ']')).is_null());
  EXPECT_TRUE(relay_answer_json(std::string(MAX_ANSWER_DEPTH, '[') + std::string(MAX_ANSWER_DEPTH, ']')).is_array());
  // Brackets inside a string are not nesting and must not count towards the depth.
  EXPECT_TRUE(relay_answer_json(R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])").is_array());
}

TEST(RelayInboxFuzz, ABodyTheRelayChangedNeverOpensAndFailsWithASentence) {
  std::mt19937 rng(52);
  const DeviceKeys till = generate_device_keys();
  const DeviceKeys phone = generate_device_keys();
  const PackageInfo info{"estimate", "shop-1", "p1", "till-1", 4};
  const std::string body = seal_package(phone, box_pub_text(till), info, R"({"total":1250})");
  const std::string answer = json::array({{{"body", body}}}).dump();
  for (int i = 0; i < 1500; ++i) {
    const std::string changed = mutated(answer, rng);
    const auto found = package_body_of(relay_answer_json(changed));
    if (!found) continue;
    try {
      // The kind, shop, ids and number come from the test's own info, not from the answer, so the
      // edits can reach only the body.
      const std::string opened = open_package(till, sign_pub_text(phone), info, *found);
      // An edit may fall outside the body or put back the same byte. Opening is therefore allowed,
      // but only for the body exactly as sealed.
      ASSERT_EQ(*found, body) << "a changed body opened";
      ASSERT_EQ(opened, R"({"total":1250})");
    } catch (const RelayError& e) {
      ASSERT_FALSE(std::string(e.what()).empty());
    }
  }
}

}  // namespace
}  // namespace kestro::host::relay

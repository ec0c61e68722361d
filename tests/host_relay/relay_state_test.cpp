// The relay's settings file on a real folder: what loads, what is damaged, the written form byte
// for byte, saves that fail, and the wrapped keys read back through a real secret store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "host/core/shared_state.h"
#include "host/platform/secrets/secret_store.h"
#include "host/relay/relay_state.h"
#include "tests/host_relay/relay_test_support.h"

namespace kestro::host::relay {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Gives the permission bits with setuid, setgid and sticky, without the file type: a regular file
// whose st_mode is 0100600 gives 0600. The struct starts zeroed, so a path that cannot be examined
// gives 0, which matches none of the modes the tests expect.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Runs `work` as an ordinary user, for whom file modes count: in a child process that has given up
// root (the folder is handed to that user first), or here when this is no root.
std::string as_plain_user(const fs::path& folder, const std::function<std::string()>& work) {
  // Modes already bind a user who is not root, so no child process is needed.
  if (::geteuid() != 0) return work();
  // lchown changes a link itself and not what it points to. The iterator visits what is inside the
  // folder but not the folder, which is why that gets its own chown below.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    (void)!::lchown(entry.path().c_str(), 65534, 65534);
  }
  (void)!::chown(folder.c_str(), 65534, 65534);
  // The child works on a copy of this process's memory, so its answer can come back only as bytes
  // through this pipe. Anything else `work` changes in memory is lost when the child ends.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "(no pipe)";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string answer;
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      answer = "(could not give up root)";
    } else {
      // An exception must not leave this block, or the child would unwind into the test runner and
      // carry on as a second copy of it. It becomes part of the answer instead.
      try {
        answer = work();
      } catch (const std::exception& e) {
        answer = std::string("(threw) ") + e.what();
      }
    }
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    // _exit runs no destructors and no exit handlers, so the child neither cleans up objects that
    // belong to the parent nor flushes its copy of the parent's output buffers.
    _exit(0);
  }
  ::close(pipe_fds[1]);
  // Reading goes on until end of file, which comes only when every write end is closed; that is
  // why the parent closed its own first. Reading also comes before waitpid, because a child with
  // an answer larger than the pipe holds would block in write while the parent waited for it to
  // exit.
  std::string answer;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

// A settings folder of its own for each test. `folder` is built from `temp`, so `temp` must stay
// declared before it. `data_folder` captures `this`, so a copied or moved StateFolder would still
// ask the first object for its path; the tests use each one where it was made. Nothing here
// creates `folder`: `put`, a load or a save does, or the test itself.
struct StateFolder {
  TempFolder temp;
  fs::path folder = temp.path() / "com.kestrolabs.pos";
  DataFolder data_folder = [this] { return folder; };
  fs::path file() const { return folder / STATE_FILE; }
  fs::path temp_file() const { return folder / STATE_TEMP_FILE; }

  // Writes straight to the final name, past the save's temporary file and its checks, so that a
  // test can place text a save would refuse.
  void put(std::string_view text) {
    fs::create_directories(folder);
    write_all(file(), text);
  }
  // Loads into a fresh state: the record, or the failure's sentence.
  std::string load_error() {
    RelayState state;
    return error_of([&] { load_relay_state(state, data_folder); });
  }
  // Each call starts from an empty RelayState, because a state that holds a record is not read
  // from the file again. A damaged file throws out of here and fails the test.
  Stored load() {
    RelayState state;
    load_relay_state(state, data_folder);
    return *state.stored;
  }
};

// The exact text a save of `all_ten()` must give: two-space indents, no newline after the last
// brace, and the accented letter as its two UTF-8 bytes rather than an escape. A change to either
// one needs the same change to the other.
const char* const ALL_TEN =
    "{\n"
    "  \"enabled\": true,\n"
    "  \"device_id\": \"d-1\",\n"
    "  \"shop_id\": \"s-\\\"1\\\"\",\n"
    "  \"label\": \"Front till \xC3\xA9\",\n"
    "  \"keys\": \"S0VZUw==\",\n"
    "  \"refresh\": null,\n"
    "  \"seq\": -3,\n"
    "  \"last_seq\": {\n"
    "    \"p-1\": 12,\n"
    "    \"p-2\": 9223372036854775807\n"
    "  },\n"
    "  \"profile_sent\": {\n"
    "    \"p-1\": \"2026-01-01T00:00:00Z\"\n"
    "  },\n"
    "  \"phone_keys\": {\n"
    "    \"p-1\": {\n"
    "      \"box_pub\": \"Ym94\",\n"
    "      \"sign_pub\": \"c2lnbg==\"\n"
    "    }\n"
    "  }\n"
    "}";

// `refresh` is left unset on purpose, so that the written form shows an absent text as null beside
// others that are present.
Stored all_ten() {
  Stored s;
  s.enabled = true;
  s.device_id = "d-1";
  s.shop_id = "s-\"1\"";
  s.label = "Front till \xC3\xA9";
  s.keys = "S0VZUw==";
  s.seq = -3;
  s.last_seq = {{"p-1", 12}, {"p-2", INT64_MAX}};
  s.profile_sent = {{"p-1", "2026-01-01T00:00:00Z"}};
  s.phone_keys = {{"p-1", {"Ym94", "c2lnbg=="}}};
  return s;
}

TEST(RelayStateFile, WrittenFormByteForByte) {
  EXPECT_EQ(stored_file_text(all_ten()), ALL_TEN);
  // The defaults show the three ways of being empty: an absent optional is null, the label is an
  // empty text and never null, and an empty map is {} on one line.
  EXPECT_EQ(stored_file_text(Stored{}),
            "{\n  \"enabled\": false,\n  \"device_id\": null,\n  \"shop_id\": "
            "null,\n  \"label\": \"\",\n"
            "  \"keys\": null,\n  \"refresh\": null,\n  \"seq\": 0,\n  "
            "\"last_seq\": {},\n  \"profile_sent\": {},\n"
            "  \"phone_keys\": {}\n}");

  // The folder does not exist yet, so the save has to make it, and the mode checked below is the
  // one the save gave it.
  StateFolder f;
  save_relay_state(f.data_folder, all_ten());
  EXPECT_EQ(read_all(f.file()), ALL_TEN);
  EXPECT_EQ(f.load(), all_ten());
  // Owner-only: the folder made for it, and the file.
  EXPECT_EQ(mode_of(f.folder), 0700u);
  EXPECT_EQ(mode_of(f.file()), 0600u);
  // The rename moved the temporary file to the final name, so nothing is left under the old one.
  EXPECT_FALSE(fs::exists(f.temp_file()));
}

TEST(RelayStateFile, WhatLoads) {
  // The reader does not check members against each other: a shop without a device still loads.
  Stored linked_without_device;
  linked_without_device.shop_id = "s-9";
  // INT64_MIN has no positive counterpart in 64 bits, so a reader that took the digits first and
  // the sign afterwards would overflow on 9223372036854775808. The text for "b" is -0, which must
  // count as the whole number 0.
  Stored extremes;
  extremes.seq = INT64_MIN;
  extremes.last_seq = {{"a", INT64_MIN}, {"b", 0}};
  struct Case {
    const char* what;
    std::string text;
    Stored expected;
  };
  // Members the reader does not know are skipped at both levels, "colour" in the record and "seen"
  // inside a phone's entry, whatever they hold. Missing members take their defaults, so {} equals
  // Stored{}.
  const std::vector<Case> cases = {
      {"only {}", "{}", Stored{}},
      {"blanks around", " \r\n\t{ }\n ", Stored{}},
      // As an editor may save it.
      {"a byte-order mark", "\xEF\xBB\xBF{\"label\": \"A\"}",
       [] {
         Stored s;
         s.label = "A";
         return s;
       }()},
      {"the written form", ALL_TEN, all_ten()},
      {"a key of a newer version", "{\"colour\": {\"x\": [1, 2, {\"y\": null}]}, \"label\": \"A\"}",
       [] {
         Stored s;
         s.label = "A";
         return s;
       }()},
      {"shop without device", "{\"shop_id\": \"s-9\", \"device_id\": null}", linked_without_device},
      {"the extremes of seq",
       "{\"last_seq\": {\"a\": -9223372036854775808, \"b\": -0}, \"seq\": "
       "-9223372036854775808}",
       extremes},
      {"keys in another order, escapes",
       "{\"phone_keys\":{\"p-1\":{\"sign_pub\":\"c2lnbg==\",\"box_pub\":"
       "\"Ym94\",\"seen\":1}},\"seq\":-3,\"refresh\":null,"
       "\"keys\":\"S0VZUw==\",\"label\":\"Front till "
       "\\u00e9\",\"shop_id\":\"s-\\\"1\\\"\",\"device_id\":\"d-1\","
       "\"enabled\":true,\"last_seq\":{\"p-2\":9223372036854775807,\"p-1\":12},"
       "\"profile_sent\":{\"p-1\":\"2026-01-01T00:00:00Z\"}}",
       all_ten()},
  };
  // A new folder and state for each case, so no case sees the file or the record of the one
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateFolder f;
    f.put(c.text);
    EXPECT_EQ(f.load(), c.expected);
  }

  // A member of a newer version is dropped at the next save; -3 is written back as -3.
  StateFolder f;
  f.put("{\"seq\": -3, \"colour\": \"blue\"}");
  RelayState state;
  load_relay_state(state, f.data_folder);
  save_relay_state(f.data_folder, *state.stored);
  // The second search includes the line breaks and the comma, so it matches only a whole line
  // holding -3.
  EXPECT_EQ(read_all(f.file()).find("colour"), std::string::npos);
  EXPECT_NE(read_all(f.file()).find("\n  \"seq\": -3,\n"), std::string::npos);
}

TEST(RelayStateFile, WhatIsDamaged) {
  // Values are strict in type and form. 1.0 and 1e3 are refused although they are whole,
  // 9223372036854775808 is one above INT64_MAX, and a repeated key is refused even when both
  // values agree. The cut at 100 bytes falls inside the name "keys". The last text is
  // MAX_STATE_FILE letters plus 9 bytes of JSON around them, so it is over the limit by those 9.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"plain text", "relay on"},
      {"only blanks", "  \n"},
      {"an array", "[]"},
      {"null", "null"},
      {"cut short", std::string(ALL_TEN).substr(0, 100)},
      {"text after the object", "{} {}"},
      {"a comment", "{/* x */}"},
      {"a key given twice", "{\"label\": \"A\", \"label\": \"A\"}"},
      {"enabled given twice, once unknown", "{\"enabled\": true, \"x\": 1, \"enabled\": false}"},
      {"a phone given twice", "{\"last_seq\": {\"p\": 1, \"p\": 2}}"},
      {"a null label", "{\"label\": null}"},
      {"a number label", "{\"label\": 5}"},
      {"a fractional seq", "{\"seq\": 1.5}"},
      {"a seq written with a fraction", "{\"seq\": 1.0}"},
      {"a seq with an exponent", "{\"seq\": 1e3}"},
      {"a seq beyond the range", "{\"seq\": 9223372036854775808}"},
      {"a seq below the range", "{\"seq\": -9223372036854775809}"},
      {"a seq as text", "{\"seq\": \"3\"}"},
      {"a null seq", "{\"seq\": null}"},
      {"enabled as text", "{\"enabled\": \"true\"}"},
      {"enabled null", "{\"enabled\": null}"},
      {"a device id as a number", "{\"device_id\": 17}"},
      {"a shop id as an object", "{\"shop_id\": {}}"},
      {"keys as a list", "{\"keys\": [\"S0VZ\"]}"},
      {"refresh false", "{\"refresh\": false}"},
      {"last_seq null", "{\"last_seq\": null}"},
      {"a fractional last_seq", "{\"last_seq\": {\"p\": 2.5}}"},
      {"last_seq beyond the range", "{\"last_seq\": {\"p\": 18446744073709551615}}"},
      {"a stamp as a number", "{\"profile_sent\": {\"p\": 3}}"},
      {"profile_sent a list", "{\"profile_sent\": []}"},
      {"a phone without its signing key", "{\"phone_keys\": {\"p\": {\"box_pub\": \"Ym94\"}}}"},
      {"a phone's key null", "{\"phone_keys\": {\"p\": {\"box_pub\": null, \"sign_pub\": \"x\"}}}"},
      {"a phone's keys as text", "{\"phone_keys\": {\"p\": \"Ym94\"}}"},
      {"a lone surrogate escaped", "{\"label\": \"\\ud800\"}"},
      {"not UTF-8 inside a text", "{\"label\": \"caf\xE9\"}"},
      {"not UTF-8 outside the object", "{}\xFF"},
      {"nested beyond any record", "{\"x\": " + std::string(40, '[') + std::string(40, ']') + "}"},
      {"larger than any record", "{\"x\": \"" + std::string(MAX_STATE_FILE, 'a') + "\"}"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    StateFolder f;
    f.put(text);
    RelayState state;
    EXPECT_EQ(error_of([&] { load_relay_state(state, f.data_folder); }), STATE_DAMAGED);
    // A failed load leaves no record at all, so nothing half read can later be saved over the
    // user's file.
    EXPECT_FALSE(state.stored);
    EXPECT_EQ(read_all(f.file()), text);  // left as it was
  }
}

TEST(RelayStateFile, NoFileIsDefaultsAndNothingIsWritten) {
  StateFolder f;
  RelayState state;
  // A missing file gives the defaults, whereas an existing file of zero bytes is damaged.
  load_relay_state(state, f.data_folder);
  ASSERT_TRUE(state.stored);
  EXPECT_EQ(*state.stored, Stored{});
  EXPECT_EQ(relay_status_snapshot(*state.stored).text(),
            "{\"enabled\":false,\"linked\":false,\"deviceId\":null,\"shopId\":"
            "null,\"label\":\"\"}");
  EXPECT_FALSE(fs::exists(f.file()));
  EXPECT_FALSE(fs::exists(f.temp_file()));

  // Loaded once: the file is not read again in the run, even once it appears.
  f.put("{\"label\": \"Later\"}");
  load_relay_state(state, f.data_folder);
  EXPECT_EQ(state.stored->label, "");
}

TEST(RelayStateFile, ADamagedFileIsReadAgainOnceRepaired) {
  StateFolder f;
  f.put("relay on");
  // One state serves the whole test: a failure is not remembered, so each load goes back to the
  // file until one succeeds.
  RelayState state;
  EXPECT_EQ(error_of([&] { load_relay_state(state, f.data_folder); }), STATE_DAMAGED);
  EXPECT_EQ(error_of([&] { load_relay_state(state, f.data_folder); }), STATE_DAMAGED);
  EXPECT_FALSE(state.stored);
  f.put("{\"label\": \"Mended\", \"enabled\": true}");
  load_relay_state(state, f.data_folder);
  EXPECT_EQ(state.stored->label, "Mended");
  EXPECT_TRUE(state.stored->enabled);
}

TEST(RelayStateFile, AFileThatCannotBeReadIsDamagedNotMissing) {
  {
    StateFolder f;
    // The path exists but cannot be read as a file, which must not be taken for the missing file
    // that gives defaults.
    fs::create_directories(f.file());  // a folder in the file's place
    EXPECT_EQ(f.load_error(), STATE_DAMAGED);
  }
  {
    StateFolder f;
    fs::create_directories(f.folder);
    ASSERT_EQ(::mkfifo(f.file().c_str(), 0600),
              0);  // never opened for writing: reading must not wait
    EXPECT_EQ(f.load_error(), STATE_DAMAGED);
  }
  {
    StateFolder f;
    f.put(ALL_TEN);
    // Root would read the file in spite of its mode, hence the plain user. The whole temporary
    // folder is handed over, so that user owns the folders on the way too and only the file's own
    // mode stands in the way.
    fs::permissions(f.file(), fs::perms::none);
    EXPECT_EQ(as_plain_user(f.temp.path(), [&] { return f.load_error(); }), STATE_DAMAGED);
  }
}

// "linked" follows the shop id alone: here there is no device id and it is still true. The
// snapshot carries five members; the wrapped keys, the refresh text and the counters stay out of
// it.
TEST(RelayStateFile, StatusSnapshot) {
  Stored s;
  s.shop_id = "s-9";
  s.label = "Till \"2\"";
  EXPECT_EQ(relay_status_snapshot(s).text(),
            "{\"enabled\":false,\"linked\":true,\"deviceId\":null,\"shopId\":"
            "\"s-9\",\"label\":\"Till \\\"2\\\"\"}");
  EXPECT_EQ(relay_status_snapshot(all_ten()).text(),
            "{\"enabled\":true,\"linked\":true,\"deviceId\":\"d-1\",\"shopId\":"
            "\"s-\\\"1\\\"\",\"label\":\"Front till "
            "\xC3\xA9\"}");
}

TEST(RelayStateFile, SavesThatFail) {
  // A read-only temporary file: the save fails with the system's words, the file stays as it was,
  // and the change held in memory is still what the status shows.
  StateFolder f;
  save_relay_state(f.data_folder, Stored{});
  write_all(f.temp_file(), "left over");
  fs::permissions(f.temp_file(), fs::perms::owner_read);
  // The load, the change and the save all happen inside the callback, because under root it runs
  // in the child and the parent never sees that state. Both results therefore travel in one text,
  // joined by "|".
  const std::string answer = as_plain_user(f.temp.path(), [&] {
    RelayState state;
    load_relay_state(state, f.data_folder);
    state.stored->enabled = true;
    const std::string failure = error_of([&] { save_relay_state(f.data_folder, *state.stored); });
    return failure + "|" + relay_status_snapshot(*state.stored).text();
  });
  EXPECT_EQ(answer,
            "The relay settings could not be saved: Permission denied|"
            "{\"enabled\":true,\"linked\":false,\"deviceId\":null,"
            "\"shopId\":null,\"label\":\"\"}");
  // The save stopped before its rename, so the file still holds the defaults from the first save.
  EXPECT_EQ(f.load(), Stored{});

  // Once the temporary file can be written again, the next save writes the change.
  fs::permissions(f.temp_file(), fs::perms::owner_read | fs::perms::owner_write);
  Stored on;
  on.enabled = true;
  save_relay_state(f.data_folder, on);
  EXPECT_EQ(f.load(), on);
  EXPECT_EQ(mode_of(f.file()), 0600u);

  // A link in the temporary file's place is not followed.
  const fs::path elsewhere = f.temp.path() / "elsewhere";
  write_all(elsewhere, "keep");
  // create_symlink fails if the name is taken, while removing a name that is not there is no
  // error.
  fs::remove(f.temp_file());
  fs::create_symlink(elsewhere, f.temp_file());
  // rfind with position 0 can match only at the start, so a result of 0 means the sentence begins
  // with these words. The system's own words after them are left open.
  EXPECT_EQ(
      error_of([&] { save_relay_state(f.data_folder, Stored{}); }).rfind("The relay settings could not be saved: ", 0),
      0u);
  EXPECT_EQ(read_all(elsewhere), "keep");
  EXPECT_EQ(f.load(), on);

  // Text that is not UTF-8 is refused before anything is written.
  Stored bad;
  // In UTF-8 the byte E9 opens a three-byte character, so at the end of a text it stands
  // incomplete.
  bad.label = "caf\xE9";
  // Removes the link, not the file it points to. Were it still there, the save could fail because
  // of it and the check on the text would prove nothing.
  fs::remove(f.temp_file());
  EXPECT_EQ(error_of([&] { save_relay_state(f.data_folder, bad); }),
            "The relay settings could not be saved: a text in them is not "
            "valid UTF-8.");
  EXPECT_EQ(f.load(), on);
}

TEST(RelayStateFile, TheDataFolder) {
  TempFolder temp;
  // The folder is asked for through a function that may throw; its message must end up after the
  // relay's own words.
  const DataFolder unknown = []() -> fs::path { throw std::runtime_error("HOME is not set"); };
  EXPECT_EQ(error_of([&] { relay_state_path(unknown); }), "The till could not find its own folder: HOME is not set");
  EXPECT_EQ(error_of([&] { save_relay_state(unknown, Stored{}); }),
            "The till could not find its own folder: HOME is not set");
  write_all(temp.path() / "plain-file", "x");
  // A plain file in the middle of the path stops the folder from being created even for root, so
  // this case needs no change of user.
  const DataFolder blocked = [&] { return temp.path() / "plain-file" / "com.kestrolabs.pos"; };
  EXPECT_EQ(error_of([&] { relay_state_path(blocked); }).rfind("The till could not use its own folder: ", 0), 0u);
  RelayState state;
  EXPECT_EQ(error_of([&] { load_relay_state(state, blocked); }).rfind("The till could not use its own folder: ", 0),
            0u);
  EXPECT_FALSE(state.stored);
  const DataFolder deep = [&] { return temp.path() / "a" / "b" / "com.kestrolabs.pos"; };
  // Asking for the path also creates the folders: "a" and "b" do not exist before this call.
  EXPECT_EQ(relay_state_path(deep), temp.path() / "a" / "b" / "com.kestrolabs.pos" / "relay-state.json");
  EXPECT_TRUE(fs::is_directory(temp.path() / "a" / "b" / "com.kestrolabs.pos"));
}

TEST(RelayStateFile, WrappedKeysAndSecrets) {
  StateFolder f;
  fs::create_directories(f.folder);
  SecretStore secrets(f.folder);
  const DeviceKeys keys = generate_device_keys();
  const SecretBytes secret_form = device_keys_secret_bytes(keys);
  Stored s;
  // Wrapped secrets are arbitrary bytes, while the record takes only valid UTF-8, so they are
  // stored as Base64.
  s.keys = base::encodeBase64(secrets.dpapi_protect(secret_form.view()));
  s.refresh = base::encodeBase64(secrets.dpapi_protect("refresh-token-1"));
  save_relay_state(f.data_folder, s);
  // Nothing of the secrets in the clear.
  const std::string file = read_all(f.file());
  EXPECT_EQ(file.find("refresh-token-1"), std::string::npos);
  // Key bytes stored without wrapping would stand in the file as Base64, so that is the form that
  // must be absent.
  EXPECT_EQ(file.find(base::encodeBase64(secret_form.view())), std::string::npos);

  const Stored loaded = f.load();
  // The file holds only the secret form, so matching public texts show that the whole pair was
  // rebuilt from it after wrapping, Base64 and JSON.
  const DeviceKeys back = load_device_keys(secrets, loaded);
  EXPECT_EQ(sign_pub_text(back), sign_pub_text(keys));
  EXPECT_EQ(box_pub_text(back), box_pub_text(keys));
  EXPECT_EQ(unwrap_stored_secret(secrets, *loaded.refresh).view(), "refresh-token-1");

  const std::string wrapped = *s.keys;
  // Sets nothing but the keys, so each outcome below depends on that text alone.
  const auto with_keys = [](std::optional<std::string> k) {
    Stored out;
    out.keys = std::move(k);
    return out;
  };
  struct Case {
    const char* what;
    Stored stored;
    std::string expected;
  };
  // The sentence tells which step failed: no keys at all, a text that is not strict Base64, or a
  // text that unwraps to the wrong number of bytes. Dropping the last character leaves a length
  // one short of a multiple of four, so it is malformed whether or not that character was padding.
  const std::vector<Case> cases = {
      {"no keys", Stored{}, NOT_LINKED_YET},
      {"a stray character", with_keys("*" + wrapped.substr(1)), STATE_DAMAGED},
      {"a trailing newline", with_keys(wrapped + "\n"), STATE_DAMAGED},
      {"a leading space", with_keys(" " + wrapped), STATE_DAMAGED},
      {"padding missing", with_keys(wrapped.substr(0, wrapped.size() - 1)), STATE_DAMAGED},
      {"32 bytes wrapped", with_keys(base::encodeBase64(secrets.dpapi_protect(std::string(32, 'k')))), KEYS_DAMAGED},
      {"65 bytes wrapped", with_keys(base::encodeBase64(secrets.dpapi_protect(std::string(65, 'k')))), KEYS_DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of([&] { load_device_keys(secrets, c.stored); }), c.expected);
  }

  // The same file under another account's key: it loads, but each unwrap gives the store's own
  // sentence, unchanged.
  TempFolder other_home;
  SecretStore other(other_home.path());
  std::string other_text;
  // The store is asked directly first, so the test compares with its real sentence and need not
  // repeat the wording here.
  try {
    other.dpapi_unprotect(*base::decodeBase64(wrapped));
  } catch (const std::exception& e) {
    other_text = e.what();
  }
  // An empty text would mean the other store had opened the keys, and the comparisons below would
  // have nothing to compare with.
  ASSERT_FALSE(other_text.empty());
  EXPECT_EQ(error_of([&] { load_device_keys(other, loaded); }), other_text);
  EXPECT_EQ(error_of([&] { unwrap_stored_secret(other, *loaded.refresh); }), other_text);
  // No sentence carries a secret.
  EXPECT_EQ(other_text.find(wrapped), std::string::npos);
}

TEST(RelayStateFile, PhoneKeysAreWrittenLastAndReadBack) {
  StateFolder f;
  Stored s;
  // The phones are given out of order and must be written sorted by id. "QR==" and "Qk==" have
  // bits set that decoding drops, so a reader that decoded and encoded them again would give
  // "QQ==" and "Qg=="; the texts must come back as they were.
  s.phone_keys = {{"phone-b", {"Qg==", "Qk=="}}, {"phone-a", {"QQ==", "QR=="}}};
  s.last_seq = {{"phone-a", 4}};
  save_relay_state(f.data_folder, s);
  const std::string text = read_all(f.file());
  EXPECT_LT(text.find("\"profile_sent\""), text.find("\"phone_keys\""));
  // The comparison runs to the end of the file, so it also proves that "phone_keys" is the last
  // member and that no newline follows.
  EXPECT_EQ(text.substr(text.find("  \"phone_keys\"")),
            "  \"phone_keys\": {\n    \"phone-a\": {\n      \"box_pub\": "
            "\"QQ==\",\n      \"sign_pub\": \"QR==\"\n    },\n"
            "    \"phone-b\": {\n      \"box_pub\": \"Qg==\",\n      "
            "\"sign_pub\": \"Qk==\"\n    }\n  }\n}");
  EXPECT_EQ(f.load(), s);
  // Unlinking a phone removes its entry.
  s.phone_keys.erase("phone-b");
  // A save writes the whole record in place of the old one and merges nothing, so an entry erased
  // in memory is gone from the file too.
  save_relay_state(f.data_folder, s);
  EXPECT_EQ(f.load().phone_keys.count("phone-b"), 0u);
}

// The lock lets waiters in in the order they asked.
TEST(RelayStateLock, WaitersGoInTurn) {
  RelayState state;
  std::vector<int> order;
  std::vector<std::thread> threads;
  // The test holds the lock itself first, so that every thread has to queue and none gets in
  // early.
  state.lock.lock();
  // The holder does not count as waiting: after thread 0 starts, the loop spins until `waiting()`
  // is 1, after thread 5 until it is 6. This fixes the order of asking, which starting the threads
  // alone would not.
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard guard(state.lock);
      order.push_back(i);
    });
    // Each waits before the next is started.
    while (state.lock.waiting() < static_cast<std::uint64_t>(i + 1)) std::this_thread::yield();
  }
  state.lock.unlock();
  // `order` is written only under the lock and read only after every thread has been joined, so it
  // needs no other protection.
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace kestro::host::relay

// Doubles for the device-identity tests: a data protection that wraps reversibly (and can be
// told to fail), a gateway transport that answers from a script, and a migrated database with
// one business, branch and till.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/data/core_repository.h"
#include "app/fiscal/device_actions.h"
#include "app/fiscal/receipt_error.h"
#include "base/base64.h"
#include "tests/support/test_db.h"

namespace kestro::fiscal::testing {

// Wrapping is Base64 over the text with a prefix in front, so a wrapped value differs from the key
// yet can be undone. protect() does not consult isAvailable, so code under test has to ask
// available() itself.
class FakeSecrets : public port::SecretWrapper {
 public:
  bool isAvailable = true;
  bool failProtect = false;
  bool failUnprotect = false;
  int protectCalls = 0;

  bool available() override { return isAvailable; }
  std::string protect(const std::string& plaintextBase64) override {
    ++protectCalls;
    if (failProtect) throw FiscalError("Windows could not protect the key: test refusal");
    return base::encodeBase64("sealed:" + plaintextBase64);
  }
  std::string unprotect(const std::string& wrapped) override {
    const auto inner = base::decodeBase64(wrapped);
    // A plain Base64 key decodes but lacks the prefix, so it is refused like any other value that
    // protect() did not make.
    if (failUnprotect || !inner || inner->rfind("sealed:", 0) != 0) {
      throw FiscalError("Windows could not unwrap the device key: test refusal. This usually means the database was "
                        "copied from another machine or another Windows account, which is what the wrapping is for.");
    }
    // 7 is the length of the prefix "sealed:".
    return inner->substr(7);
  }
};

// Its transports point back to this object, so it must stay in place and outlive them.
struct ScriptedGateway {
  std::deque<FdmsAnswer> answers;
  std::vector<FdmsCall> calls;
  std::vector<FdmsCredentials> credentials;
  std::optional<std::string> failWith;

  std::function<FdmsTransport(const FdmsCredentials&)> factory() {
    return [this](const FdmsCredentials& c) -> FdmsTransport {
      // Recorded when a transport is made, whereas calls are recorded when one is used.
      credentials.push_back(c);
      return [this](const FdmsCall& call) {
        // Recorded before a failure is thrown, so failed attempts count as calls too.
        calls.push_back(call);
        if (failWith) throw FiscalError(*failWith);
        // An exhausted script still answers, with a 200 and an empty object, so a test that queues
        // too little sees missing fields and not a crash.
        if (answers.empty()) return FdmsAnswer{200, nlohmann::ordered_json::object(), std::nullopt};
        FdmsAnswer a = answers.front();
        answers.pop_front();
        return a;
      };
    };
  }
};

class DeviceFixture {
 public:
  DeviceFixture() {
    db().run("INSERT INTO business (id, name, created_at) VALUES ('b1', 'Shop', '2026-01-01T00:00:00.000Z')");
    db().run("INSERT INTO branch (id, business_id, name, address) VALUES ('br1', 'b1', 'Main', 'Harare')");
    db().run("INSERT INTO till (id, branch_id, device_label, device_fingerprint) VALUES ('t1', 'br1', 'Till 1', 'fp')");
  }
  data::DbHandle& db() { return database.db(); }
  // Reads the row again on each call, so changes made by an action are seen.
  data::Till till() { return *data::CoreRepository(db()).getTill("t1"); }
  // The name is pasted into the SQL, so pass plain column names. NULL comes back as nullopt and
  // numbers as text.
  std::optional<std::string> column(const std::string& name) {
    return db().queryOne("SELECT " + name + " AS v FROM till WHERE id = 't1'")->optText("v");
  }

  kestro::testing::TempDatabase database;
  FakeSecrets secrets;
  ScriptedGateway gateway;
  // Must be declared after the three members above, since members are initialised in declaration
  // order and this one uses them.
  FiscalDeviceServices services{db(), secrets, gateway.factory(),
                                [] { return TimePoint(std::chrono::sys_days{std::chrono::March / 1 / 2026}); }};
  const std::optional<std::string> tillId = std::string("t1");
};

}  // namespace kestro::fiscal::testing

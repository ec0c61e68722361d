// The phone double (tests/peers/relay_phone.py) as a child process of the test, driven one
// JSON line at a time; each answer that is not ok throws with the double's sentence.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/relay_service.h"

namespace kestro::host::relay::client_tests {

inline constexpr const char* PYTHON = "/usr/bin/python3";

// The double as a child process, driven one JSON line at a time.
class PhoneDouble {
 public:
  PhoneDouble(const std::string& baseUrl, const std::string& caFile) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      const std::string script = std::string(KESTRO_SOURCE_DIR) + "/tests/peers/relay_phone.py";
      ::execl(PYTHON, PYTHON, script.c_str(), baseUrl.c_str(), kestro::testing::RELAY_CLIENT_KEY, caFile.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~PhoneDouble() {
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  PhoneDouble(const PhoneDouble&) = delete;
  PhoneDouble& operator=(const PhoneDouble&) = delete;

  nlohmann::json ask(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    std::fputs(line.c_str(), to_);
    std::fflush(to_);
    std::string answer;
    for (int c = std::fgetc(from_); c != EOF && c != '\n'; c = std::fgetc(from_)) answer.push_back(static_cast<char>(c));
    nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.value("ok", false)) {
      throw std::runtime_error("the phone double: " + (answer.empty() ? std::string("no answer") : answer));
    }
    return parsed;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

}  // namespace kestro::host::relay::client_tests

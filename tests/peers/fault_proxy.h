// A test-only HTTPS proxy in front of a relay (or any HTTPS server on loopback): it passes each
// request on unchanged, or answers it with the fault the test has queued: any status with any
// body, an HTML page, an answer held back for a while, or a body cut short (the connection
// closed after half of the length it announced). Faults apply to the next requests in order;
// when none is queued the request passes. Its certificate is issued by its own test CA.
//
// Thread-safe; the proxy serves on a thread of its own until it is destroyed.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestro::host::http {
class BoundedServer;
}

namespace kestro::peers {

class TestCa;

struct Fault {
  enum class Kind { Pass, Answer, Html, Slow, CutBody };
  Kind kind = Kind::Pass;
  int status = 200;      // Answer, Html
  std::string body;      // Answer: sent as application/json; Html: the page
  int delayMs = 0;       // Slow: waits, then passes the request on
  static Fault answer(int status, std::string body) { return {Kind::Answer, status, std::move(body), 0}; }
  static Fault html(int status, std::string page) { return {Kind::Html, status, std::move(page), 0}; }
  static Fault slow(int delayMs) { return {Kind::Slow, 200, {}, delayMs}; }
  static Fault cutBody() { return {Kind::CutBody, 200, {}, 0}; }
};

class FaultProxy {
 public:
  // Forwards to https://127.0.0.1:<upstreamPort> (its certificate is not checked: it is a test
  // peer on loopback).
  explicit FaultProxy(unsigned short upstreamPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  void queue(Fault fault);
  std::string baseUrl() const;
  const std::string& caPem() const;
  std::size_t requests() const;

 private:
  Fault take();
  unsigned short upstream_;
  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<host::http::BoundedServer> server_;
  unsigned short port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<Fault> faults_;
  std::size_t requests_ = 0;
};

}  // namespace kestro::peers

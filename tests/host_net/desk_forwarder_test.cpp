/*
 * Checks how a desk's call is handed to the counter's front end as an event and how the reply
 * finds the thread that waits for it. A forward call takes the next callId, emits its event and
 * blocks until a reply names that id, its time runs out or the service stops. The calls therefore
 * run on threads of their own, while the test waits for the recorded event and then answers it.
 * The id counter and the pending calls live in the shared DeskServiceState, so several forwarders
 * continue one sequence.
 */
#include "host/desk/desk_forwarder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <thread>

#include "host/core/events.h"
#include "host/core/shared_state.h"

namespace kestro::host::desk {
namespace {

using nlohmann::json;

// The front end's side: records each event and, when told to, answers it from another thread.
class FrontEnd : public EventSink {
 public:
  void emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
    changed.notify_all();
  }
  // Blocks without a time limit until event number index, counted from zero, has arrived, so an
  // event that is not emitted hangs the test. The pair is returned by value, because a later emit
  // may move the vector's storage.
  std::pair<std::string, json> next(std::size_t index) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return events.size() > index; });
    return events[index];
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, json>> events;
};

class FailingSink : public EventSink {
 public:
  void emit(std::string_view, const json&) override { throw std::runtime_error("the window is closed"); }
};

TEST(DeskForwarding, IdsRunAcrossBothEventsAndRepliesFindTheirCall) {
  DeskServiceState state;
  FrontEnd front;
  EventForwarder forwarder(front, state);
  auto request = std::async(std::launch::async, [&] { return forwarder.forward_desk_request("d1", "{\"a\":1}"); });
  // Waiting for the first event before starting the second call fixes the ids as 0 and 1.
  const auto [name0, payload0] = front.next(0);
  EXPECT_EQ(name0, "desk-request");
  // The JSON library keeps object keys sorted, so the payload can be compared as text.
  EXPECT_EQ(payload0.dump(), R"({"body":"{\"a\":1}","callId":0,"deskId":"d1"})");
  auto pairing = std::async(std::launch::async, [&] { return forwarder.forward_desk_pairing("d2", "Office", "ab"); });
  const auto [name1, payload1] = front.next(1);
  EXPECT_EQ(name1, "desk-paired");
  EXPECT_EQ(payload1.dump(), R"({"callId":1,"id":"d2","name":"Office","tokenHash":"ab"})");
  // Answered out of order; a never-issued id and a second reply change nothing.
  deliver_front_end_reply(state, 77, true, "nobody");
  deliver_front_end_reply(state, 1, false, "");
  deliver_front_end_reply(state, 0, true, "{\"ok\":true}");
  deliver_front_end_reply(state, 0, true, "twice");
  const ForwardOutcome r = request.get(), p = pairing.get();
  EXPECT_EQ(r.kind, ForwardOutcome::Kind::Answer);
  EXPECT_EQ(r.text, "{\"ok\":true}");
  EXPECT_EQ(p.kind, ForwardOutcome::Kind::Failure);
  EXPECT_EQ(p.text, "");  // the desk gets 503 {"error": ""}
  EXPECT_TRUE(state.pending.empty());
}

TEST(DeskForwarding, LateRepliesAreIgnoredAndAStopEndsAWaitAtOnce) {
  DeskServiceState state;
  FrontEnd front;
  EventForwarder quick(front, state, std::chrono::milliseconds(50));
  // Nobody answers this call, so it returns when the 50 ms are over.
  const ForwardOutcome late = quick.forward_desk_request("d1", "x");
  EXPECT_EQ(late.text, "The counter took too long to answer.");
  deliver_front_end_reply(state, 0, true, "too late");
  EXPECT_TRUE(state.pending.empty());

  EventForwarder forwarder(front, state);
  const auto started = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return forwarder.forward_desk_request("d1", "y"); });
  // Event 0 belonged to the timed-out call. Waiting for event 1 makes sure the stop below meets a
  // call that has already been sent.
  EXPECT_EQ(front.next(1).second.at("callId"), 1);
  forwarder.service_stopped();
  EXPECT_EQ(waiting.get().text, "The counter stopped before it answered.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  FailingSink closed;
  EventForwarder nowhere(closed, state);
  EXPECT_EQ(nowhere.forward_desk_request("d1", "z").text, "The counter could not pass the request on: the window is closed");
  EXPECT_TRUE(state.pending.empty());
  // Ids 0, 1 and 2 were used up, the last by a call whose event could not be delivered.
  EXPECT_EQ(state.next_call_id.load(), 3u);
}

}  // namespace
}  // namespace kestro::host::desk

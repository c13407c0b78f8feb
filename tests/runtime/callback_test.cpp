// The named-callback registry: ids of names, registration, calls and their failures.

#include "runtime/callback.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace brivok {
namespace {

using flag_t = Log::flag_t;
using Notice = std::pair<Callback::event_t, uint64_t>;
using testing::Report;

// Each test gets a fresh registry whose reports go to a captured log, so kept.take() returns only
// that test's reports.
class CallbackTest : public ::testing::Test {
 protected:
  testing::CapturedLog kept;
  // Declared after kept so that the log pointer it takes refers to a member that is already
  // constructed, since members are built in declaration order.
  Callback events{&kept.log};
};

TEST_F(CallbackTest, IdsOfShortAndLongNames) {
  struct Case {
    std::string name;
    uint64_t id;
  };
  // The 8-byte and 9-byte binary names share their first eight bytes, so this pair checks that one
  // extra byte switches the id from packed bytes to the hash.
  const std::vector<Case> cases = {
      {"", 0},
      {"a", 0x61},
      // Up to 8 bytes: the bytes themselves, first byte lowest.
      {"nodes", 0x00000073'65646F6EULL},     // 6E 6F 64 65 73 00 00 00
      {"buffers", 0x00737265'66667562ULL},   // 62 75 66 66 65 72 73 00
      {"progress", 0x73736572'676F7270ULL},  // 70 72 6F 67 72 65 73 73
      {std::string("\x07\x8a\x12\x95\x1d\xa0\x28\xab", 8), 0xab28a01d'95128a07ULL},
      // Longer: CityHash64 of the bytes.
      {std::string("\x07\x8a\x12\x95\x1d\xa0\x28\xab\x33", 9), 0x46539f97'4ef1d0fdULL},
      {"hello world", 0x588fb747'8bd6b01bULL},
      {"a9993e364706816aba3e25717850c26c9cd0d89d", 0x36309d70'fe9eb374ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(events.fid(c.name), c.id);
  }
}

TEST_F(CallbackTest, RegisteredFunctionIsCalledWithItsArguments) {
  std::vector<std::string> seen;
  // The template argument fixes the stored signature; a call must name the same one, or it is
  // refused, as the signature test below shows.
  events.set<void(uint8_t, const std::string&)>(
      "progress", [&](uint8_t percent, const std::string& left) {
        seen.push_back(std::to_string(percent) + " " + left);
      });
  const std::string longName = "a name longer than eight bytes";
  events.set<void(const std::string&)>(longName, [&](const std::string& text) { seen.push_back(text); });

  EXPECT_TRUE(events.is("progress"));
  // is and call also take a C string, and a long name found this way must hash to the same id that
  // set stored.
  EXPECT_TRUE(events.is(longName.c_str()));
  EXPECT_FALSE(events.is("nodes"));
  events.call<void(uint8_t, const std::string&)>("progress", uint8_t{42}, std::string("1 min"));
  events.call<void(const std::string&)>(longName.c_str(), std::string("long"));
  EXPECT_EQ(seen, (std::vector<std::string>{"42 1 min", "long"}));
  // take() drains the captured reports, so an empty result shows that neither the registrations
  // nor the calls logged anything.
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(CallbackTest, EmptyAndUnregisteredNamesDoNothing) {
  int calls = 0;
  // A handler stored under the empty name is never found again: is returns false for it, and the
  // call below reaches nothing.
  events.set<void()>("", [&] { ++calls; });
  EXPECT_FALSE(events.is(""));
  EXPECT_FALSE(events.is(nullptr));
  events.call<void()>("");
  // A null name is looked up like a missing one: no call and no report.
  events.call<void()>(nullptr);
  events.call<void()>("nodes");
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(CallbackTest, SecondRegistrationReplacesTheFirst) {
  std::string reached;
  events.set<void(const std::string&)>("nodes", [&](const std::string&) { reached += "first"; });
  // Registering a name again replaces its handler, so only the second lambda runs.
  events.set<void(const std::string&)>("nodes", [&](const std::string&) { reached += "second"; });
  events.call<void(const std::string&)>("nodes", std::string("x"));
  EXPECT_EQ(reached, "second");
}

TEST_F(CallbackTest, ThrowingFunctionIsReportedOnceAndTheCallReturns) {
  events.set<void(const std::string&)>("nodes", [](const std::string& text) {
    throw std::runtime_error("handler failed on " + text);
  });
  // An empty std::function is accepted at registration; it fails only when called, by throwing
  // std::bad_function_call.
  events.set<void()>("empty", std::function<void()>());
  events.call<void(const std::string&)>("nodes", std::string("a.txt"));
  events.call<void()>("empty");
  // Each exception is caught inside call and logged once as an error with its message, in call
  // order, and call returns normally.
  EXPECT_EQ(kept.take(), (std::vector<Report>{
                          {flag_t::ERROR, "handler failed on a.txt"},
                          {flag_t::ERROR, "bad_function_call"}}));
}

TEST_F(CallbackTest, CallWithAnotherSignatureCallsNothingAndIsReported) {
  int calls = 0;
  std::vector<Notice> notices;
  events.observe([&](Callback::event_t event, uint64_t id, const std::shared_ptr<Callback::Function>&) {
    notices.push_back({event, id});
  });
  events.set<void(const std::string&)>("nodes", [&](const std::string&) { ++calls; });
  // Both the call with an extra argument and the call with none are refused before any handler
  // runs.
  events.call<void(uint8_t, const std::string&)>("nodes", uint8_t{1}, std::string("x"));
  events.call<void()>("nodes");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(kept.take(), (std::vector<Report>{
                          {flag_t::ERROR, "Callback \"nodes\" is registered with another signature"},
                          {flag_t::ERROR, "Callback \"nodes\" is registered with another signature"}}));
  // Told of the registration only, never of a call that did not happen.
  EXPECT_EQ(notices, (std::vector<Notice>{{Callback::event_t::SET, events.fid("nodes")}}));
}

TEST_F(CallbackTest, ObserverIsToldOfRegistrationsAndCalls) {
  std::vector<Notice> notices;
  std::shared_ptr<Callback::Function> told;
  events.observe([&](Callback::event_t event, uint64_t id,
                     const std::shared_ptr<Callback::Function>& fn) {
    notices.push_back({event, id});
    // told ends up holding the function from the CALL notice, because the call to "missing" sends
    // no notice.
    told = fn;
  });
  events.set<void()>("buffers", [] {});
  events.call<void()>("buffers");
  events.call<void()>("missing");
  const uint64_t id = events.fid("buffers");
  EXPECT_EQ(notices, (std::vector<Notice>{{Callback::event_t::SET, id}, {Callback::event_t::CALL, id}}));
  // The object the notice passes is the BasicFunction instance for the registered signature
  // void().
  EXPECT_NE(dynamic_cast<Callback::BasicFunction<void()>*>(told.get()), nullptr);
}

TEST_F(CallbackTest, FunctionCopiedByIdIsSharedWithItsSource) {
  int calls = 0;
  std::shared_ptr<Callback::Function> fn;
  // The observer hands out the registry's own shared function at SET time, and the test keeps it
  // as a third owner.
  events.observe([&](Callback::event_t, uint64_t, const std::shared_ptr<Callback::Function>& f) { fn = f; });
  events.set<void()>("nodes", [&] { ++calls; });
  ASSERT_NE(fn, nullptr);

  Callback other(&kept.log);
  // Registering by id stores the same shared object in the second registry, with no name given.
  other.set(events.fid("nodes"), fn);
  other.set(0, fn);  // id 0 names nothing
  // other finds the handler by name because "nodes" maps to the same id in any registry.
  other.call<void()>("nodes");
  events.call<void()>("nodes");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(fn.use_count(), 3);  // this test, events and other
}

}  // namespace
}  // namespace brivok

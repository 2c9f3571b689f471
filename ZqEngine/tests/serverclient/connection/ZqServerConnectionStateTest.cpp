/*
 * Exercises, without any network, the status that forwards connect, close and error events and the
 * state that collects a server's handshake answers. The tests feed answer bodies straight into the
 * state's setters, then read its getters and the callback counters in Calls. SetSession is the
 * step that turns the state ready, so the order of calls matters: a capability can be answered
 * before or after it, and a query made after it may block for up to a second. Whichever answer or
 * query settles a capability first decides it for good.
 */
#include <core/serverclient/connection/ZqServerConnectionState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the callbacks of one state. The lambdas of MakeState hold it by reference, so it has to
// be declared before the state and outlive it.
struct Calls {
  int ready = 0;
  int error = 0;
};

std::shared_ptr<ZqServerConnectionState> MakeState(Calls& calls) {
  return std::make_shared<ZqServerConnectionState>(
      ZqServerConnectionProductConfig{"Client", "1.2.3-beta", 7},
      [&calls](std::shared_ptr<ZqServerConnectionState> state) {
        // ASSERT_TRUE returns from the lambda on failure, so a null state is reported and not
        // counted as ready.
        ASSERT_TRUE(state);
        ++calls.ready;
      },
      [&calls] { ++calls.error; });
}

// Builds the body of a session answer, with string values throughout its basic part. With
// `extended` the server also states both download capabilities as true, which settles them before
// a probe is answered.
ZqKeyValueList Session(bool extended) {
  ZqKeyValueList body{ZqKeyValuePair("sessionId", ZqValue("s-1")), ZqKeyValuePair("productName", ZqValue("Server")),
                      ZqKeyValuePair("productVersion", ZqValue("2.4.0")),
                      ZqKeyValuePair("serverType", ZqValue("recorder")), ZqKeyValuePair("hostname", ZqValue("box"))};
  if (extended) {
    body.Add(ZqKeyValuePair("extendedServerConfig",
                            ZqValue(ZqKeyValueList{ZqKeyValuePair("websocketDownloadSupported", ZqValue(true)),
                                                   ZqKeyValuePair("contdWebsocketDownloadSupported", ZqValue(true))})));
  }
  return body;
}

// The body of a probe's answer, such as {"supported":true}.
ZqKeyValueList Supported(bool supported) { return ZqKeyValueList{ZqKeyValuePair("supported", ZqValue(supported))}; }

TEST(ZqServerConnectionStatusTest, ForwardsEventsUntilSilenced) {
  std::vector<std::string> events;
  ZqServerConnectionStatus status([&] { events.push_back("connect"); }, [&] { events.push_back("close"); },
                                  [&] { events.push_back("error"); });
  status.SignalConnect();
  // A connected status cannot be cancelled and keeps reporting.
  EXPECT_FALSE(status.Cancel());
  status.SignalError();
  status.SignalClose();
  // Once closed it can.
  EXPECT_TRUE(status.Cancel());
  // Neither call may add an event after the successful Cancel, which is why the list below ends
  // with "close".
  status.SignalError();
  status.SignalConnect();
  EXPECT_EQ(events, (std::vector<std::string>{"connect", "error", "close"}));

  // Takedown silences a status that is still connected, where Cancel alone would refuse. "late"
  // must not be recorded, so "second" stays the last event, and Cancel succeeds afterwards.
  ZqServerConnectionStatus connected([&] { events.push_back("second"); }, [] {}, [&] { events.push_back("late"); });
  connected.SignalConnect();
  connected.Takedown();
  connected.SignalError();
  EXPECT_TRUE(connected.Cancel());
  EXPECT_EQ(events.back(), "second");
}

TEST(ZqServerConnectionStateTest, SessionAnswerFillsTheStateAndTurnsItReadyOnce) {
  Calls calls;
  auto state = MakeState(calls);
  EXPECT_FALSE(state->IsReady());
  state->SetSession(Session(false));
  EXPECT_TRUE(state->IsReady());
  EXPECT_EQ(calls.ready, 1);
  EXPECT_EQ(state->GetSessionId(), "s-1");
  EXPECT_EQ(state->GetProductName(), "Server");
  EXPECT_EQ(state->GetProductVersion(), "2.4.0");
  EXPECT_EQ(state->GetServerType(), "recorder");
  EXPECT_EQ(state->GetServerHostName(), "box");
  EXPECT_EQ(state->GetProductConfig().productVersion, "1.2.3-beta");
  // Becoming ready a second time must not call the owner again: the count stays at 1.
  state->SetReady();
  EXPECT_EQ(calls.ready, 1);
  // Silenced states report nothing; a ready one cannot be cancelled.
  EXPECT_FALSE(state->Cancel());
  // Takedown works on a ready state although Cancel has just refused it.
  state->Takedown();
  state->SignalError();
  EXPECT_EQ(calls.error, 0);
}

TEST(ZqServerConnectionStateTest, ValuesOfTheWrongTypeLeaveTheStateNotReady) {
  Calls calls;
  auto state = MakeState(calls);
  ZqKeyValueList body = Session(false);
  // A number replaces the session id's string. SetSession has to throw before it turns the state
  // ready, or the owner would be told of a session that has no usable id.
  body.AddOrOverwrite(ZqKeyValuePair("sessionId", ZqValue(5)));
  EXPECT_THROW(state->SetSession(body), std::exception);
  EXPECT_FALSE(state->IsReady());
  EXPECT_EQ(calls.ready, 0);

  // A description without its hardware leaves the override unset: none. The name came first.
  const ZqKeyValueList partial{ZqKeyValuePair("Devicename", ZqValue("Box")),
                               ZqKeyValuePair("ServerVersion", ZqValue("2.0.1"))};
  EXPECT_THROW(state->SetCurrentServer(ZqKeyValueList{ZqKeyValuePair("name", ZqValue("Box.local")),
                                                      ZqKeyValuePair("devdesc", ZqValue(partial))}),
               std::invalid_argument);
  EXPECT_EQ(state->GetCommonNameOverride(), "Box.local");
  // This state never became ready, so the query returns null at once instead of waiting for a
  // description.
  EXPECT_EQ(state->GetDescriptionOverride(), nullptr);
}

TEST(ZqServerConnectionStateTest, TellsRelayModesAndOverrides) {
  Calls calls;
  auto state = MakeState(calls);
  // "LiveRelay" is listed twice: a duplicate is accepted and does no harm, while "MultiRelay" is
  // missing and has to read as false.
  state->SetSupportedRelayModes(ZqKeyValueList{
      ZqKeyValuePair("modes", ZqValue(ZqValueList{ZqValue("LiveRelay"), ZqValue("FileRelay"), ZqValue("LiveRelay")}))});
  // This answer has a description but no "name", so the common name override stays empty while the
  // description is filled. Both answers are given before SetSession, so the values are there when
  // the state turns ready.
  state->SetCurrentServer(ZqKeyValueList{
      ZqKeyValuePair("devdesc", ZqValue(ZqKeyValueList{ZqKeyValuePair("Devicename", ZqValue("Box")),
                                                       ZqKeyValuePair("ServerVersion", ZqValue("2.0.1")),
                                                       ZqKeyValuePair("ServerHardware", ZqValue("Pi"))}))});
  state->SetSession(Session(false));
  EXPECT_TRUE(state->SupportsLiveRelay());
  EXPECT_TRUE(state->SupportsFileRelay());
  EXPECT_FALSE(state->SupportsMultiRelay());
  EXPECT_EQ(state->GetCommonNameOverride(), "");
  ASSERT_TRUE(state->GetDescriptionOverride());
  EXPECT_EQ(*state->GetDescriptionOverride(), (ZqServerDeviceDescription{"Box", "2.0.1", "Pi"}));

  Calls noModes;
  auto bare = MakeState(noModes);
  // An answer without "modes" counts as one that names no mode, and does not throw.
  bare->SetSupportedRelayModes({});
  bare->SetSession(Session(false));
  EXPECT_FALSE(bare->SupportsLiveRelay());
  EXPECT_FALSE(bare->SupportsFileRelay());
}

TEST(ZqServerConnectionStateTest, TheFirstAnswerOfADownloadCapabilityHolds) {
  struct Case {
    const char* name;
    bool extended;
    std::vector<bool> probes;
    bool expected;
  };
  // Traced for the last case: the session says nothing, the first probe stores false, and the true
  // that follows is ignored, so the result is false. In the first case the session has already
  // stored true, and the probe's false comes too late.
  const Case cases[] = {
      {"the session answer tells it", true, {false}, true},
      {"the probe tells it", false, {true}, true},
      {"a second probe answer changes nothing", false, {true, false}, true},
      {"a refusing probe", false, {false, true}, false},
  };
  for (const Case& c : cases) {
    Calls calls;
    auto state = MakeState(calls);
    state->SetSession(Session(c.extended));
    // Both capabilities get the same answers, so one expected value serves for the two queries.
    // Their values are present by then, and neither query has to wait.
    for (const bool probe : c.probes) {
      state->SetSupportsDownloadViaWebsocket(Supported(probe));
      state->SetSupportsContinuedDownloadViaWebsocket(Supported(probe));
    }
    EXPECT_EQ(state->SupportsFileDownloadViaWebSocket(), c.expected) << c.name;
    EXPECT_EQ(state->SupportsContinuedFileDownloadViaWebSocket(), c.expected) << c.name;
  }
}

// Right after ready, a query waits for a value still missing until the second is over; what it
// found holds for good.
TEST(ZqServerConnectionStateTest, QueriesWaitAtMostASecondAfterReady) {
  Calls calls;
  auto state = MakeState(calls);
  state->SetSession(Session(false));
  const auto started = Clock::now();
  EXPECT_FALSE(state->SupportsFileDownloadViaWebSocket());
  // The second counts from the moment of ready, slightly before `started` was taken; 900ms leaves
  // room for that difference.
  EXPECT_GE(Clock::now() - started, 900ms);
  // The query above gave up and fixed its answer as false, so this late true must not change it.
  state->SetSupportsDownloadViaWebsocket(Supported(true));
  EXPECT_FALSE(state->SupportsFileDownloadViaWebSocket());

  // A value that comes while a query waits is taken.
  Calls second;
  auto waiting = MakeState(second);
  waiting->SetSession(Session(false));
  // std::launch::async forces a thread of its own. A deferred call would run only in get(), after
  // the value was set, and could not wait for it. If the setter happens to run before the query
  // starts, the result is still true.
  auto query = std::async(std::launch::async, [&] { return waiting->SupportsContinuedFileDownloadViaWebSocket(); });
  waiting->SetSupportsContinuedDownloadViaWebsocket(Supported(true));
  EXPECT_TRUE(query.get());
}

// Before ready a query does not wait: the default holds, unless the value was already there.
TEST(ZqServerConnectionStateTest, QueriesBeforeReadyAnswerAtOnce) {
  Calls calls;
  auto state = MakeState(calls);
  state->SetSupportsDownloadViaWebsocket(Supported(true));
  EXPECT_TRUE(state->SupportsFileDownloadViaWebSocket());
  // Asking before ready with no value present returns false and settles it: the true stored two
  // lines further down no longer counts, even once the state is ready.
  EXPECT_FALSE(state->SupportsContinuedFileDownloadViaWebSocket());
  EXPECT_EQ(state->GetDescriptionOverride(), nullptr);
  state->SetSupportsContinuedDownloadViaWebsocket(Supported(true));
  state->SetSession(Session(false));
  EXPECT_FALSE(state->SupportsContinuedFileDownloadViaWebSocket());
}

TEST(ZqServerConnectionStateTest, ErrorsReachTheOwnerUntilCancelled) {
  Calls calls;
  auto state = MakeState(calls);
  state->SignalError();
  EXPECT_EQ(calls.error, 1);
  // Cancel succeeds here because the state is not ready yet; an error signalled earlier does not
  // prevent it.
  EXPECT_TRUE(state->Cancel());
  state->SignalError();
  // A cancelled state still takes the session and turns ready, but tells its owner nothing:
  // IsReady is true while the ready count stays 0.
  state->SetSession(Session(false));
  EXPECT_EQ(calls.error, 1);
  EXPECT_EQ(calls.ready, 0);
  EXPECT_TRUE(state->IsReady());
}

}  // namespace

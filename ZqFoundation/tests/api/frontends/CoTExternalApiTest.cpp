// The Cursor-on-Target front-end: stamped events, per-track thinning, its refusals, and its end
// while its streams still fire.
#include "api/frontends/XmlFrontEndFixture.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"

#include <zqf/api/frontends/CoTExternalApi.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using xmlfrontendtest::Keys;
using xmlfrontendtest::Recorder;

// 2026-01-02T03:04:05.1234569Z as the time source's reading.
const ZqTimestamp kNow(1767323045123456900LL);

// The event sits under a single outer key, "event", with the uid first and the extras added behind
// it. For example, Event("a") gives {"event": {"@uid": "a"}}, the smallest message that thinning
// can assign to a track.
ZqKeyValueList Event(const std::string& uid, ZqKeyValueList extra = {}) {
  ZqKeyValueList event{{"@uid", ZqValue(uid)}};
  for (const auto& pair : extra) event.Add(pair);
  return ZqKeyValueList("event", ZqValue(event));
}

// The result refers into the message, so the message has to outlive it. The tests keep a named
// copy of the recorder's messages for this reason.
const ZqKeyValueList& EventOf(const ZqKeyValueList& message) { return message.Get("event").GetKeyValueList(); }

TEST(CoTExternalApiTest, StampsSensorStatusAndDataEventsWithTheirTimesAndVersion) {
  // The wall clock stands at 1767323000.25 s, 45 seconds before the whole second of kNow. The gap
  // shows which clock each attribute comes from: the sensor's "@start" follows the wall clock,
  // "@time" and "@stale" follow the injected time source.
  ZqScopedWallClock wall(1767323000, 250000);
  Api::CoTExternalApi api(ZqTimeInterval(0), [] { return kNow; });
  Recorder recorder(api);
  Api::CoTExternalApi::StreamSignal status, added;
  api.RegisterSubscription("UnitSensorStatusMessage", status);
  api.RegisterSubscription("TrackAddedDataMessage", added);

  // Both "old" values have to be replaced: a sensor status does not keep the times it arrives
  // with.
  status(Event("unit-1", {{"@time", ZqValue("old")}, {"@start", ZqValue("old")}, {"point", ZqValue("p")}}));
  // A data event keeps a "@start" it already has, and its numeric "@how" must come out as text,
  // 3.0 as "3".
  added(Event("track-7", {{"@start", ZqValue("kept")}, {"@how", ZqValue(3.0)}}));
  ASSERT_EQ(recorder.Count(), 2u);
  const auto messages = recorder.Messages();

  const ZqKeyValueList& sensor = EventOf(messages[0]);
  EXPECT_EQ(Keys(sensor), (std::vector<std::string>{"@stale", "@start", "@time", "@uid", "@version", "point"}));
  EXPECT_EQ(sensor.Get("@start").GetString(), "2026-01-02T03:03:20.250000Z");
  // The seventh decimal is cut, not rounded: .1234569 becomes .123456.
  EXPECT_EQ(sensor.Get("@time").GetString(), "2026-01-02T03:04:05.123456Z");
  // A sensor status goes stale 30 seconds after "@time": 03:04:05.123456 becomes 03:04:35.123456.
  EXPECT_EQ(sensor.Get("@stale").GetString(), "2026-01-02T03:04:35.123456Z");
  EXPECT_EQ(sensor.Get("@version").GetString(), "2.0");

  const ZqKeyValueList& track = EventOf(messages[1]);
  EXPECT_EQ(Keys(track), (std::vector<std::string>{"@how", "@stale", "@start", "@time", "@uid", "@version"}));
  EXPECT_EQ(track.Get("@start").GetString(), "kept");
  EXPECT_EQ(track.Get("@how").GetString(), "3");
  // A track event goes stale after only 1.5 seconds, so 05.123456 becomes 06.623456.
  EXPECT_EQ(track.Get("@stale").GetString(), "2026-01-02T03:04:06.623456Z");

  ZQ_REQUIRE_TOOL("xmllint");
  ZQ_REQUIRE_TOOL("xmlstarlet");
  // The same messages are now written as XML and read back, which shows that the "@" keys become
  // attributes of the root element. The values come back in the order of the Add calls.
  xmlfrontendtest::DocumentCheck documents;
  for (const auto& message : messages) documents.Add(message);
  EXPECT_TRUE(documents.AllWellFormed());
  EXPECT_EQ(documents.RootAttribute("start"), (std::vector<std::string>{"2026-01-02T03:03:20.250000Z", "kept"}));
  EXPECT_EQ(documents.RootAttribute("time"),
            (std::vector<std::string>{"2026-01-02T03:04:05.123456Z", "2026-01-02T03:04:05.123456Z"}));
  EXPECT_EQ(documents.RootAttribute("stale"),
            (std::vector<std::string>{"2026-01-02T03:04:35.123456Z", "2026-01-02T03:04:06.623456Z"}));
  EXPECT_EQ(documents.RootAttribute("version"), (std::vector<std::string>{"2.0", "2.0"}));
}

TEST(CoTExternalApiTest, BuildsOnlyFromTheFirstEntryAndRefusesUnknownStreams) {
  Api::CoTExternalApiFormatter formatter([] { return kNow; });
  const ZqKeyValueList data = ZqKeyValueList(Event("a")).Add({"second", ZqValue("dropped")});
  // The stream's name need only contain "DataMessage", as "XDataMessageY" does. The entry "second"
  // is lost because one event is built from one entry.
  const ZqKeyValueList out = formatter.ConstructStreamMessage(data, {{"stream", ZqValue("XDataMessageY")}});
  EXPECT_EQ(Keys(out), (std::vector<std::string>{"event"}));
  // Empty data gives an empty result before the stream's name is looked at, so even "Nothing" is
  // not refused here.
  EXPECT_TRUE(formatter.ConstructStreamMessage({}, {{"stream", ZqValue("Nothing")}}).IsEmpty());
  // An "event" that holds a plain value list instead of a key-value list has no attributes to
  // stamp, and gives an empty message instead of an error.
  EXPECT_TRUE(
      formatter.ConstructStreamMessage({{"event", ZqValue(ZqValueList())}}, {{"stream", ZqValue("DataMessage")}})
          .IsEmpty());
  EXPECT_EQ(ZqErrorText([&] {
              formatter.ConstructStreamMessage(data, {{"stream", ZqValue("Tracks")}});
            }),
            "Unknown stream message type");

  Api::CoTExternalApi api(ZqTimeInterval(0), [] { return kNow; });
  Recorder recorder(api);
  Api::CoTExternalApi::StreamSignal unknown, empty;
  api.RegisterSubscription("Tracks", unknown);
  // Registering a stream of an unknown type does not throw. The refusal comes when the stream
  // fires with content, and an empty message passes without one.
  api.RegisterSubscription("Tracks", empty);
  empty(ZqKeyValueList());
  EXPECT_EQ(recorder.Count(), 0u);
  // The exception travels through the signal back to whoever fired it, and nothing reaches the
  // recorder.
  EXPECT_EQ(ZqErrorText([&] { unknown(Event("a")); }), "Unknown stream message type");
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST(CoTExternalApiTest, ThinsTheUpdatesOfEachTrackOnTheWallClock) {
  // Thinning has to be measured on this clock. The injected time source returns kNow at every
  // step, so on that clock no interval would ever pass.
  ZqScopedWallClock wall(1000);
  Api::CoTExternalApi api(ZqTimeInterval::Seconds(10), [] { return kNow; });
  Recorder recorder(api);
  Api::CoTExternalApi::StreamSignal added, updated, removed;
  api.RegisterSubscription("TrackAddedDataMessage", added);
  api.RegisterSubscription("TrackUpdatedDataMessage", updated);
  api.RegisterSubscription("TrackRemovedDataMessage", removed);

  // One firing of a stream at a set time, and whether the session should get it.
  struct Step {
    int64_t microseconds;  // since the start
    Api::CoTExternalApi::StreamSignal* stream;
    std::string uid;
    bool forwarded;
  };
  // Each track has its own wait, counted from its last forwarded message. At 19.0 s track "a" has
  // waited 9 s since 10.0 s and is held back, while "b" has waited 19 s and passes. The update at
  // 25.0 s shows the restart: it is 15 s after the last forwarded update, but only 5.5 s after the
  // second addition.
  const std::vector<Step> steps = {
      {0, &added, "a", true},
      {0, &added, "b", true},
      {9'900'000, &updated, "a", false},  // 9.9 s after its addition
      {10'000'000, &updated, "a", true},  // exactly one interval
      {19'000'000, &updated, "a", false},
      {19'000'000, &updated, "b", true},
      {19'500'000, &added, "a", true},  // a second addition restarts the wait
      {25'000'000, &updated, "a", false},
      {30'000'000, &removed, "a", true},
      {30'000'000, &removed, "unknown", true},
  };
  std::size_t expected = 0;
  for (const Step& step : steps) {
    // The offset is split into seconds and the remaining microseconds: 9'900'000 sets the clock to
    // 1009 s and 900'000 µs.
    wall.Set(1000 + step.microseconds / 1'000'000, step.microseconds % 1'000'000);
    (*step.stream)(Event(step.uid));
    if (step.forwarded) ++expected;
    // Comparing the running total after every step makes a failure name the step that caused it.
    EXPECT_EQ(recorder.Count(), expected) << step.uid << " at " << step.microseconds;
  }
  // Updates of a track that is unknown (never added, or removed) reach the emitter.
  EXPECT_THROW(updated(Event("a")), std::out_of_range);
  EXPECT_THROW(updated(Event("never")), std::out_of_range);
  // Messages without an event or a uid are never thinned.
  updated(ZqKeyValueList("status", ZqValue("x")));
  updated(ZqKeyValueList("event", ZqValue(ZqKeyValueList("@type", ZqValue("t")))));
  // Only the two messages without a uid add to the total; the updates that threw were not
  // forwarded.
  EXPECT_EQ(recorder.Count(), expected + 2);
  // A uid that is not text is the value's type error.
  EXPECT_THROW(updated(ZqKeyValueList("event", ZqValue(ZqKeyValueList("@uid", ZqValue(1.0))))), std::runtime_error);
}

TEST(CoTExternalApiTest, ForwardsEveryUpdateWithoutAnInterval) {
  ZqScopedWallClock wall(1000);
  Api::CoTExternalApi api(ZqTimeInterval(0), [] { return kNow; });
  Recorder recorder(api);
  Api::CoTExternalApi::StreamSignal added, updated;
  api.RegisterSubscription("TrackAddedDataMessage", added);
  api.RegisterSubscription("TrackUpdatedDataMessage", updated);
  added(Event("a"));
  // The wall clock does not move between these updates, so each comes 0 s after the one before. An
  // interval of zero still lets all three through, which with the addition makes four.
  for (int i = 0; i < 3; ++i) updated(Event("a"));
  EXPECT_EQ(recorder.Count(), 4u);
}

TEST(CoTExternalApiTest, RefusesCommandsAndUploadsAndLogsErrorReports) {
  Api::CoTExternalApi api(ZqTimeInterval(0), [] { return kNow; });
  EXPECT_EQ(ZqErrorText([&] { api.RunCommand({}); }), "CoT Commands are not implemented");
  EXPECT_EQ(ZqErrorText([&] { api.RegisterCommand("x", {}, {}); }), "CoT Commands are not implemented");
  EXPECT_EQ(ZqErrorText([&] { api.PushBinary(nullptr); }), "Binary push not supported");
  Api::CoTExternalApiFormatter formatter([] { return kNow; });
  EXPECT_EQ(ZqErrorText([&] { formatter.ConstructCommandBaseMessage({}); }), "CoT Commands are not implemented");
  EXPECT_EQ(ZqErrorText([&] { formatter.ConstructGenericErrorMessage("", {}); }), "CoT Commands are not implemented");
  EXPECT_FALSE(api.SyncsWithBinary({}));
  EXPECT_TRUE(api.GetInitialResponses().empty());
  // The kill slot is not kept: the returned connection is already unconnected.
  EXPECT_FALSE(api.ConnectToKill([] {}).Connected());
  ZqLogCapture log;
  // An error report goes to the log, and the empty list returned leaves nothing to send to a
  // session.
  EXPECT_TRUE(api.ErrorReport("bad", {{"a", ZqValue(1.0)}}).IsEmpty());
  // The searched text stops after the 1, so the check does not depend on how the rest of the
  // number is printed.
  EXPECT_EQ(log.Count("CoTExternalApi::Error: bad: {\"a\":1"), 1u);
}

TEST(CoTExternalApiTest, SignallerLogsAReceiversExceptionAndAnswersEmpty) {
  Api::CoTExternalApiSignaller signaller;
  EXPECT_FALSE(signaller.Signal(Event("a")).WasSent());  // nobody connected
  // The scoped connection keeps the throwing receiver attached for the rest of the test, including
  // the empty message at its end.
  ZqScopedConnection connection =
      signaller.ConnectToSignal([](const ZqKeyValueList&) -> Api::SendStatus { throw std::runtime_error("boom"); });
  ZqLogCapture log;
  // The signaller catches the exception itself, so the caller sees only a status that says nothing
  // was sent.
  EXPECT_FALSE(signaller.Signal(Event("a")).WasSent());
  EXPECT_EQ(log.Count("Caught exception in signal: boom"), 1u);
  EXPECT_FALSE(signaller.Signal({}).WasSent());
  EXPECT_EQ(log.Count("Caught exception in signal"), 1u);  // an empty message is not emitted
}

// The emitter thread is held inside the session's slot while the main thread destroys the
// front-end. The order is fixed: wait until the slot is entered, destroy, then release. The
// destructor must not wait for the running slot, since the release comes only after it and the
// test would hang.
TEST(CoTExternalApiTest, AStreamFiringWhileTheFrontEndEndsTouchesNothingOfIt) {
  Api::CoTExternalApi::StreamSignal added;
  auto api = std::make_unique<Api::CoTExternalApi>(ZqTimeInterval::Seconds(1), [] { return kNow; });
  api->RegisterSubscription("TrackAddedDataMessage", added);
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are guarded by the mutex. They live on this stack frame and the slot refers to
  // them, so the emitter has to be joined before the test returns.
  bool inside = false, release = false;
  ZqScopedConnection session = api->ConnectToStreams([&](const ZqKeyValueList&) {
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    changed.notify_all();
    // Waiting gives up the mutex, which lets the main thread see the first flag and later set the
    // second.
    changed.wait(lock, [&] { return release; });
    return Api::SendStatus();
  });
  std::thread emitter([&] {
    added(Event("a"));
    added(Event("b"));  // after the front-end's end: not called
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return inside; });
    // Clearing the flag turns it into a detector: a call for "b" would set it again, and would not
    // block because the release stays set.
    inside = false;
  }
  api.reset();
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  emitter.join();
  // The join has ended the other thread, so the flag can be read without the lock.
  EXPECT_FALSE(inside);
  // The front-end's end also has to remove its own slot from the stream, which outlives it.
  EXPECT_EQ(added.num_slots(), 0u);
}

}  // namespace

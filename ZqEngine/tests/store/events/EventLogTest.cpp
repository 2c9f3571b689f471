/*
 * Tests the event log from the list form and schema of one event down to the bytes stored in LMDB.
 * The fixture gives each test its own temporary folder and a wall clock that stands still, so
 * listings, page tokens and dumps can be worked out exactly. AddAt sets that clock and then adds
 * an event; listings come back newest first, and Subtypes reduces them to names. Some tests go
 * round the logger and read or write the LMDB environment themselves. They keep loggers and
 * environments in inner scopes, so that one is closed before the next opens the same files.
 */
#include "support/ZqScopedWallClock.h"
#include "support/ZqStorageTestSupport.h"

#include <core/store/events/LmdbEventLogger.h>
#include <core/store/events/SystemEvent.h>
#include <core/store/events/SystemEventSerialization.h>
#include <core/store/events/ZqEventLogger.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbError.h>
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/jsonschema/Validator.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr long long kSecond = 1000000000LL;
const ZqTimestamp kBase(1714564800LL * kSecond);  // 2024-05-01T12:00:00Z

// The message is built from the subtype, so two events made here with the same subtype, severity
// and listable compare equal.
SystemEvent Event(const std::string& subtype, SystemEventSeverity severity = SystemEventSeverity::Message,
                  ZqKeyValueList listable = {}) {
  return SystemEvent("System", subtype, severity, "message of " + subtype, std::move(listable));
}

// A letter and a number ("e7"), built without operator+ (which trips a false -Wrestrict in g++ 12).
std::string Named(char letter, long long number) {
  std::string name(1, letter);
  name += std::to_string(number);
  return name;
}

// Keeps the order of the listing, so comparing the result also checks that events come newest
// first.
std::vector<std::string> Subtypes(const std::vector<SystemEvent>& events) {
  std::vector<std::string> subtypes;
  for (const SystemEvent& event : events) subtypes.push_back(event.subtype);
  return subtypes;
}

// The wall clock stands at a time the test sets.
class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTime(kBase); }

  void SetTime(ZqTimestamp time) {
    const long long ns = time.GetNanoSeconds();
    // The clock takes seconds and microseconds, so a remainder below one microsecond is cut off.
    // The tests set whole seconds and lose nothing.
    clock_.Set(ns / kSecond, (ns % kSecond) / 1000);
  }
  // Adds the event at kBase + `second` seconds.
  template <typename Logger>
  void AddAt(Logger& logger, long long second, const SystemEvent& event) {
    // The clock must be set first: the logger stores an event under the time of logging and
    // ignores the timestamp the event carries.
    SetTime(kBase + ZqTimeInterval(second * kSecond));
    logger.AddEntry(event);
  }
  // The environment is a folder that LMDB fills, with its data in `data.mdb`.
  fs::path EnvPath(const std::string& name) const { return folder_.Path() / (name + ".lmdb"); }

  // Loggers are locals of the test bodies, so they are gone before the fixture removes its
  // members.
  ZqTestTempFolder folder_;
  ZqScopedWallClock clock_;
};

TEST(SystemEventTest, ListFormHasFiveKeysAndNoTime) {
  SystemEvent event("Storage", "IgnoringDataBlockInRecording", SystemEventSeverity::Warning, "late block",
                    ZqKeyValueList{{"stream", 3}});
  // The timestamp is set to a value other than zero to show that it gets lost: the list form has
  // no key for it, and FromList leaves it at 0.
  event.timestamp = ZqTimestamp(5LL);
  const ZqKeyValueList list = event.AsList();
  std::vector<std::string> keys;
  for (const ZqKeyValuePair& pair : list) keys.push_back(pair.Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "subtype", "message", "listable", "severity"}));
  EXPECT_EQ(list.Get("severity").GetString(), "warning");
  const SystemEvent back = SystemEvent::FromList(list);
  // Equality leaves out the timestamp, since `event` has 5 and `back` has 0. Other tests rely on
  // this when they compare a listed event with the one they added.
  EXPECT_EQ(back, event);
  EXPECT_EQ(back.timestamp, ZqTimestamp(0LL));
  EXPECT_FALSE(back == Event("IgnoringDataBlockInRecording"));
}

TEST(SystemEventTest, SeveritiesHaveFixedNames) {
  struct Case {
    SystemEventSeverity severity;
    const char* name;
  };
  const Case cases[] = {{SystemEventSeverity::Debug, "debug"},
                        {SystemEventSeverity::Message, "message"},
                        {SystemEventSeverity::Warning, "warning"},
                        {SystemEventSeverity::Error, "error"}};
  for (const Case& c : cases) {
    EXPECT_EQ(SystemEventSerialization::Serialize(c.severity), c.name);
    EXPECT_EQ(SystemEventSerialization::Deserialize(std::string_view(c.name)), c.severity);
  }
  // Names are matched with their case, so "Warning" is refused although "warning" is known.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { SystemEventSerialization::Deserialize(std::string_view("Warning")); }),
            "Unknown severity name: 'Warning'");
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [] { SystemEventSerialization::Serialize(static_cast<SystemEventSeverity>(20)); }),
            "Unknown severity level: 20");
  // The list runs from the most to the least severe, and the schema's enum below has the same
  // order.
  EXPECT_EQ(ZqValue(SystemEventSerialization::SeverityList()).ToJson(false),
            R"(["error","warning","message","debug"])");
}

TEST(SystemEventTest, SchemaRequiresAllKeysAndKnownSeverities) {
  const ZqKeyValueList schema = SystemEventSerialization::JsonSchema().ToKeyValueList();
  // The text is compared whole, so a change in the order of keys or severities fails here too,
  // even if the schema would accept the same events.
  EXPECT_EQ(ZqValue(schema).ToJson(false),
            R"({"properties":{"listable":{"type":"object"},"message":{"type":"string"},)"
            R"("severity":{"enum":["error","warning","message","debug"],"type":"string"},)"
            R"("subtype":{"type":"string"},"type":{"type":"string"}},)"
            R"("required":["listable","message","severity","subtype","type"],"type":"object"})");
  EXPECT_TRUE(Json::Schema::Validate(Event("SystemStarted").AsList(), schema).Passed());
  ZqKeyValueList wrong = Event("SystemStarted").AsList();
  wrong.AddOrOverwrite({"severity", "fatal"});
  EXPECT_FALSE(Json::Schema::Validate(wrong, schema).Passed());
  wrong.Remove("type");
  EXPECT_FALSE(Json::Schema::Validate(wrong, schema).Passed());
}

TEST_F(EventLogTest, StoresEventsUnderTheirLoggingTime) {
  ZqLogCapture log;
  {
    ZqEventLogger logger("loggingIndex_v2", folder_.Path());
    SystemEvent event = Event("SystemStarted", SystemEventSeverity::Message, ZqKeyValueList{{"count", 2}});
    // This time must not reach the log. The listing below shows the clock's time, kBase plus 5
    // seconds, in its place.
    event.timestamp = ZqTimestamp(123LL);
    AddAt(logger, 5, event);
    const std::vector<SystemEvent> listed =
        logger.ListLogEntries(ZqTimeRange(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture()), {});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], event);
    EXPECT_EQ(listed[0].timestamp, kBase + ZqTimeInterval(5 * kSecond));
  }
  // The size is 7813 * 4096 bytes, a whole number of 4 KiB pages. The same number must show up in
  // the environment's own statistics below.
  EXPECT_EQ(log.Count("LmdbEventLogger: Using estimated database mapsize of 32002048 bytes"), 1u);

  ZQ_REQUIRE_TOOL("mdb_dump");
  const std::string env = EnvPath("loggingIndex_v2").string();
  EXPECT_NE(storagetest::Stat("-e", env).find("Map size: 32002048"), std::string::npos);
  const std::string stat = storagetest::Stat("-s events", env);
  EXPECT_NE(stat.find("Entries: 1"), std::string::npos) << stat;
  const std::vector<storagetest::DumpedEntry> dumped = storagetest::Dump(env, "events");
  ASSERT_EQ(dumped.size(), 1u);
  // Keys are 8-byte indexes counting from 0, so the first event has sixteen zero digits.
  EXPECT_EQ(dumped[0].key, "0000000000000000");
  const long long stamp = (kBase + ZqTimeInterval(5 * kSecond)).GetNanoSeconds();
  // The number under which the Message severity is stored.
  const int32_t severity = 30;
  const ZqHeapDataBlock body = ZqBinaryWriter::WriteKeyValueList(
      Event("SystemStarted", SystemEventSeverity::Message, ZqKeyValueList{{"count", 2}}).AsList());
  // A stored value is an 8-byte time in nanoseconds, a 4-byte severity and then the serialized
  // list form. A change to this layout makes existing logs unreadable, so the test pins the bytes.
  EXPECT_EQ(dumped[0].value, storagetest::HexOf(stamp) + storagetest::HexOf(severity) + storagetest::HexOfBlock(body));
}

TEST_F(EventLogTest, QueriesFilterBySeverityAndCount) {
  ZqEventLogger logger("log", folder_.Path());
  AddAt(logger, 1, Event("d1", SystemEventSeverity::Debug));
  AddAt(logger, 2, Event("w1", SystemEventSeverity::Warning));
  AddAt(logger, 3, Event("m1", SystemEventSeverity::Message));
  AddAt(logger, 4, Event("e1", SystemEventSeverity::Error));
  AddAt(logger, 5, Event("m2", SystemEventSeverity::Message));
  AddAt(logger, 6, Event("w2", SystemEventSeverity::Warning));
  struct Case {
    // The fields are the least severity to list, the greatest number of events, with -1 for no
    // limit, and whether cleared events are listed too.
    ZqEventLoggerQuery query;
    std::vector<std::string> expected;
  };
  // Severities rise from Debug over Message and Warning to Error. With Warning and a limit of 2,
  // the search takes w2, passes over m2 without counting it, takes e1 and stops before w1. A limit
  // of 0 lists nothing.
  const Case cases[] = {
      {{SystemEventSeverity::Debug, -1, false}, {"w2", "m2", "e1", "m1", "w1", "d1"}},
      {{SystemEventSeverity::Warning, -1, false}, {"w2", "e1", "w1"}},
      {{SystemEventSeverity::Warning, 2, false}, {"w2", "e1"}},  // skipped events do not count
      {{SystemEventSeverity::Error, 5, false}, {"e1"}},
      {{SystemEventSeverity::Debug, 0, false}, {}},
  };
  const ZqTimeRange all(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
  for (const Case& c : cases) EXPECT_EQ(Subtypes(logger.ListLogEntries(all, c.query)), c.expected);
}

TEST_F(EventLogTest, TimeRangeIncludesItsStartAndExcludesItsEnd) {
  ZqEventLogger logger("log", folder_.Path());
  for (int second = 1; second <= 5; ++second) AddAt(logger, second, Event(Named('s', second)));
  const auto at = [](long long second) { return kBase + ZqTimeInterval(second * kSecond); };
  struct Case {
    ZqTimeRange range;
    std::vector<std::string> expected;
  };
  // The range from 2 to 4 holds s2 but not s4, and the one from 0 to 1 misses s1, which lies on
  // its end. A range that ends before it starts is empty and not an error.
  const Case cases[] = {
      {ZqTimeRange(at(2), at(4)), {"s3", "s2"}},
      {ZqTimeRange(at(0), at(1)), {}},
      {ZqTimeRange(at(5), at(6)), {"s5"}},
      {ZqTimeRange(at(4), at(2)), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Subtypes(logger.ListLogEntries(c.range, {})), c.expected);
}

TEST_F(EventLogTest, ClearingHidesEventsUpToTheBookmark) {
  {
    ZqEventLogger logger("log", folder_.Path());
    // A log that has not been cleared reports time 0.
    EXPECT_EQ(logger.GetEventClearedTime(), ZqTimestamp(0LL));
    for (int second = 1; second <= 4; ++second) AddAt(logger, second, Event(Named('s', second)));
    const ZqTimestamp cleared = kBase + ZqTimeInterval(2 * kSecond);
    // The bookmark falls exactly on s2, the one event on which the two kinds of listing differ.
    logger.ClearEventsUptoTime(cleared);
    EXPECT_EQ(logger.GetEventClearedTime(), cleared);

    const ZqTimeRange all(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
    EXPECT_EQ(Subtypes(logger.ListLogEntries(all, {SystemEventSeverity::Debug, -1, false})),
              (std::vector<std::string>{"s4", "s3", "s2"}));  // at or after the bookmark
    EXPECT_EQ(Subtypes(logger.ListLogEntriesPaged({SystemEventSeverity::Debug, -1, false}, "").events),
              (std::vector<std::string>{"s4", "s3"}));  // strictly after it
    EXPECT_EQ(Subtypes(logger.ListLogEntries(all, {SystemEventSeverity::Debug, -1, true})).size(), 4u);
    EXPECT_EQ(Subtypes(logger.ListLogEntriesPaged({SystemEventSeverity::Debug, -1, true}, "").events).size(), 4u);

    // A later clearing replaces the time, also with an earlier one; nothing is removed.
    logger.ClearEventsUptoTime(kBase);
    EXPECT_EQ(logger.GetEventClearedTime(), kBase);
    // The bookmark now lies one second before s1, so all four events show again without asking for
    // cleared ones.
    EXPECT_EQ(logger.ListLogEntries(all, {}).size(), 4u);
  }
  ZQ_REQUIRE_TOOL("mdb_dump");
  // The bookmark is a list with the single key "stamp". The dump must hold one entry only: the
  // second clearing overwrote the first.
  const ZqHeapDataBlock bookmark = ZqBinaryWriter::WriteKeyValueList(ZqKeyValueList{{"stamp", kBase}});
  EXPECT_EQ(storagetest::Dump(EnvPath("log").string(), "metadata"),
            (std::vector<storagetest::DumpedEntry>{
                {storagetest::HexOfText("clearBookmark"), storagetest::HexOfBlock(bookmark)}}));
}

TEST_F(EventLogTest, PagesResumeWhereTheLastEnded) {
  ZqEventLogger logger("log", folder_.Path());
  for (int i = 0; i < 30; ++i) {
    // The debug events are e5, e11, e17, e23 and e29. The newest event is one of them, so the
    // first page has to skip it and starts at e28.
    AddAt(logger, i, Event(Named('e', i), i % 6 == 5 ? SystemEventSeverity::Debug : SystemEventSeverity::Error));
  }
  // 25 events of severity error, 5 debug ones in between.
  const ZqEventLoggerQuery query{SystemEventSeverity::Error, 10, false};
  std::string token;
  std::vector<size_t> sizes;
  std::vector<std::string> all;
  for (int page = 0; page < 3; ++page) {
    const EventLogPage result = logger.ListLogEntriesPaged(query, token);
    sizes.push_back(result.events.size());
    for (const std::string& subtype : Subtypes(result.events)) all.push_back(subtype);
    token = result.nextPageToken;
  }
  // The pages hold e28 to e18, e16 to e6 and e4 to e0, each without the debug events between.
  // Skipped events do not use up the page's limit of 10.
  EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 5}));
  EXPECT_EQ(all.front(), "e28");
  EXPECT_EQ(all.back(), "e0");
  // A token is the key at which the next page starts, going backwards. After key 0 the unsigned
  // 64-bit key wraps round to its greatest value, 2^64 - 1.
  EXPECT_EQ(token, "18446744073709551615");  // before the oldest event
  const EventLogPage end = logger.ListLogEntriesPaged(query, token);
  EXPECT_TRUE(end.events.empty());
  // The end token leads to itself with an empty page, so a caller can ask again without starting
  // over at the newest event.
  EXPECT_EQ(end.nextPageToken, token);

  // Text that is no number and a number beyond 64 bits fail with different exceptions. An empty
  // token is valid and means the newest event.
  EXPECT_THROW(logger.ListLogEntriesPaged(query, "abc"), std::invalid_argument);
  EXPECT_THROW(logger.ListLogEntriesPaged(query, "99999999999999999999999"), std::out_of_range);
  EXPECT_EQ(logger.ListLogEntriesPaged(query, "").events.size(), 10u);
}

TEST_F(EventLogTest, ThreadsAddAndListAtOnce) {
  ZqEventLogger logger("log", folder_.Path());
  const ZqTimeRange all(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 4; ++writer) {
    threads.emplace_back([&, writer] {
      for (int i = 0; i < 25; ++i) {
        // Writer 2 adds w200 to w224, so the names of the four writers do not overlap and a lost
        // or doubled event can be told apart.
        logger.AddEntry(Event(Named('w', writer * 100 + i)));
        logger.ListLogEntries(all, {SystemEventSeverity::Debug, 5, false});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> listed = Subtypes(logger.ListLogEntries(all, {}));
  // The clock stands still and the threads interleave freely, so the order is not fixed. Sorting
  // also brings equal names together, which std::unique needs.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed.size(), 100u);
  EXPECT_EQ(std::unique(listed.begin(), listed.end()), listed.end());
}

TEST_F(EventLogTest, EmptyLogPagesBackToTheFallback) {
  LmdbEventLogger logger("log", folder_.Path(), {10, 1});
  // With no event to continue from, the page gives back the start key if there is one, else the
  // fallback in the third argument, which is 0 by default.
  EXPECT_EQ(logger.ListLogEntriesPaged({}).nextKey, 0u);
  EXPECT_EQ(logger.ListLogEntriesPaged({}, 7).nextKey, 7u);
  EXPECT_EQ(logger.ListLogEntriesPaged({}, std::nullopt, 3).nextKey, 3u);
}

TEST_F(EventLogTest, RefusesInvalidOptions) {
  struct Case {
    LmdbEventLogger::Options options;
    const char* expected;
  };
  // The options are the maximum count and the number of events dropped when the log is full. With
  // {0, 0} both are invalid, and the maximum is the one reported.
  const Case cases[] = {
      {{10, 11}, "Invalid configuration, truncation amount cannot be larger than max count."},
      {{0, 0}, "Invalid configuration, max count must be larger than 0"},
      {{10, 0}, "Invalid configuration, truncation count must be larger than 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { LmdbEventLogger("log", folder_.Path(), c.options); }), c.expected);
  }
}

TEST_F(EventLogTest, FullLogDropsItsOldestThousandEvents) {
  // Fill the default log's series directly, in one transaction.
  const uint64_t stored = 10000;
  {
    // The environment gets the logger's own map size for this count, and the scope closes it
    // before the logger opens it: LMDB does not allow one process to open an environment twice at
    // once.
    Lmdb::Env env = LmdbEventLogger::CreateEnvironment(EnvPath("log"), stored);
    Lmdb::Txn txn = Lmdb::Txn::Create(env);
    Lmdb::TimeseriesDatabase events = Lmdb::TimeseriesDatabase::Open(txn, "events", {stored});
    const ZqHeapDataBlock body = ZqBinaryWriter::WriteKeyValueList(Event("old").AsList());
    // The 12 bytes before the body are the time and the severity. Only the time changes from event
    // to event, so one buffer serves the whole loop.
    std::vector<uint8_t> value(12 + body.Size());
    const int32_t severity = 30;
    std::memcpy(value.data() + 8, &severity, 4);
    std::memcpy(value.data() + 12, body.Data(), body.Size());
    for (uint64_t i = 0; i < stored; ++i) {
      // Times lie one nanosecond apart, so an event's time tells its index.
      const long long stamp = kBase.GetNanoSeconds() + static_cast<long long>(i);
      std::memcpy(value.data(), &stamp, 8);
      events.Append(txn, Lmdb::Entry{value.data(), value.size()});
    }
    txn.Commit();
  }
  ZqEventLogger logger("log", folder_.Path());
  AddAt(logger, 60, Event("new"));
  const ZqTimeRange all(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
  const std::vector<SystemEvent> listed = logger.ListLogEntries(all, {});
  // Adding to 10000 events drops the oldest 1000 first: 10000 - 1000 + 1 = 9001. The oldest one
  // left has index 1000.
  ASSERT_EQ(listed.size(), 9001u);
  EXPECT_EQ(listed.front().subtype, "new");
  EXPECT_EQ(listed.back().timestamp, ZqTimestamp(kBase.GetNanoSeconds() + 1000));
  const EventLogPage first = logger.ListLogEntriesPaged({SystemEventSeverity::Debug, 1, false}, "");
  // Dropping events does not renumber the rest: the new event has key 10000, and the page after it
  // starts at 9999.
  EXPECT_EQ(first.nextPageToken, "9999");  // the newest old event
}

TEST_F(EventLogTest, ReopeningWithASmallerMaximumTrims) {
  {
    LmdbEventLogger logger("log", folder_.Path(), {10, 1});
    for (int i = 0; i < 8; ++i) AddAt(logger, i, Event(Named('e', i)));
  }
  LmdbEventLogger logger("log", folder_.Path(), {5, 1});
  const ZqTimeRange all(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
  // Opening alone trims the log: of e0 to e7 the newest five stay.
  EXPECT_EQ(Subtypes(logger.ListLogEntries(all, {})), (std::vector<std::string>{"e7", "e6", "e5", "e4", "e3"}));
  AddAt(logger, 10, Event("e10"));
  // The log is at its maximum of 5, so the new event pushes out one, e3.
  EXPECT_EQ(Subtypes(logger.ListLogEntries(all, {})), (std::vector<std::string>{"e10", "e7", "e6", "e5", "e4"}));
}

TEST_F(EventLogTest, DeletesEventsBeforeATime) {
  ZqEventLogger logger("log", folder_.Path());
  for (int i = 0; i < 6; ++i) AddAt(logger, i, Event(Named('e', i)));
  // The limit is exclusive: e0, e1 and e2 go, while e3, logged at exactly this time, stays.
  EXPECT_EQ(logger.DeleteEntriesBefore(kBase + ZqTimeInterval(3 * kSecond)), 3u);
  EXPECT_EQ(logger.DeleteEntriesBefore(kBase), 0u);
  const ZqTimeRange all(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
  EXPECT_EQ(Subtypes(logger.ListLogEntries(all, {})), (std::vector<std::string>{"e5", "e4", "e3"}));
}

// A full memory map is not a damaged log: old events make room, the log stays.
TEST_F(EventLogTest, FullMemoryMapDropsOldEventsInsteadOfFailing) {
  ZqLogCapture log;
  LmdbEventLogger logger("log", folder_.Path(), {100, 10});  // LMDB's default 10 MiB map
  const ZqKeyValueList large{{"blob", std::string(300000, 'x')}};
  // A 10 MiB map has room for at most 34 blobs of 300000 bytes. The 60 events stay below the
  // maximum count of 100, so it is the map and not the count that forces old events out.
  for (int i = 0; i < 60; ++i) AddAt(logger, i, Event(Named('e', i), SystemEventSeverity::Message, large));
  const ZqTimeRange all(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
  const std::vector<std::string> listed = Subtypes(logger.ListLogEntries(all, {}));
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), "e59");
  EXPECT_LT(listed.size(), 60u);
  EXPECT_GE(log.Count("Event log memory map is full (Unable to"), 1u);
  EXPECT_EQ(logger.CheckReadable(), std::nullopt);
}

// A write that cannot succeed is reported; the log and its events stay.
TEST_F(EventLogTest, FailedWriteLeavesTheLogIntact) {
  ZqEventLogger logger("log", folder_.Path());
  AddAt(logger, 1, Event("kept"));
  const ZqKeyValueList huge{{"blob", std::string(40 * 1048576, 'x')}};
  // The blob of 40 MiB is larger than the whole map of about 32 MB, so dropping old events could
  // not make room for it.
  EXPECT_THROW(AddAt(logger, 2, Event("huge", SystemEventSeverity::Message, huge)), Lmdb::SizeError);
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { AddAt(logger, 3, Event("odd", static_cast<SystemEventSeverity>(20))); }),
      "Unknown severity level: 20");
  AddAt(logger, 4, Event("after"));
  const ZqTimeRange all(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
  // Neither failed write leaves a trace, and "kept" was not given up to make room.
  EXPECT_EQ(Subtypes(logger.ListLogEntries(all, {})), (std::vector<std::string>{"after", "kept"}));
  EXPECT_EQ(logger.CheckReadable(), std::nullopt);
  EXPECT_TRUE(fs::exists(EnvPath("log") / "data.mdb"));
}

// A store whose files are not LMDB's cannot be opened; the error says why.
TEST_F(EventLogTest, OpeningAForeignFileFailsWithLmdbsReason) {
  fs::create_directories(EnvPath("log"));
  ZqTestTempFolder::WriteFile(EnvPath("log") / "data.mdb", std::string(20000, 'x'));
  EXPECT_EQ(ZqErrorText<Lmdb::LmdbError>([&] { ZqEventLogger("log", folder_.Path()); }),
            "Unable to open database environment: MDB_INVALID: File is not an LMDB file");
  EXPECT_TRUE(fs::exists(EnvPath("log") / "data.mdb"));  // nothing is deleted on the way
}

TEST_F(EventLogTest, CheckReadableNamesADamagedEvent) {
  { ZqEventLogger logger("log", folder_.Path()); }
  struct Case {
    std::vector<uint8_t> value;
    std::string expected;
  };
  std::vector<uint8_t> badBody(12 + 8, 0);
  badBody[12] = 100;  // a body length far beyond the bytes that follow
  // The first value is shorter than the head. The second has a whole head but a broken body, and
  // only the start of its message is fixed.
  const Case cases[] = {
      {std::vector<uint8_t>(5, 0), "Event 0 cannot be read: Stored event has 5 bytes, fewer than its 12-byte head"},
      {badBody, "Event 0 cannot be read: "},
  };
  for (const Case& c : cases) {
    {
      Lmdb::Env env = LmdbEventLogger::CreateEnvironment(EnvPath("log"), 10000);
      Lmdb::Txn txn = Lmdb::Txn::Create(env);
      Lmdb::Db events = Lmdb::Db::Open(txn, "events", Lmdb::Db::Options{true});
      const uint64_t key = 0;
      // Key 0 is overwritten in both rounds, so the second kind of damage replaces the first.
      events.Set(txn, Lmdb::Entry{&key, 8}, Lmdb::Entry{c.value.data(), c.value.size()});
      txn.Commit();
    }
    ZqEventLogger logger("log", folder_.Path());
    const std::optional<std::string> damage = logger.CheckReadable();
    ASSERT_TRUE(damage.has_value());
    EXPECT_EQ(damage->substr(0, c.expected.size()), c.expected);
    // The log stays usable for new events.
    logger.AddEntry(Event("new"));
  }
}

}  // namespace

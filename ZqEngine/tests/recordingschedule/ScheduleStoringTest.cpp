// The key-value forms of recording schedules and the stored document of all sources, read back
// with jq, and what storing does with a damaged document.
#include <core/recordingschedule/ScheduledRecordingStoring.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <filesystem>
#include <string>

namespace schedule_storing_test {

namespace {

using ScheduledRecording::Weekday;
namespace Storing = ScheduledRecording::Storing;
namespace Serializer = ScheduledRecording::Serializer;
namespace Deserializer = ScheduledRecording::Deserializer;

// Key of the document in the store and, as File() shows, the name of its file.
constexpr const char* kKey = "RecordingSchedulesConfig";

// Builds an enabled schedule of one hour from Unix seconds, scaled to the nanoseconds of
// ZqTimestamp. 1710720000 gives the window 00:00 to 01:00 UTC on 2024-03-18.
RecordingSchedule Schedule(const std::string& name, int64_t startSeconds, RecordingScheduleWeekdays weekdays = {}) {
  return RecordingSchedule{true, name, ZqTimestamp(startSeconds * 1'000'000'000LL),
                           ZqTimestamp((startSeconds + 3600) * 1'000'000'000LL), std::move(weekdays)};
}

// The document is looked at in two ways: Jq reads the raw file and so checks the exact form on
// disk, while StoredSources goes through the store and gives just the order of the sources.
class ScheduleStoringTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return std::filesystem::path(ZqKeyValueAtomicStore().GetFolder()) / kKey; }
  std::string Jq(const std::string& filter) const {
    // With -e, jq exits with a status other than 0 when its last result is false or null, so a
    // filter that ends in a condition is checked by running it. With -c each result is on one
    // line, which is why the expected texts end in a line break.
    const auto result = zqtest::Run("jq -e -c " + zqtest::Quoted(filter) + " " + zqtest::Quoted(File().string()));
    EXPECT_EQ(result.exitCode, 0) << filter << ": " << result.output;
    return result.output;
  }
  // Gives the sources in document order, with duplicates if there are any. Every element must be a
  // key-value list with a text as its identifier, so this is for documents that have been stored
  // or repaired.
  std::vector<std::string> StoredSources() const {
    std::vector<std::string> sources;
    const ZqKeyValueList document = ZqKeyValueAtomicStore().Load(kKey);
    for (const ZqValue& element : document.Get("configs").GetValueList()) {
      sources.push_back(element.GetKeyValueList().Get("sourceIdentifier").GetString());
    }
    return sources;
  }

  ZqScopedXdgFolders mFolders;
};

TEST_F(ScheduleStoringTest, WeekdaysAreReadByTheirExactTextsAndWrittenInWeekOrder) {
  ZqKeyValueList form = Serializer::KvlFromSchedule(Schedule("a", 1710720000));
  // Changes a valid form in place: a repeated day, an unknown word and a day in lower case, with
  // Sunday ahead of Monday.
  form.Get("schedule")
      .GetKeyValueList()
      .AddOrOverwrite({"repeatedWeekdays", ZqValueList{ZqValue("Sunday"), ZqValue("Monday"), ZqValue("Sunday"),
                                                       ZqValue("Funday"), ZqValue("tuesday")}});
  const RecordingSchedule read = Deserializer::SingleSchedule(form);
  // The repeated Sunday counts once, and "Funday" and "tuesday" are passed over without an error.
  EXPECT_EQ(read.repeatedWeekdays, (RecordingScheduleWeekdays{Weekday::Monday, Weekday::Sunday}));
  EXPECT_EQ(
      ZqValue(Serializer::KvlFromSchedule(read)).ToJson(false),
      "{\"schedule\":{\"enabled\":true,\"name\":\"a\",\"startTime\":\"ZqTimestamp:2024-03-18T00:00:00.000000000Z\","
      "\"endTime\":\"ZqTimestamp:2024-03-18T01:00:00.000000000Z\",\"repeatedWeekdays\":[\"Monday\",\"Sunday\"]}}");
  // A plain ISO text is no timestamp.
  ZqKeyValueList plain = form;
  // The text is stored as a plain String, and the reader wants a value of the timestamp type. It
  // does not try to parse the text.
  plain.Get("schedule").GetKeyValueList().AddOrOverwrite({"startTime", "2024-03-18T00:00:00Z"});
  EXPECT_EQ(ZqThrownText([&] { Deserializer::SingleSchedule(plain); }),
            "runtime_error: ZqValue trying to get String as TimeStamp");
  ZqKeyValueList missing = form;
  missing.Get("schedule").GetKeyValueList().Remove("name");
  // A missing field is an error and gets no default, unlike an unknown weekday, which is dropped.
  EXPECT_EQ(ZqThrownText([&] { Deserializer::SingleSchedule(missing); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: name");
}

TEST_F(ScheduleStoringTest, TheDocumentHoldsOneElementPerSourceInIdentifierOrder) {
  ZQ_REQUIRE_TOOL("jq");
  // With no document stored, the result is an empty map and not an exception.
  EXPECT_TRUE(Storing::LoadRecordingSchedulesForSource("a", kKey).empty());
  EXPECT_FALSE(std::filesystem::exists(File())) << "a load writes nothing";
  // Identifiers in byte order, whatever the order of adding; a prefix first.
  RecordingScheduleMap schedules;
  // The weekdays are given as Friday, Monday; the checks below expect them in week order, in the
  // file and after loading.
  schedules["b1"] = Schedule("second", 1710720000, {Weekday::Friday, Weekday::Monday});
  schedules["B1"] = Schedule("upper", 1710723600);
  schedules["b"] = Schedule("prefix", 1710727200);
  Storing::StoreRecordingSchedulesForSource("a", schedules, kKey);
  EXPECT_EQ(Jq(".configs | length"), "1\n");
  EXPECT_EQ(Jq(".configs[0] | keys_unsorted"), "[\"sourceIdentifier\",\"schedules\"]\n");
  // Upper case sorts before lower case in bytes ('B' is 0x42, 'b' is 0x62), and "b" comes before
  // "b1" as its prefix.
  EXPECT_EQ(Jq("[.configs[0].schedules[] | .scheduleIdentifier]"), "[\"B1\",\"b\",\"b1\"]\n");
  EXPECT_EQ(Jq(".configs[0].schedules[0] | keys_unsorted"), "[\"schedule\",\"scheduleIdentifier\"]\n");
  EXPECT_EQ(Jq(".configs[0].schedules[2].schedule | keys_unsorted"),
            "[\"enabled\",\"name\",\"startTime\",\"endTime\",\"repeatedWeekdays\"]\n");
  EXPECT_EQ(Jq(".configs[0].schedules[2].schedule | [.startTime, .repeatedWeekdays]"),
            "[\"ZqTimestamp:2024-03-18T00:00:00.000000000Z\",[\"Monday\",\"Friday\"]]\n");
  // The output is not compared: a result of false makes jq fail, which Jq reports. The four
  // backslashes become two in the filter and one in the pattern, so the dot is matched literally.
  Jq(".configs[0].schedules[].schedule.startTime | test(\"^ZqTimestamp:[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
     "[0-9]{2}\\\\.[0-9]{9}Z$\")");
  const RecordingScheduleMap loaded = Storing::LoadRecordingSchedulesForSource("a", kKey);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded.at("b1").repeatedWeekdays, (RecordingScheduleWeekdays{Weekday::Monday, Weekday::Friday}));
  EXPECT_EQ(loaded.at("B1").startTime, ZqTimestamp(1710723600LL * 1'000'000'000LL));

  // Other sources go last; a replaced one keeps its place; an empty map removes a stored source
  // and appends one not stored.
  Storing::StoreRecordingSchedulesForSource("b", {{"x", Schedule("x", 1710730000)}}, kKey);
  Storing::StoreRecordingSchedulesForSource("c", {{"y", Schedule("y", 1710730000)}}, kKey);
  // "c" is already stored behind "b", so a replacement that removed and appended would give a, c,
  // b.
  Storing::StoreRecordingSchedulesForSource("b", {{"z", Schedule("z", 1710740000)}}, kKey);
  EXPECT_EQ(StoredSources(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Storing::LoadRecordingSchedulesForSource("b", kKey).begin()->first, RecordingScheduleIdentifier("z"));
  // For a stored source the empty map takes the whole element out, instead of leaving one with an
  // empty list.
  Storing::StoreRecordingSchedulesForSource("b", {}, kKey);
  EXPECT_EQ(StoredSources(), (std::vector<std::string>{"a", "c"}));
  Storing::StoreRecordingSchedulesForSource("d", {}, kKey);
  EXPECT_EQ(StoredSources(), (std::vector<std::string>{"a", "c", "d"}));
  // For a source not stored before, the same empty map leaves an element with no schedules.
  EXPECT_EQ(Jq(".configs[2].schedules"), "[]\n");
  // The message carries the full signature of the function, so a change of its parameters changes
  // this text too.
  EXPECT_EQ(ZqThrownText([&] { Storing::StoreRecordingSchedulesForSource("", {}, kKey); }),
            "runtime_error: void ScheduledRecording::Storing::StoreRecordingSchedulesForSource(const "
            "StreamGroupSourceIdentifier &, const std::map<RecordingScheduleIdentifier, RecordingSchedule> &, const "
            "std::string &)No source identifier provided");
}

// Several sources in one write, each as a store of its own would leave it.
TEST_F(ScheduleStoringTest, SeveralSourcesAreStoredInOneWriteAsEachAloneWouldBe) {
  Storing::StoreRecordingSchedulesForSource("a", {{"a1", Schedule("a1", 1710720000)}}, kKey);
  Storing::StoreRecordingSchedulesForSource("b", {{"b1", Schedule("b1", 1710720000)}}, kKey);
  Storing::StoreRecordingSchedulesForSource("c", {{"c1", Schedule("c1", 1710720000)}}, kKey);
  // b replaced in place, c removed, e and d (new, one of them empty) appended in identifier order.
  Storing::StoreRecordingSchedulesForSources(
      {{"e", {{"e1", Schedule("e1", 1710720000)}}}, {"b", {{"b2", Schedule("b2", 1710720000)}}}, {"c", {}}, {"d", {}}},
      kKey);
  // Given in the order e, b, c, d. "a" is not among them and stays; "b" keeps its place, and the
  // new ones follow sorted, the empty "d" included.
  EXPECT_EQ(StoredSources(), (std::vector<std::string>{"a", "b", "d", "e"}));
  EXPECT_EQ(Storing::LoadRecordingSchedulesForSource("b", kKey).begin()->first, RecordingScheduleIdentifier("b2"));
  EXPECT_EQ(Storing::LoadRecordingSchedulesForSource("a", kKey).begin()->first, RecordingScheduleIdentifier("a1"));
  // Loading alone cannot tell an empty source from one that is not stored; the list of sources
  // above shows that "d" is there.
  EXPECT_TRUE(Storing::LoadRecordingSchedulesForSource("d", kKey).empty());
  // An empty identifier among them: nothing is read or written.
  const std::string before = ZqTestTempFolder::ReadFile(File());
  // "f" is valid and would be stored alone. It is given along with the empty identifier to show
  // that the check of all identifiers comes before the write. The message names the function for a
  // single source here as well.
  EXPECT_EQ(ZqThrownText([&] {
              Storing::StoreRecordingSchedulesForSources({{"", {}}, {"f", {{"f1", Schedule("f1", 1710720000)}}}}, kKey);
            }),
            "runtime_error: void ScheduledRecording::Storing::StoreRecordingSchedulesForSource(const "
            "StreamGroupSourceIdentifier &, const std::map<RecordingScheduleIdentifier, RecordingSchedule> &, const "
            "std::string &)No source identifier provided");
  // The check can also be called alone, to refuse an identifier before anything else is done.
  EXPECT_NE(ZqThrownText([&] { Storing::RequireSourceIdentifier(""); }).find("No source identifier provided"),
            std::string::npos);
  EXPECT_EQ(ZqThrownText([&] { Storing::RequireSourceIdentifier("a"); }), kZqNothingThrown);
  // Compares the whole file, so a partial store of "f" or a rewrite in another form would show.
  EXPECT_EQ(ZqTestTempFolder::ReadFile(File()), before);
  // A damaged document keeps the other sources that can be read and takes all the given ones.
  ZqKeyValueAtomicStore().Store(
      kKey,
      ZqKeyValueList{{"configs", ZqValueList{ZqValue("garbage"), ZqValue(Serializer::KvlFromAllSchedulesForSource(
                                                                     "a", {{"a1", Schedule("a1", 1710720000)}}))}}});
  ZqLogCapture log;
  Storing::StoreRecordingSchedulesForSources(
      {{"g", {{"g1", Schedule("g1", 1710720000)}}}, {"h", {{"h1", Schedule("h1", 1710720000)}}}}, kKey);
  // Two sources are stored, but the document is read and repaired once, so there is one log line.
  EXPECT_EQ(log.Count("Error in recording schedules config file - recreating file"), 1u);
  // "garbage" is dropped, "a" is kept from the old document, and both given sources are appended
  // in one go.
  EXPECT_EQ(StoredSources(), (std::vector<std::string>{"a", "g", "h"}));
}

TEST_F(ScheduleStoringTest, TheFirstElementOfASourceIsReadAndDuplicateIdentifiersKeepTheFirst) {
  // Both forms have the same source and the same schedule identifier and differ just in the name,
  // which tells the tests below which one was read.
  const ZqKeyValueList first = Serializer::KvlFromAllSchedulesForSource("a", {{"s", Schedule("first", 1710720000)}});
  const ZqKeyValueList second = Serializer::KvlFromAllSchedulesForSource("a", {{"s", Schedule("second", 1710720000)}});
  ZqValueList twice = first.Get("schedules").GetValueList();
  // Puts the second "s" behind the first in one list, a document that a RecordingScheduleMap with
  // its unique keys could not produce.
  twice.push_back(second.Get("schedules").GetValueList().begin()[0]);
  ZqKeyValueList doubled = first;
  doubled.AddOrOverwrite({"schedules", twice});
  // A later entry with a known identifier neither replaces the first nor causes an error.
  EXPECT_EQ(Deserializer::SchedulesWithIdentifiers(doubled).at("s").name, "first");
  ZqKeyValueAtomicStore().Store(kKey, ZqKeyValueList{{"configs", ZqValueList{ZqValue(first), ZqValue(second)}}});
  // The same rule one level up: of two elements for "a", the first is read and the schedules are
  // not merged.
  EXPECT_EQ(Storing::LoadRecordingSchedulesForSource("a", kKey).at("s").name, "first");
}

// A document of which part cannot be read keeps the sources that can and a copy of itself; one
// that cannot be read at all becomes the stored source alone; an element without a source
// identifier makes the store fail and leaves the file.
TEST_F(ScheduleStoringTest, ADamagedDocumentKeepsWhatCanBeReadAndACopyOfItself) {
  ZqKeyValueAtomicStore store;
  const ZqKeyValueList other = Serializer::KvlFromAllSchedulesForSource("other", {{"o", Schedule("o", 1710720000)}});
  // One good element between two bad ones: a text where a key-value list belongs, and an
  // identifier that is a number. Reading has to go on past the first bad element to find "other".
  store.Store(kKey, ZqKeyValueList{{"configs", ZqValueList{ZqValue("garbage"), ZqValue(other),
                                                           ZqValue(ZqKeyValueList{{"sourceIdentifier", 17}})}}});
  // Read before the store call, which replaces the file; it is later compared with the copy.
  const std::string damaged = ZqTestTempFolder::ReadFile(File());
  ZqLogCapture log;
  Storing::StoreRecordingSchedulesForSource("a", {{"s", Schedule("s", 1710720000)}}, kKey);
  EXPECT_EQ(log.Count("Error in recording schedules config file - recreating file"), 1u);
  // Both bad elements are gone, "other" has kept its place and the new source follows it.
  EXPECT_EQ(StoredSources(), (std::vector<std::string>{"other", "a"}));
  EXPECT_EQ(Storing::LoadRecordingSchedulesForSource("other", kKey).at("o").name, "o");
  // The copy lies next to the document under its name with ".damaged" added and is the same byte
  // for byte, so nothing that was dropped is lost.
  EXPECT_EQ(ZqTestTempFolder::ReadFile(File().string() + ".damaged"), damaged);

  // Here the list itself is a text, so there are no elements to go through and nothing to carry
  // over.
  store.Store(kKey, ZqKeyValueList{{"configs", "not a list"}});
  Storing::StoreRecordingSchedulesForSource("a", {{"s", Schedule("s", 1710720000)}}, kKey);
  EXPECT_EQ(StoredSources(), (std::vector<std::string>{"a"}));
  // The capture is the same as above, so the count includes the first repair: two repairs, two
  // lines.
  EXPECT_EQ(log.Count("Error in recording schedules config file - recreating file"), 2u);

  // The identifier is absent here, while above it was there with the wrong type. The wrong type is
  // repaired by dropping the element; the absent key is passed on as an exception.
  store.Store(kKey, ZqKeyValueList{{"configs", ZqValueList{ZqValue(other), ZqValue(ZqKeyValueList{{"x", 1}})}}});
  const std::string before = ZqTestTempFolder::ReadFile(File());
  EXPECT_EQ(ZqThrownText([&] { Storing::StoreRecordingSchedulesForSource("a", {}, kKey); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: sourceIdentifier");
  // The exception comes before anything is written, so the good element "other" is still in the
  // file as it was.
  EXPECT_EQ(ZqTestTempFolder::ReadFile(File()), before);
}

}  // namespace

}  // namespace schedule_storing_test

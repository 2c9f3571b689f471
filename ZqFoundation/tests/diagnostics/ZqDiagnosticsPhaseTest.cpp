/*
 * Follows a diagnostics phase from its run to its stored form. A phase wraps a function that fills
 * an Info record; calling the phase runs the function and then resolves the result from the
 * measurements, unless the function has already settled it. The serializer turns such a record
 * into a key-value list and back. The last tests give it values and lists it must refuse, and
 * compare the exact error texts.
 */
#include <zqf/diagnostics/ZqDiagnosticsPhase.h>
#include <zqf/diagnostics/ZqDiagnosticsPhaseInfoSerializer.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using Info = ZqDiagnosticsPhaseInfo;
using Status = Info::PhaseStatus;
using Result = Info::PhaseResult;
using Obj = ZqKeyValueList;
using Arr = ZqValueList;

// Only the verdict varies. The texts play no part in the result: 42 dB is below 50 dB, yet a
// measurement made here with Failed fails its phase.
Info::TestMeasurement Measured(MeasurementResult result) { return {"level", "42 dB", "< 50 dB", result}; }

}  // namespace

TEST(ZqDiagnosticsPhaseTest, ResolvesTheResultFromTheMeasurements) {
  struct Case {
    const char* name;
    std::vector<MeasurementResult> measurements;
    std::function<void(Info&)> before;
    Status state;
    Result result;
  };
  using M = MeasurementResult;
  // Warnings count as passed, and a verdict outside the known values counts as failed. A result
  // set beforehand wins over the measurements, as in the skipped case with its failed measurement.
  // A phase that will reboot also stays Running, since it is not over yet.
  const Case cases[] = {
      {"warnings pass", {M::Passed, M::Warning, M::Warning}, nullptr, Status::Finished, Result::Passed},
      {"one failure fails", {M::Passed, M::Failed}, nullptr, Status::Finished, Result::Failed},
      {"no measurements pass", {}, nullptr, Status::Finished, Result::Passed},
      {"unknown verdict fails", {static_cast<M>(7)}, nullptr, Status::Finished, Result::Failed},
      {"skipped stays", {M::Failed}, [](Info& i) { i.SetSkipped(); }, Status::Finished, Result::Skipped},
      {"manual action stays",
       {},
       [](Info& i) { i.SetManualActionRequired(); },
       Status::Finished,
       Result::ManualActionRequired},
      {"will reboot stays running",
       {M::Failed},
       [](Info& i) { i.SetWillReboot(); },
       Status::Running,
       Result::WillReboot},
  };
  for (const Case& c : cases) {
    Info info("Level");
    // Set in each case so that the last check shows the progress gone after resolving, even where
    // the phase stays Running.
    info.SetProgress(0.5f);
    for (M m : c.measurements) info.AddMeasurement(Measured(m));
    // Comes after the measurements, so a skip or a reboot is set on a record that may already hold
    // a failure.
    if (c.before) c.before(info);
    info.ResolveResult();
    EXPECT_EQ(info.GetState(), c.state) << c.name;
    EXPECT_EQ(info.GetResult(), c.result) << c.name;
    EXPECT_FALSE(info.GetProgress()) << c.name;
  }
}

TEST(ZqDiagnosticsPhaseTest, RunningClearsMeasurementsAndProgress) {
  Info info("Level");
  // The record that AddMeasurement gives back already contains the new measurement.
  const Info copy = info.AddMeasurement(Measured(MeasurementResult::Failed));
  EXPECT_EQ(std::distance(copy.begin(), copy.end()), 1);
  info.SetProgress(0.25f);
  // Starting again drops what an earlier run left behind. Without this the old failure would still
  // decide the next result.
  info.SetRunning();
  EXPECT_EQ(info.begin(), info.end());
  EXPECT_FALSE(info.GetProgress());
  EXPECT_EQ(info.GetState(), Status::Running);
  EXPECT_EQ(info.GetResult(), Result::Pending);
}

TEST(ZqDiagnosticsPhaseTest, RunsItsFunctionThenResolves) {
  ZqDiagnosticsPhase phase("check_level", "Level", [](Info& info) {
    info.AddMeasurement(Measured(MeasurementResult::Warning));
    info.SetProgress(0.9f);
  });
  EXPECT_EQ(phase.GetIdentifier(), "check_level");
  phase.SetStatusRunnning();
  phase();
  // The single warning resolves to Passed; the function itself sets no result.
  EXPECT_EQ(phase.GetPhaseStatus().GetResult(), Result::Passed);
  EXPECT_EQ(phase.GetPhaseStatus().GetState(), Status::Finished);
  EXPECT_FALSE(phase.RebootsAfterRunning());

  ZqDiagnosticsPhase rebooting("update", "Update", [](Info& info) { info.SetWillReboot(); });
  rebooting();
  EXPECT_TRUE(rebooting.RebootsAfterRunning());
  // SetStatusRunnning was not called on this phase: the Running state comes from SetWillReboot,
  // and resolving leaves it in place.
  EXPECT_EQ(rebooting.GetPhaseStatus().GetState(), Status::Running);

  ZqDiagnosticsPhase empty("none", "None", nullptr);
  // Calling an empty std::function throws. The exception reaches the caller before anything is
  // resolved, so the record still equals a fresh one.
  EXPECT_THROW(empty(), std::bad_function_call);
  EXPECT_EQ(empty.GetPhaseStatus(), Info("None"));
}

TEST(ZqDiagnosticsPhaseTest, FreshRecordSerialisesPendingWithoutProgress) {
  const Obj list = ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhase(Info("Battery"));
  // The whole list is compared, so a phaseProgress key would fail the check: progress that is not
  // set is left out, while empty lists are written as empty arrays.
  EXPECT_EQ(list, (Obj{{"phaseName", "Battery"},
                       {"phaseStatus", "Pending"},
                       {"phaseResult", "Pending"},
                       {"measurements", Arr{}},
                       {"reports", Arr{}},
                       {"attachments", Arr{}}}));
  EXPECT_EQ(ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhaseVector({Info("a"), Info("b")}).Size(), 2u);
}

TEST(ZqDiagnosticsPhaseTest, RoundTripsThroughItsKeyValueForm) {
  Info info("Microphones", Status::Finished, Result::HumanFeedbackRequired);
  // 0.75 has an exact binary form, so the float still equals the double 0.75 when the list is
  // checked below. A value such as 0.9 would not.
  info.SetProgress(0.75f);
  info.AddMeasurement({"mic 3", "-42.5", "> -50", MeasurementResult::Passed});
  info.AddMeasurement({"mic 4", "-61", "> -50", MeasurementResult::Failed});
  // Expected values stand before measured ones in each entry. The first report expects -40 and
  // measured -42.5, which is 2.5 apart and within the tolerance of 3. The second has no parameter,
  // as Equal needs none.
  info.SetSemanticReport({
      {"Sensitivity",
       {{"level", "dB", -40.0}},
       {{"level", "dB", -42.5}},
       Criteria::WithinRangeOf,
       std::vector<SemanticValue>{{"tolerance", "dB", 3.0}},
       true},
      {"Serial",
       {{"serial", "", std::string("A12")}},
       {{"serial", "", std::string("A13")}},
       Criteria::Equal,
       {},
       false},
  });
  info.SetAttachments({{"levels.json", "levels", "{}"}});
  info.SetBackupUserData(Obj{{"resume", true}});

  const Obj list = ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhase(info);
  EXPECT_EQ(list.Get("phaseStatus"), ZqValue("Finished"));
  EXPECT_EQ(list.Get("phaseResult"), ZqValue("HumanFeedbackRequired"));
  EXPECT_EQ(list.Get("phaseProgress"), ZqValue(0.75));
  EXPECT_EQ(list.Get("measurements").GetValueList()[1], ZqValue(Obj{{"measurementName", "mic 4"},
                                                                    {"measurementMeasurement", "-61"},
                                                                    {"measurementValidator", "> -50"},
                                                                    {"measurementResult", "Failed"}}));
  // The numbers -40 and 3 are integers here but were set as doubles, so the comparison counts on
  // ZqValue treating them as equal.
  EXPECT_EQ(
      list.Get("reports").GetValueList()[0],
      ZqValue(Obj{
          {"name", "Sensitivity"},
          {"status", "Passed"},
          {"measured", Arr{Obj{{"name", "level"}, {"unit", "dB"}, {"value", -42.5}}}},
          {"expected",
           Obj{{"value", Arr{Obj{{"name", "level"}, {"unit", "dB"}, {"value", -40}}}},
               {"condition", Obj{{"criteria", "within"},
                                 {"parameter", Arr{Obj{{"name", "tolerance"}, {"unit", "dB"}, {"value", 3}}}}}}}}}));
  EXPECT_EQ(list.Get("attachments"),
            ZqValue(Arr{Obj{{"filename", "levels.json"}, {"key", "levels"}, {"value", "{}"}}}));

  Info back = ZqDiagnosticsPhaseInfoSerializer::DeserializeDiagnosticsPhase(list);
  // Backup data is not written to the list, so the record read back has none. It is copied over by
  // hand before the two records are compared.
  EXPECT_TRUE(back.GetBackupUserData().IsEmpty());
  back.SetBackupUserData(info.GetBackupUserData());
  EXPECT_EQ(back, info);
}

// The records accept these values when they are built; the error comes only when they are written.
// The casts make enum values that have no name to write, and WithinRangeOf is refused without a
// parameter because its range would be unknown.
TEST(ZqDiagnosticsPhaseTest, RefusesWhatItCannotWrite) {
  auto serialise = [](const Info& info) { ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhase(info); };
  Info within("x");
  within.SetSemanticReport({{"r", {}, {}, Criteria::WithinRangeOf, {}, true}});
  Info badCriteria("x");
  badCriteria.SetSemanticReport({{"r", {}, {}, static_cast<Criteria>(9), {}, true}});
  Info badVerdict("x");
  badVerdict.AddMeasurement(Measured(static_cast<MeasurementResult>(5)));
  EXPECT_EQ(ZqErrorText<std::exception>([&] { serialise(within); }), "No value provided for criteria 'WithinRangeOf'");
  EXPECT_EQ(ZqErrorText<std::exception>([&] { serialise(badCriteria); }), "Unknown criteria");
  EXPECT_EQ(ZqErrorText<std::exception>([&] { serialise(badVerdict); }),
            "Unknown MeasurementResult value encountered (5)");
  EXPECT_EQ(ZqErrorText<std::exception>([&] { serialise(Info("x", static_cast<Status>(3), Result::Passed)); }),
            "Unknown testPhaseStatus encountered when serializing ZqDiagnosticsPhaseInfo");
  EXPECT_EQ(ZqErrorText<std::exception>([&] { serialise(Info("x", Status::Running, static_cast<Result>(-1))); }),
            "Unknown testPhaseResult encountered when serializing ZqDiagnosticsPhaseInfo");
}

TEST(ZqDiagnosticsPhaseTest, RefusesWhatItCannotRead) {
  const Obj base = ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhase(Info("x"));
  // Replaces one key of a valid list, so each list read below has a single thing wrong and the
  // error can only come from that.
  auto with = [&](const char* key, ZqValue value) {
    return ZqKeyValueList::Extend(base, Obj{{key, std::move(value)}}, false, false);
  };
  const Obj report{{"name", "r"},
                   {"status", "Passed"},
                   {"measured", Arr{}},
                   {"expected", Obj{{"value", Arr{}}, {"condition", Obj{{"criteria", "equal"}}}}}};
  // The condition lies two levels down, so the changes are put back from the inside out: the
  // condition into the expected part, that part into the report, and the report into the list.
  // Changes to the report itself are merged first.
  auto withReport = [&](const Obj& changes, const Obj& conditionChanges = Obj{}) {
    Obj r = ZqKeyValueList::Extend(report, changes, false, false);
    Obj expected = r.Get("expected").GetKeyValueList();
    expected.AddOrOverwrite({"condition", ZqKeyValueList::Extend(expected.Get("condition").GetKeyValueList(),
                                                                 conditionChanges, false, false)});
    r.AddOrOverwrite({"expected", expected});
    return with("reports", Arr{r});
  };
  auto read = [](const Obj& list) { return ZqDiagnosticsPhaseInfoSerializer::DeserializeDiagnosticsPhase(list); };

  // Names are matched with their case: "Finished" is what the serializer writes, and "finished" is
  // refused.
  EXPECT_EQ(ZqErrorText<std::exception>([&] { read(with("phaseStatus", "finished")); }),
            "Unknown phase status encountered (finished)");
  EXPECT_EQ(ZqErrorText<std::exception>([&] { read(with("phaseResult", "Done")); }),
            "Unknown phase result encountered (Done)");
  EXPECT_EQ(ZqErrorText<std::exception>([&] {
              read(withReport(Obj{{"status", "Ok"}}));
            }),
            "Invalid status for semantic report (Ok)");
  EXPECT_EQ(ZqErrorText<std::exception>([&] {
              read(withReport(Obj{}, Obj{{"criteria", "about"}}));
            }),
            "Unknown criteria (about)");
  // Here the criteria is known but its parameter is absent, so the text is that of the failed key
  // lookup and not one about criteria.
  EXPECT_EQ(ZqErrorText<std::exception>([&] {
              read(withReport(Obj{}, Obj{{"criteria", "within"}}));
            }),
            "ZqKeyValueList::Get() Invalid key: parameter");
  EXPECT_EQ(ZqErrorText<std::exception>([&] {
              read(with("measurements", Arr{Obj{{"measurementName", "m"},
                                                {"measurementMeasurement", "1"},
                                                {"measurementValidator", "v"},
                                                {"measurementResult", "Good"}}}));
            }),
            "Unknown measurement result encountered (Good)");

  // A parameter beside another criteria is ignored.
  const Info read1 = read(withReport(Obj{}, Obj{{"parameter", Arr{Obj{{"name", "p"}, {"unit", ""}, {"value", 1}}}}}));
  // Stops the test before the first element is used if no report was read.
  ASSERT_EQ(read1.GetSemanticReport().size(), 1u);
  EXPECT_FALSE(read1.GetSemanticReport()[0].parameter.has_value());
  EXPECT_EQ(read1.GetSemanticReport()[0].criteria, Criteria::Equal);
}

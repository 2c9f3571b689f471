/*
 * The tests start tasks on a controller, which runs their phases in order while the test thread
 * goes on, and then compare what a recorder collected: snapshots of the phases, signalled errors
 * and the end of the task. Short phases written in place cover the general rules for refusal,
 * failure and destruction. Fake arrays, put into a test discovery that static lookup functions
 * search, cover searching, waiting and the device set-up modes. Each test starts a task, waits for
 * its end and only then reads the results. Two tests also hand JSON to outside programs, jq and
 * Python, as a second opinion.
 */
#include <modules/diagnostics/DiagnosticsDiscovery.h>
#include <modules/diagnostics/ZqDiagnosticsController.h>
#include <modules/diagnostics/ZqDiagnosticsModule.h>

#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/diagnostics/ZqDiagnosticsPhaseInfoSerializer.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "modules/diagnostics/DiagnosticsTestArrays.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Status = ZqDiagnosticsPhaseInfo::PhaseStatus;
using Result = ZqDiagnosticsPhaseInfo::PhaseResult;
using Mode = ZqDiagnosticsController::DeviceSetupMode;

// A gate that a phase waits on until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mMutex);
    // The flag changes under the mutex, so a waiter cannot test it, miss the notification and then
    // sleep for good. It is never set back: once open, the gate lets every later Wait() through.
    mOpen = true;
    mChanged.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate covers an Open() that came before the wait, which then returns at once, and
    // spurious wake-ups, after which the thread sleeps again.
    mChanged.wait(lock, [this] { return mOpen; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  // Guarded by mMutex.
  bool mOpen = false;
};

// The name seen in snapshots is the title, not the id: Phase("wait", ...) is later found as "Title
// wait".
ZqDiagnosticsPhase Phase(const std::string& id, std::function<void(ZqDiagnosticsPhaseInfo&)> action) {
  return ZqDiagnosticsPhase(id, "Title " + id, std::move(action));
}

// Keeps phase order, so entry i belongs to phase i.
std::vector<Result> ResultsOf(const RunningDiagnosticTaskInfo& info) {
  std::vector<Result> results;
  for (const auto& phase : info.phases) results.push_back(phase.GetResult());
  return results;
}

// Writes one digit per phase, in phase order, from the numeric value of its state: 0 pending, 1
// running, 2 finished. "210" thus means the first phase is finished, the second running and the
// third still pending. The expected strings depend on these enum values, so renumbering the states
// breaks them.
std::string StatesOf(const RunningDiagnosticTaskInfo& info) {
  std::string text;
  for (const auto& phase : info.phases) text += std::to_string(static_cast<int>(phase.GetState()));
  return text;
}

// Millisecond waits, so that a lookup meant to fail gives up quickly instead of using the default
// window of 60 seconds.
const DiagnosticsDiscovery::WaitTiming kQuickWaits{std::chrono::milliseconds(1), std::chrono::milliseconds(300),
                                                   std::chrono::milliseconds(5)};

}  // namespace

TEST(ZqDiagnosticsControllerTest, ASecondStartWhileATaskRunsIsRefusedAndTheFirstEndsUnchanged) {
  ZqDiagnosticsController controller(nullptr);
  DiagnosticsRecorder recorder(controller);
  // Holds the first task inside its phase; without it that task could be over before the second
  // start, which would then be accepted.
  Gate gate;
  const DiagnosticError first =
      controller.StartTask({"First", "runs", DiagnosticTaskType::Test}, {Phase("wait", [&](auto&) { gate.Wait(); })});
  EXPECT_EQ(first, DiagnosticError{});
  EXPECT_TRUE(controller.IsCurrentlyRunning());
  const DiagnosticError second =
      controller.StartTask({"Second", "refused", DiagnosticTaskType::Test}, {Phase("other", [](auto&) {})});
  EXPECT_EQ(second,
            (DiagnosticError{DiagnosticErrorType::AlreadyRunning, "A diagnostics procedure is already running."}));
  EXPECT_EQ(SerializeDiagnosticError(second).Get("errorType").GetString(), "AlreadyRunning");
  // Must come before the wait below, as the phase cannot end while the gate is closed.
  gate.Open();
  ASSERT_TRUE(recorder.WaitForEnd());
  // The information stays readable after the end, and still describes the first task: the refused
  // start replaced neither its name nor its phases.
  const RunningDiagnosticTaskInfo info = controller.GetRunningTaskInfo();
  EXPECT_EQ(info.name, "First");
  ASSERT_EQ(info.phases.size(), 1u);
  EXPECT_EQ(info.phases[0].GetName(), "Title wait");
  EXPECT_EQ(info.phases[0].GetResult(), Result::Passed);
}

// An exception leaving a phase's action ends the whole run: its text becomes the description of a
// RuntimeException error, and the phases after it are marked Skipped without being called.
TEST(ZqDiagnosticsControllerTest, APhaseThatThrowsFailsItselfSkipsTheRestAndSignalsOneError) {
  ZqDiagnosticsController controller(nullptr);
  DiagnosticsRecorder recorder(controller);
  bool thirdRan = false;
  ASSERT_EQ(
      controller.StartTask({"Three", "phases", DiagnosticTaskType::Action},
                           {Phase("one", [](auto&) {}), Phase("two", [](auto&) { throw std::runtime_error("x"); }),
                            Phase("three", [&](auto&) { thirdRan = true; })}),
      DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_FALSE(thirdRan);
  EXPECT_EQ(recorder.Errors(), (std::vector<DiagnosticError>{{DiagnosticErrorType::RuntimeException, "x"}}));
  EXPECT_EQ(ResultsOf(recorder.Snapshots().back()),
            (std::vector<Result>{Result::Passed, Result::Failed, Result::Skipped}));
  // All pending; one running, one finished; two running; the failure's own snapshot.
  std::vector<std::string> states;
  for (const auto& snapshot : recorder.Snapshots()) states.push_back(StatesOf(snapshot));
  // The step from "210" to "222" is a single snapshot: the phase that threw and the skipped one
  // become finished together. State alone does not tell them apart; the results checked above do.
  EXPECT_EQ(states, (std::vector<std::string>{"000", "100", "200", "210", "222"}));
  EXPECT_FALSE(controller.IsCurrentlyRunning());
}

// Unlike an exception, a Failed measurement marks its own phase Failed but signals no error and
// lets the next phase run. A Warning leaves its phase Passed.
TEST(ZqDiagnosticsControllerTest, AFailedMeasurementFailsOnlyItsPhase) {
  ZQ_REQUIRE_TOOL("jq");
  ZqDiagnosticsController controller(nullptr);
  DiagnosticsRecorder recorder(controller);
  // The actions call back into the controller that is running them, so logging has to work from
  // inside a phase.
  ZqDiagnosticsController* self = &controller;
  ASSERT_EQ(controller.StartTask(
                {"Measured", "", DiagnosticTaskType::Test},
                {Phase("fails",
                       [self](ZqDiagnosticsPhaseInfo& info) {
                         self->LogMeasurement(info, {"Check", "found", "wanted", MeasurementResult::Failed});
                       }),
                 Phase("warns",
                       [self](ZqDiagnosticsPhaseInfo& info) {
                         self->LogMeasurement(info, {"Check", "found", "wanted", MeasurementResult::Warning});
                       })}),
            DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_TRUE(recorder.Errors().empty());
  const std::vector<RunningDiagnosticTaskInfo> snapshots = recorder.Snapshots();
  EXPECT_EQ(ResultsOf(snapshots.back()), (std::vector<Result>{Result::Failed, Result::Passed}));
  std::vector<std::string> states;
  for (const auto& snapshot : snapshots) states.push_back(StatesOf(snapshot));
  // With no exception the second phase goes through its own running state, "21", where a throw
  // would have jumped straight to all finished.
  EXPECT_EQ(states, (std::vector<std::string>{"00", "10", "20", "21", "22"}));

  // The snapshots as the status stream sends them, read back by jq.
  ZqValueList phases = ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhaseVector(snapshots.back().phases);
  ZqKeyValueList document;
  document.Add({"phases", phases});
  const std::string json = ZqValue(document).ToJson(false);
  const std::string path = testing::TempDir() + "/diagnostics-snapshot.json";
  {
    // The inner block ends with fclose, which flushes the buffered text; jq would otherwise read
    // an empty or cut-off file.
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(json.c_str(), file);
    std::fclose(file);
  }
  // The filter reduces each phase to name, status, result and its measurement results joined by
  // commas, then compares the whole list with the expected one, so that order and number of phases
  // count too.
  const std::string filter =
      "[.phases[] | [.phaseName, .phaseStatus, .phaseResult, (.measurements | map(.measurementResult) | join(\",\"))]] "
      "== "
      "[[\"Title fails\",\"Finished\",\"Failed\",\"Failed\"],[\"Title warns\",\"Finished\",\"Passed\",\"Warning\"]]";
  // With -e, jq exits with 0 only if its last output is neither false nor null, so a failed
  // comparison becomes a non-zero status. The single quotes keep the shell from touching the
  // filter, which must therefore hold none itself.
  EXPECT_EQ(std::system(("jq -e '" + filter + "' " + path + " >/dev/null").c_str()), 0) << json;
  std::remove(path.c_str());
}

TEST(ZqDiagnosticsControllerTest, SerializesErrorsByTheirTexts) {
  struct Case {
    DiagnosticErrorType type;
    const char* text;
  };
  for (const Case& c :
       {Case{DiagnosticErrorType::None, "None"}, Case{DiagnosticErrorType::AlreadyRunning, "AlreadyRunning"},
        Case{DiagnosticErrorType::NoArrayFound, "NoArrayFound"},
        Case{DiagnosticErrorType::ArgumentValidationError, "ArgumentValidationError"},
        Case{DiagnosticErrorType::RuntimeException, "RuntimeException"}}) {
    // Both entries are present for None as well, so a reader of the list need not treat success as
    // a special shape.
    const ZqKeyValueList list = SerializeDiagnosticError({c.type, c.type == DiagnosticErrorType::None ? "" : "why"});
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list.begin()->Key(), "errorType");
    EXPECT_EQ(list.Get("errorType").GetString(), c.text);
    EXPECT_EQ(list.Get("errorDescription").GetString(), c.type == DiagnosticErrorType::None ? "" : "why");
  }
  try {
    // 9 lies outside the enumerators in the table above; such a value throws rather than being
    // serialised under some default text.
    SerializeDiagnosticError({static_cast<DiagnosticErrorType>(9), ""});
    // Reached only if nothing was thrown; without it a missing exception would go unnoticed.
    ADD_FAILURE() << "an unknown type serialised";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "DiagnosticErrorTypeToString: Unknown enum value");
  }
}

TEST(ZqDiagnosticsControllerTest, DestroyingTheControllerWaitsForTheRunningTask) {
  Gate gate;
  // Atomic because the task sets it while the test thread may look at it.
  std::atomic<bool> ended{false};
  auto controller = std::make_unique<ZqDiagnosticsController>(nullptr);
  ASSERT_EQ(controller->StartTask({"Long", "", DiagnosticTaskType::Test}, {Phase("wait",
                                                                                 [&](auto&) {
                                                                                   gate.Wait();
                                                                                   ended = true;
                                                                                 })}),
            DiagnosticError{});
  // The reset runs on a thread of its own because it blocks until the phase ends, and only this
  // thread can open the gate. The explicit async policy matters: a deferred call would not start
  // by itself, and wait_for would report deferred instead of timeout.
  auto destroyed = std::async(std::launch::async, [&] { controller.reset(); });
  // Still not done after 50 ms: the destructor is held up by the closed gate.
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.Open();
  destroyed.get();
  // The flag is set after the gate wait, so finding it true once the reset has returned shows that
  // the destructor waited for the action to finish, not merely asked it to stop.
  EXPECT_TRUE(ended);
}

TEST(ZqDiagnosticsControllerTest, TheModuleNamesItselfAndNeedsNoOtherModule) {
  ZqDiagnosticsModule module;
  EXPECT_EQ(module.GetModuleId(), "com.brellix.ZqDiagnosticsModule");
  EXPECT_EQ(module.GetModuleName(), "ZqDiagnosticsModule");
  EXPECT_TRUE(module.GetModuleDependencies().empty());
  EXPECT_TRUE(module.GetModuleRoles().empty());
  // A module that has only been constructed has no controller yet, so callers have to expect null
  // here.
  EXPECT_EQ(module.GetDiagnosticsController(), nullptr);
}

// Identifiers must match in full and in case, while a serial number matches by its ending.
TEST(DiagnosticsDiscoveryTest, FindsArraysByWholeIdentifierAndSerialTail) {
  DiagnosticsTestDiscovery discovery;
  const auto a = std::make_shared<DiagnosticsTestArray>("Array-A", "12345");
  // Differs from the first identifier only in case, and shares the serial ending "345" but not
  // "2345", so the searches below can tell a unique tail from an ambiguous one.
  const auto b = std::make_shared<DiagnosticsTestArray>("array-a", "99345");
  discovery.Add(a);
  discovery.Add(b);
  EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithIdentifier("Array-A"), a);
  EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithIdentifier("array-a"), b);
  EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithIdentifier("ARRAY-A"), nullptr);
  EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithIdentifier("Array"), nullptr);
  EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithSerial("2345"), a);
  // Both serials end in "345"; the array added first wins.
  EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithSerial("345"), a) << "the first of two matches";
  EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithSerial("99345"), b);
  // "1234" begins the serial 12345 but does not end it, so it is no match.
  EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithSerial("1234"), nullptr);
  EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithSerial(""), a);
  // The braces make an empty std::function, and calling one throws this exception. An array must
  // be present for the criterion to be called at all.
  EXPECT_THROW(DiagnosticsDiscovery::FindConnectedArrayMatchingCriteria({}), std::bad_function_call);
}

TEST(DiagnosticsDiscoveryTest, WaitsFailWithTheTextAfterTheWindow) {
  DiagnosticsTestDiscovery discovery;
  // Has to be in place before the first wait, as each of the failing waits below uses up its whole
  // window.
  const DiagnosticsDiscovery::ScopedWaitTiming timing(kQuickWaits);
  // A freshly made timing keeps the default even while the scoped one is in force.
  EXPECT_EQ(DiagnosticsDiscovery::WaitTiming{}.window, std::chrono::seconds(60));
  discovery.Add(std::make_shared<DiagnosticsTestArray>("Array-A", "12345"));
  struct Case {
    std::function<std::shared_ptr<ZqMicrophoneArray>()> wait;
    const char* error;
  };
  // "2345" is only the tail of the present serial 12345: the whole-serial wait rejects it here,
  // while the plain wait accepts the same text after the loop. "array-a" fails on case alone.
  const Case cases[] = {
      {[] { return DiagnosticsDiscovery::WaitForArray("777"); }, "No array was found with serial number 777"},
      {[] { return DiagnosticsDiscovery::WaitForArrayWithWholeSerial("2345"); },
       "No array was found with serial number 2345"},
      {[] { return DiagnosticsDiscovery::WaitForArrayWithWholeSerial(""); }, "No array was found with serial number "},
      {[] { return DiagnosticsDiscovery::WaitForArrayWithIdentifier("array-a"); },
       "No array was found with identifier array-a"},
  };
  for (const Case& c : cases) {
    try {
      c.wait();
      ADD_FAILURE() << "found an array for: " << c.error;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
  EXPECT_NE(DiagnosticsDiscovery::WaitForArray("2345"), nullptr);
  EXPECT_NE(DiagnosticsDiscovery::WaitForArrayWithWholeSerial("12345"), nullptr);
}

TEST(DiagnosticsDiscoveryTest, AWaitReturnsAnArrayThatShowsUpLater) {
  DiagnosticsTestDiscovery discovery;
  // The long window is just an upper limit for a slow machine; the wait returns as soon as it
  // finds the array.
  const DiagnosticsDiscovery::ScopedWaitTiming timing(
      {std::chrono::milliseconds(1), std::chrono::milliseconds(20000), std::chrono::milliseconds(5)});
  const auto later = std::make_shared<DiagnosticsTestArray>("Later", "55555");
  // The array may be added before or after the waiting thread first looks. Both orders must give
  // the same result, so the test needs no synchronisation between them.
  auto waiting = std::async(std::launch::async, [] { return DiagnosticsDiscovery::WaitForArray("55555"); });
  discovery.Add(later);
  EXPECT_EQ(waiting.get(), later);
}

// Common ground for the set-up tests: two arrays, of which one is normally named in the call, and
// a controller with its recorder. The member order matters, as destruction goes in reverse.
class DeviceSetupTest : public testing::Test {
 protected:
  void SetUp() override {
    // Two images for "NN" test that the newer one, 3.1.0, is chosen. The 9.0.0 image for "QQ"
    // would win if the version were compared without regard to the product.
    target->firmwares = {{"/fw/a", "firmware-NN-2-0-0.mcs", "NN"},
                         {"/fw/b", "firmware-NN-3-1-0.mcs", "NN"},
                         {"/fw/c", "firmware-QQ-9-0-0.mcs", "QQ"}};
    // Added first, so code that simply took the first array found would act on the wrong one and
    // leave events on it.
    discovery.Add(other);
    discovery.Add(target);
  }

  // The serial passed here is the one to be written to the array, not the one used to find it; the
  // array is found by its identifier.
  static ZqKeyValueList Settings(const std::string& serial) {
    ZqKeyValueList settings;
    settings.Add({"Array serial number", serial});
    settings.Add({"Array article number", std::string("A-1")});
    return settings;
  }

  DiagnosticsTestDiscovery discovery;
  DiagnosticsDiscovery::ScopedWaitTiming timing{kQuickWaits};
  std::shared_ptr<DiagnosticsTestArray> other = std::make_shared<DiagnosticsTestArray>("other", "11111");
  std::shared_ptr<DiagnosticsTestArray> target = std::make_shared<DiagnosticsTestArray>("target", "22222");
  // Declared after the arrays, the timing and the discovery, so it is destroyed before them. Its
  // destructor waits for a running task, which may still be using all three.
  ZqDiagnosticsController controller{nullptr};
  DiagnosticsRecorder recorder{controller};
};

TEST_F(DeviceSetupTest, AFullSetUpActsOnTheNamedArrayOnly) {
  ASSERT_EQ(controller.StartDeviceSetup("target", Settings("34567"), Mode::Full, "NN"), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_TRUE(recorder.Errors().empty()) << recorder.Errors().front().description;
  const RunningDiagnosticTaskInfo info = controller.GetRunningTaskInfo();
  EXPECT_EQ(info.name, "Morvane setup");
  EXPECT_EQ(info.description, "Write firmware and factory settings to array");
  EXPECT_EQ(info.type, DiagnosticTaskType::Action);
  std::vector<std::string> names;
  for (const auto& phase : info.phases) names.push_back(phase.GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"Verify factory settings", "Vitalize microphone array",
                                             "Write factory settings", "Upload firmware", "Reboot array"}));
  EXPECT_EQ(ResultsOf(info), std::vector<Result>(5, Result::Passed));
  // Five phases but four events: verifying the settings does nothing to the array that it records.
  // Of the two "NN" images the one with the higher version was uploaded.
  EXPECT_EQ(target->Events(), (std::vector<std::string>{"vitalize", "write 34567", "upgrade 3.1.0", "reboot"}));
  EXPECT_EQ(target->Serial(), "34567");
  EXPECT_TRUE(other->Events().empty());
  EXPECT_EQ(other->Serial(), "11111");
  // The upload's progress reached the snapshots.
  bool sawHalf = false;
  for (const auto& snapshot : recorder.Snapshots()) {
    // Index 3 is the "Upload firmware" phase. The exact comparison is sound because 0.5 has an
    // exact binary form.
    sawHalf = sawHalf || snapshot.phases[3].GetProgress() == 0.5f;
  }
  EXPECT_TRUE(sawHalf);
}

// A USB array is known by its device label, which holds its bus address: its vitalize, its
// factory write and its reboot each reset it, and it enumerates again at a new address of the
// same bus and port (without serial number after the vitalize). A full set-up follows it there,
// and leaves the arrays at the bus's other port and at that port of another bus alone.
TEST_F(DeviceSetupTest, AFullSetUpFollowsAUsbArrayThatEnumeratesAgainAfterEachReset) {
  // For example, label(1, 3, 5) gives "usb:001:003:005-(0x2e33,0x0001)"; between incarnations of
  // one array only the third number changes.
  const auto label = [](int bus, int port, int address) {
    char text[64];
    std::snprintf(text, sizeof text, "usb:%03d:%03d:%03d-(0x2e33,0x0001)", bus, port, address);
    return std::string(text);
  };
  // Guards the list of incarnations, which grows on the thread that raises the events while the
  // test thread reads it elsewhere.
  std::mutex mutex;
  std::vector<std::shared_ptr<DiagnosticsTestArray>> incarnations;
  // A named std::function, captured by reference, so that the event handler can call it again for
  // the next address.
  std::function<void(int)> attach = [&](int address) {
    auto array = std::make_shared<DiagnosticsTestArray>(label(1, 3, address), "22222");
    array->firmwares = target->firmwares;
    // The handler is stored in the array itself; capturing a shared_ptr to it would make a cycle
    // and keep the array alive for good. Hence the weak pointer.
    array->onEvent = [&, address, self = std::weak_ptr<DiagnosticsTestArray>(array)](const std::string& event) {
      // Only these three events act as a reset. "upgrade 3.1.0" returns here, so the array keeps
      // its address during the upload. The rfind from position 0 is a prefix test, as the write
      // event carries the serial number.
      if (event != "vitalize" && event.rfind("write ", 0) != 0 && event != "reboot") return;
      // A strong reference keeps the old array alive after its removal, until its state has been
      // handed on.
      const auto gone = self.lock();
      discovery.Remove(gone);
      // Takes the mutex itself, so the lock below may only be taken after it returns; holding it
      // across this call would deadlock.
      attach(address + 1);
      std::lock_guard<std::mutex> lock(mutex);
      // The last entry is the successor just attached. It was built with serial 22222, so without
      // this step a serial written before the reset would be lost.
      incarnations.back()->TakeStateOf(*gone);
    };
    {
      std::lock_guard<std::mutex> lock(mutex);
      incarnations.push_back(array);
    }
    discovery.Add(array);
  };
  attach(5);
  // Both bystanders use address 6, the very number the target gets after its first reset.
  // Following the address without also checking bus and port could land on one of them.
  const auto neighbour = std::make_shared<DiagnosticsTestArray>(label(1, 4, 6), "33333");
  const auto otherBus = std::make_shared<DiagnosticsTestArray>(label(2, 3, 6), "44444");
  discovery.Add(neighbour);
  discovery.Add(otherBus);

  // This label is out of date as soon as the vitalize resets the array, so the later phases have
  // to find it under its new one.
  ASSERT_EQ(controller.StartDeviceSetup(label(1, 3, 5), Settings("34567"), Mode::Full, "NN"), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  for (const auto& error : recorder.Errors()) ADD_FAILURE() << error.description;
  EXPECT_EQ(ResultsOf(controller.GetRunningTaskInfo()), std::vector<Result>(5, Result::Passed));
  std::vector<std::string> events;
  std::vector<std::string> identifiers;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& array : incarnations) {
      identifiers.push_back(array->GetArrayIdentifier());
      for (const std::string& event : array->Events()) events.push_back(array->GetArrayIdentifier() + " " + event);
    }
  }
  // Address 5 is vitalized and comes back as 6, is written there and comes back as 7, where both
  // the upload and the reboot happen, since an upload causes no reset.
  EXPECT_EQ(events, (std::vector<std::string>{label(1, 3, 5) + " vitalize", label(1, 3, 6) + " write 34567",
                                              label(1, 3, 7) + " upgrade 3.1.0", label(1, 3, 7) + " reboot"}));
  // Three resets after the first attachment give addresses 5, 6, 7 and 8.
  ASSERT_EQ(identifiers.size(), 4u) << "it came back after each reset";
  EXPECT_EQ(incarnations.back()->Serial(), "34567");
  EXPECT_TRUE(neighbour->Events().empty());
  EXPECT_TRUE(otherBus->Events().empty());
  // The handlers refer to locals of this test, while the fixture's discovery outlives them and
  // still holds the last array. Clearing them ensures that none runs on dead references.
  for (auto& array : incarnations) array->onEvent = nullptr;
}

// Verification comes first, so a serial of "12" stops the run before anything has touched the
// array: the write and the reboot are skipped and the old serial stays.
TEST_F(DeviceSetupTest, SettingsThatBreakTheSchemaFailTheVerifyPhaseAndNothingIsWritten) {
  ASSERT_EQ(controller.StartDeviceSetup("target", Settings("12"), Mode::FactoryOnly, ""), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  ASSERT_EQ(recorder.Errors().size(), 1u);
  // rfind from position 0 returns 0 only if the text starts this way; the validator's details
  // after it are left open.
  EXPECT_EQ(
      recorder.Errors()[0].description.rfind("Factory settings validation error:\n Json schema validation failed", 0),
      0u)
      << recorder.Errors()[0].description;
  EXPECT_EQ(controller.GetRunningTaskInfo().name, "Network array setup");
  EXPECT_EQ(ResultsOf(controller.GetRunningTaskInfo()),
            (std::vector<Result>{Result::Failed, Result::Skipped, Result::Skipped}));
  EXPECT_TRUE(target->Events().empty());
  EXPECT_EQ(target->Serial(), "22222");
}

// Without a schema the same "12" that fails above is written, and the verify phase passes with a
// Warning measurement. An array that cannot reboot by itself ends that phase as
// ManualActionRequired, with no error and no reboot event.
TEST_F(DeviceSetupTest, SettingsWrittenUncheckedLeaveAWarning) {
  target->schemaAvailable = false;
  target->rebootSupported = false;
  ASSERT_EQ(controller.StartDeviceSetup("target", Settings("12"), Mode::FactoryOnly, ""), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_TRUE(recorder.Errors().empty());
  const RunningDiagnosticTaskInfo info = controller.GetRunningTaskInfo();
  EXPECT_EQ(ResultsOf(info), (std::vector<Result>{Result::Passed, Result::Passed, Result::ManualActionRequired}));
  const std::vector<ZqDiagnosticsPhaseInfo::TestMeasurement> measurements(info.phases[0].begin(), info.phases[0].end());
  ASSERT_EQ(measurements.size(), 1u);
  EXPECT_EQ(measurements[0].measurement, "Factory settings not validated");
  EXPECT_EQ(measurements[0].result, MeasurementResult::Warning);
  EXPECT_EQ(target->Events(), (std::vector<std::string>{"write 12"}));
}

TEST_F(DeviceSetupTest, FirmwareOnlyUsesTheNamedArrayNeverAnEarlierSerial) {
  // An earlier set-up wrote the other array's serial number.
  ASSERT_EQ(controller.StartDeviceSetup("other", Settings("11111"), Mode::FactoryOnly, ""), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  // The wait before this is needed, as a start during a running task is refused. No settings are
  // given, so the identifier is all that can lead to the right array; a serial kept from the first
  // run would lead to the other one.
  ASSERT_EQ(controller.StartDeviceSetup("target", {}, Mode::FirmwareOnly, "QQ"), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_EQ(controller.GetRunningTaskInfo().description, "Write firmware to array");
  // No write event: this mode leaves the factory settings alone.
  EXPECT_EQ(target->Events(), (std::vector<std::string>{"upgrade 9.0.0", "reboot"}));
  EXPECT_EQ(other->Events(), (std::vector<std::string>{"write 11111", "reboot"}));
}

TEST_F(DeviceSetupTest, ModesRunTheirPhasesAndRefuseUnknownModes) {
  struct Case {
    Mode mode;
    std::vector<std::string> phases;
    std::vector<std::string> events;
  };
  // No image matches the "missing" product passed below; the firmware run still records an
  // upgrade, with -1.-1.-1 as its version, and goes on to reboot.
  const Case cases[] = {
      {Mode::VitalizeOnly, {"vitalize_array", "reboot_array"}, {"vitalize", "reboot"}},
      {Mode::FirmwareOnly, {"upload_array_firmware", "reboot_array"}, {"upgrade -1.-1.-1", "reboot"}},
  };
  for (const Case& c : cases) {
    // A new array for each case, named after the numeric mode, so that its event list starts
    // empty.
    auto array = std::make_shared<DiagnosticsTestArray>("mode-" + std::to_string(static_cast<int>(c.mode)), "");
    discovery.Add(array);
    ASSERT_EQ(controller.StartDeviceSetup(array->GetArrayIdentifier(), {}, c.mode, "missing"), DiagnosticError{});
    ASSERT_TRUE(recorder.WaitForEnd());
    EXPECT_EQ(controller.GetRunningTaskInfo().phases.size(), c.phases.size());
    EXPECT_EQ(array->Events(), c.events);
  }
  try {
    // An unknown mode throws from the call itself, instead of returning a DiagnosticError, and
    // leaves no task running.
    controller.StartDeviceSetup("target", {}, static_cast<Mode>(7), "");
    ADD_FAILURE() << "an unknown mode started";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown device setup mode description");
  }
  EXPECT_FALSE(controller.IsCurrentlyRunning());
}

TEST_F(DeviceSetupTest, AMissingArrayOrProductionViewFailsTheFirstPhase) {
  target->hasProductionView = false;
  ASSERT_EQ(controller.StartDeviceSetup("absent", {}, Mode::VitalizeOnly, ""), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  ASSERT_EQ(controller.StartDeviceSetup("target", {}, Mode::VitalizeOnly, ""), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  std::vector<std::string> errors;
  for (const auto& error : recorder.Errors()) errors.push_back(error.description);
  // The recorder collects errors over both runs, in order: first the identifier that never turned
  // up, then the array that was found but lacks the production view.
  EXPECT_EQ(errors, (std::vector<std::string>{"No array was found with identifier absent",
                                              "Array target has no production interface"}));
}

// The factory-settings schema as the arrays build it, judged by our validator and by
// python3-jsonschema on the same table of settings.
TEST(FactorySettingsSchemaTest, OurValidatorJudgesAsPythonJsonschemaDoes) {
  // The serial number has a main pattern of five digits and an additional one of three; the
  // article number must come from a fixed list.
  const ZqKeyValueList schema =
      ZqProductionMicrophoneArray::FactorySettingsSchema(
          {ZqParameterDescription::Create("Array serial number", "The array's serial number", "^[0-9]{5}$",
                                          "00032, five digits", {"^[0-9]{3}$"}),
           ZqParameterDescription::Create("Array article number", "Which article the array is",
                                          ZqParameterDescription::ValidValues{{"VRC-1", {}}, {"VRC-2", {}}})})
          .ToKeyValueList();
  const auto settings = [](std::vector<std::pair<std::string, ZqValue>> pairs) {
    ZqKeyValueList list;
    for (auto& [key, value] : pairs) list.Add({key, value});
    return list;
  };
  // The verdicts on the first four cases are fixed by the test. The last three, a number in place
  // of a text, an unknown key and an empty list, are only required to agree with Python's.
  const std::vector<ZqKeyValueList> cases = {
      settings({{"Array serial number", std::string("12345")}, {"Array article number", std::string("VRC-1")}}),
      settings({{"Array serial number", std::string("123")}}),
      settings({{"Array serial number", std::string("1234")}}),
      settings({{"Array serial number", std::string("12345")}, {"Array article number", std::string("VRC-9")}}),
      settings({{"Array serial number", int64_t(12345)}}),
      settings({{"Something else", std::string("x")}}),
      settings({}),
  };
  std::string ours;
  ZqValueList instances;
  for (const ZqKeyValueList& c : cases) {
    // One character per case, in the order in which the instances are stored, so position i in
    // both verdict strings means the same settings.
    ours += Json::Schema::Validate(c, schema).Passed() ? "1" : "0";
    instances.push_back(ZqValue(c));
  }
  // The second 1 also shows that the article number may be left out.
  EXPECT_EQ(ours.substr(0, 4), "1100") << "five digits or the legacy three, article from the list";
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  const std::string schemaPath = testing::TempDir() + "/factory-schema.json";
  const std::string casesPath = testing::TempDir() + "/factory-cases.json";
  const std::string resultPath = testing::TempDir() + "/factory-verdicts.txt";
  // The temporary stream closes at the end of the statement, so the file is complete before Python
  // opens it. The other files are written in the same way.
  std::ofstream(schemaPath) << ZqValue(schema).ToJson(false);
  std::ofstream(casesPath) << ZqValue(instances).ToJson(false);
  // The script lets the library pick the validator class from the schema itself, and prints its
  // verdicts as one string of the same form as ours.
  const std::string script =
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "validator = jsonschema.validators.validator_for(schema)(schema)\n"
      "print(''.join('1' if validator.is_valid(c) else '0' for c in json.load(open(sys.argv[2]))))\n";
  const std::string scriptPath = testing::TempDir() + "/factory-check.py";
  std::ofstream(scriptPath) << script;
  ASSERT_EQ(
      std::system(("/usr/bin/python3 " + scriptPath + " " + schemaPath + " " + casesPath + " > " + resultPath).c_str()),
      0);
  std::string theirs;
  // Reading with >> stops at white space, which drops the newline that print adds.
  std::ifstream(resultPath) >> theirs;
  EXPECT_EQ(ours, theirs) << ZqValue(schema).ToJson(false);
  for (const std::string& path : {schemaPath, casesPath, resultPath, scriptPath}) std::remove(path.c_str());
}

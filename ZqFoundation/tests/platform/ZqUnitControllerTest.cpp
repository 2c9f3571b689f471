/*
 * Exercises the unit controller base and the generic controller derived from it: the features they
 * report, the text thrown by an unsupported operation, and the way signals reach connected slots.
 * Slots are attached through the ConnectTo methods, and each returned connection can end its own
 * slot without touching the others. Firing methods such as LogSystemEvent then pass their
 * arguments to the slots still connected. The last test shows that a connection does not outlive
 * its controller.
 */
#include <zqf/platform/ZqUnitController.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <functional>
#include <string>
#include <vector>

namespace zq_unit_controller_test {

namespace {

// The base's own behaviour, with the operations a unit must give stubbed.
class BareUnitController : public ZqUnitController {
 public:
  void Start() override {}
  void Stop() override {}
  void SetRecordingStatus(RecordingStatus) override {}
};

TEST(ZqUnitController, TheDesktopsControllerOffersNoFeatureAndSaysWhichOperationRefused) {
  GenericUnitController generic;
  BareUnitController bare;
  EXPECT_FALSE(generic.SupportsRecordOnBoot());
  EXPECT_FALSE(generic.SupportsHapticFeedback());
  EXPECT_FALSE(generic.SupportsRestrictedUserInterface());
  EXPECT_TRUE(generic.IsReady());
  EXPECT_EQ(generic.GetDiagnosticData(), std::nullopt);
  // These four calls have no expectation of their own; the test fails if one of them throws.
  generic.Start();
  generic.SetRecordingStatus(ZqUnitController::RecordingStatus{1});
  generic.SetHardwareSystemTime(ZqTimestamp());
  generic.Stop();

  const auto state = HapticFeedbackController::HapticFeedbackState{1};
  // The setter is called through this interface, yet the message names ZqUnitController, because
  // the virtual call lands in the override there.
  HapticFeedbackController& haptic = generic;
  struct Case {
    std::function<void()> call;
    const char* signature;
  };
  // Each signature names the class whose body ran. The generic controller overrides the two
  // record-on-boot operations, so the bare one is needed to reach the base's versions; the
  // remaining operations are inherited, and a call on the generic controller reports the base. The
  // texts are compared letter by letter, so a change to a parameter, a const or a class name must
  // be repeated here.
  const Case cases[] = {
      {[&] { generic.GetRecordOnBootEnabled(); }, "virtual bool GenericUnitController::GetRecordOnBootEnabled() const"},
      {[&] { generic.SetRecordOnBootEnabled(true); },
       "virtual void GenericUnitController::SetRecordOnBootEnabled(bool)"},
      {[&] { bare.GetRecordOnBootEnabled(); }, "virtual bool ZqUnitController::GetRecordOnBootEnabled() const"},
      {[&] { bare.SetRecordOnBootEnabled(false); }, "virtual void ZqUnitController::SetRecordOnBootEnabled(bool)"},
      {[&] { generic.GetHapticFeedbackState(); },
       "virtual HapticFeedbackController::HapticFeedbackState ZqUnitController::GetHapticFeedbackState() const"},
      {[&] { haptic.SetHapticFeedbackState(state); },
       "virtual void ZqUnitController::SetHapticFeedbackState(const HapticFeedbackController::HapticFeedbackState)"},
      {[&] { generic.IsUserInterfaceRestriced(); }, "virtual bool ZqUnitController::IsUserInterfaceRestriced() const"},
      {[&] { generic.SetUserInterfaceRestricted(true); },
       "virtual void ZqUnitController::SetUserInterfaceRestricted(bool)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText(c.call), std::string("runtime_error: ") + c.signature + " is not supported");
  }
}

// The five signals reach their slots in connection order with the arguments unchanged; a
// disconnected slot hears nothing more.
TEST(ZqUnitController, FiresItsFiveSignalsToTheSlotsInConnectionOrder) {
  GenericUnitController unit;
  std::vector<std::string> heard;
  const auto tag = [&](const std::string& who) {
    // The prefix is captured by value because the returned function outlives the argument passed
    // to tag. The list is captured by reference, so both listeners write into one sequence and
    // their relative order can be checked.
    return [&heard, who](const std::string& what) { heard.push_back(who + what); };
  };
  const auto first = tag("1:");
  const auto second = tag("2:");
  std::vector<ZqConnection> connections;
  // One listener is connected to all five signals before the next, so connections 0 to 4 belong to
  // "1:" and 5 to 9 to "2:". The disconnect loop further down relies on this layout.
  for (const auto& note : {first, second}) {
    connections.push_back(unit.ConnectToSystemEventLogged([note](zqf::EventSeverity severity, std::string_view text) {
      note("event " + std::to_string(static_cast<int>(severity)) + " " + std::string(text));
    }));
    connections.push_back(unit.ConnectToErrorSet([note](std::string_view key, zqf::SystemErrorTitle title,
                                                        std::string_view detail, zqf::EventSeverity severity) {
      note("error " + std::string(key) + " " + std::string(title.View()) + " " + std::string(detail) + " " +
           std::to_string(static_cast<int>(severity)));
    }));
    connections.push_back(
        unit.ConnectToErrorCleared([note](std::string_view key) { note("cleared " + std::string(key)); }));
    connections.push_back(unit.ConnectToRecordingEventTriggered(
        [note](ZqUnitController::RecordingEvent event, std::function<void()> callback) {
          note("recording " + std::to_string(static_cast<int>(event)));
          // Every slot runs the callback it was handed, so one event with two listeners raises the
          // count by two.
          callback();
        }));
    connections.push_back(unit.ConnectToSettingsChanged([note] { note("settings"); }));
  }
  int callbacks = 0;
  // The list is read right after these calls without any waiting, so the slots have to run inside
  // the call that fires them.
  unit.LogSystemEvent(zqf::EventSeverity{3}, "booted");
  unit.SetError("disk", zqf::SystemErrorTitle("Disk full"), "full", zqf::EventSeverity{4});
  unit.ClearError("disk");
  unit.FireRecordingEvent(ZqUnitController::RecordingEvent{2}, [&] { ++callbacks; });
  unit.FireSettingsChanged();
  EXPECT_EQ(heard, (std::vector<std::string>{"1:event 3 booted", "2:event 3 booted", "1:error disk Disk full full 4",
                                             "2:error disk Disk full full 4", "1:cleared disk", "2:cleared disk",
                                             "1:recording 2", "2:recording 2", "1:settings", "2:settings"}));
  EXPECT_EQ(callbacks, 2) << "each slot got the caller's callback";

  // Emptied so that the next comparison holds only what is heard after the first listener has been
  // disconnected.
  heard.clear();
  for (size_t i = 0; i < 5; ++i) connections[i].Disconnect();
  unit.FireSettingsChanged();
  unit.ClearError("fan");
  EXPECT_EQ(heard, (std::vector<std::string>{"2:settings", "2:cleared fan"}));
}

TEST(ZqUnitController, ConnectionsEndWithTheController) {
  // Declared outside the block so that it is still there to be asked once the controller has been
  // destroyed.
  ZqConnection connection;
  {
    GenericUnitController unit;
    connection = unit.ConnectToSettingsChanged([] {});
    EXPECT_TRUE(connection.Connected());
  }
  EXPECT_FALSE(connection.Connected());
  // Disconnecting after the controller is gone must do no harm; the call comes last to show that
  // it returns.
  connection.Disconnect();
}

}  // namespace

}  // namespace zq_unit_controller_test

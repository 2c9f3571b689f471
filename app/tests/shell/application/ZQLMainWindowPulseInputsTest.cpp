// The program started as ./run --array-network starts it, with its window on an Xvfb display of
// the test's own, inside a private network whose array side holds a generation-2 array with two
// pulse inputs: once the array is the live source the sensor panel shows its dials, and each of
// "nan", "inf", "-inf", "1e400" and "0x10" typed by xdotool into each field of a dial's settings
// popover leaves the array's settings and the dial's scale end as they were; the field shows the
// kept value, and the popover says why for the pulses and the averaging time.
#include <shell/arrays/ZQLSensorPanel.h>
#include <shell/arrays/ZQLSensorView.h>

#include <core/engine/ZqEngine.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include "NetworkArrayWindow.h"
#include "RecordingServerWindow.h"
#include "XdotoolPointer.h"
#include "dsp/fft/ZqSharedFftPlans.h"
#include "modules/arrayconnection/OutdatedNetworkArray.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"
#include "support/ZqXvfbDisplay.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zqlmain_window_pulse_inputs_test {

namespace {

using namespace recording_server_window;

const bool kSharedFftPlans = ZqSharedFftPlans::Install();

// Input 1's settings as the live array's sensor stream holds them; empty before it is live.
ZqKeyValueList InputSettings(const std::shared_ptr<SignalPathSessionResource>& signalPath) {
  const std::shared_ptr<StreamGroupSource> source = signalPath->GetMainStreamGroupSource();
  if (!source) return {};
  for (const std::shared_ptr<InputStreamGroup>& group : source->GetInputStreamGroups()) {
    const auto stream = group ? group->GetFirstBlockInputStreamOfType(SensorDataBlock::kStreamType) : nullptr;
    if (!stream) continue;
    const ZqKeyValueList attributes = stream->GetBlockInputStreamAttributes();
    if (!attributes.HasKey("SensorKeys")) continue;
    for (const ZqValue& entry : attributes.Get("SensorKeys").GetValueList()) {
      if (entry.GetKeyValueList().Get("SensorId").GetInt() == 1) return entry.GetKeyValueList();
    }
  }
  return {};
}

TEST(ZQLMainWindowPulseInputsTest, TheSettingsPopoverOfALiveArraysInputRefusesNonFiniteNumbers) {
  ZQ_REQUIRE_TOOL("xdotool");
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ASSERT_TRUE(kSharedFftPlans);
    const ZqScopedXdgFolders folders;
    // No firmware releases: the array's firmware is not outdated, and it is used at once.
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
    OutdatedNetworkArray array(network, "10.0.0.201");
    array.StartAudio(network);

    ZqXvfbDisplay display(1600, 1000);
    ASSERT_TRUE(display.Started()) << display.Reason();
    const NetworkArrayWindow window(display);

    EXPECT_TRUE(RunProgram([&](ZqEngine& engine, ZQLCocoaApplication&) {
      const std::shared_ptr<Session> session = FindModule<RuvodezuCameraModule>(engine)->GetSession();
      ASSERT_NE(session, nullptr);
      const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
      ASSERT_TRUE(Settles(
          [&] {
            return signalPath->GetSelectedResourceKey() == LiveSessionResource::kResourceKey &&
                   !InputSettings(signalPath).IsEmpty();
          },
          std::chrono::seconds(90)))
          << "the array is the live source";
      // The dial is clicked once it takes clicks (its input is configurable) and stands still:
      // the panel comes in as the array becomes live, and the window lays it out after.
      ZQLSensorPanel* panel = nullptr;
      QRect last;
      int still = 0;
      ASSERT_TRUE(Settles([&] {
        panel = Visible<ZQLSensorPanel>("sensorPanel");
        if (panel == nullptr || panel->inputView(1)->sensorType() == 0 || !panel->configEnabled(1)) {
          still = 0;
          return false;
        }
        const QRect now(panel->inputView(1)->mapToGlobal(QPoint(0, 0)), panel->inputView(1)->size());
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 2;
      })) << "the sensor panel shows the array's dials: "
          << (panel == nullptr ? std::string("no panel")
                               : "type " + std::to_string(panel->inputView(1)->sensorType()) + ", configurable " +
                                     std::to_string(panel->configEnabled(1)) + ", at " + std::to_string(last.x()) +
                                     "," + std::to_string(last.y()) + " " + std::to_string(last.width()) + "x" +
                                     std::to_string(last.height()) + ", still " + std::to_string(still));

      xdotool_pointer::XdotoolPointer pointer(display.Display());
      const auto click = [&](QWidget& widget) { pointer.Click(widget.mapToGlobal(widget.rect().center())); };
      click(*panel->inputView(1));
      ASSERT_TRUE(Settles([&] { return panel->popoverInput() == 1 && panel->popover()->isVisible(); }));
      ASSERT_TRUE(panel->sensorRoundsSelection()->isEnabled()) << "a live array's pulses are editable";

      const ZqKeyValueList before = InputSettings(signalPath);
      const double scaleEnd = panel->inputView(1)->sensorMax();
      const struct {
        QLineEdit* field;
        const char* why;
      } fields[] = {
          {panel->sensorRoundsSelection(), "The pulses per round must be a number above 0."},
          {panel->averagingTimeSelection(), "The averaging time must be at least 0.05 s."},
          {panel->sensorRangeEndSelection(), ""},  // ignored without a word
      };
      for (const auto& field : fields) {
        const QString kept = field.field->text();
        for (const char* text : {"nan", "inf", "-inf", "1e400", "0x10"}) {
          const std::string row = field.field->objectName().toStdString() + " <- " + text;
          click(*field.field);
          ASSERT_TRUE(Settles([&] { return field.field->hasFocus(); })) << row;
          ASSERT_EQ(zqtest::Run("xdotool key ctrl+a type --delay 5 -- " + zqtest::Quoted(text)).exitCode, 0) << row;
          ASSERT_TRUE(Settles([&] { return field.field->text().toStdString() == text; })) << row;
          ASSERT_EQ(zqtest::Run("xdotool key Return").exitCode, 0) << row;
          EXPECT_TRUE(Settles([&] { return field.field->text() == kept; }, std::chrono::seconds(10)))
              << row << " shows " << field.field->text().toStdString();
          if (*field.why != '\0') {
            EXPECT_EQ(panel->popoverMessage()->text().toStdString(), field.why) << row;
            EXPECT_FALSE(panel->popoverMessage()->isHidden()) << row;
          } else {
            EXPECT_TRUE(panel->popoverMessage()->isHidden()) << row;
          }
          EXPECT_EQ(InputSettings(signalPath), before) << row;
          EXPECT_EQ(panel->inputView(1)->sensorMax(), scaleEnd) << row;
          EXPECT_EQ(panel->popoverInput(), 1) << row;
        }
      }
      // The same keys with a number reach the array.
      click(*panel->sensorRoundsSelection());
      ASSERT_TRUE(Settles([&] { return panel->sensorRoundsSelection()->hasFocus(); }));
      ASSERT_EQ(zqtest::Run("xdotool key ctrl+a type --delay 5 2 && xdotool key Return").exitCode, 0);
      EXPECT_TRUE(Settles([&] { return InputSettings(signalPath).Get("SensorPulsesPerRound").GetDouble() == 2.0; }));
      EXPECT_TRUE(Settles([&] { return panel->sensorRoundsSelection()->text() == "2.00"; }));
    }));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zqlmain_window_pulse_inputs_test

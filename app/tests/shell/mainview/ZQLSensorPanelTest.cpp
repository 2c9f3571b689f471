// The main window's sensor panel over a paused recording with two pulse inputs: it shows while
// the source has pulse inputs, and the dials and captions follow the values that the
// post-processing computes at the playback position, handed to the main thread.
#include <shell/arrays/ZQLSensorPanel.h>
#include <shell/arrays/ZQLSensorView.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/panels/ZQLSensorViewController.h>

#include "PulseSensorRecording.h"
#include "shell/glue/HeldMainQueue.h"

#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqSensorType.h>

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zqlsensor_panel_test {

namespace {

using pulse_test::AudioRecording;
using pulse_test::kStartNs;
using pulse_test::PulseRecording;

// Builds the one QApplication on the first call and returns the same object to every later caller,
// so each test can ask for it. The platform variable is set before the constructor runs because Qt
// reads it there; "offscreen" lets the widgets work without a display. The object is not deleted,
// so it outlasts every rig.
QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // be static, not locals of the lambda.
    static int argc = 1;
    static char name[] = "sensor-panel-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

// Wires one sensor view controller to both ends: main writes computed values into it and the panel
// displays them. The application has to exist before the panel, since Qt allows no widget without
// one. Members are destroyed in reverse order, so the panel goes before the rig's own hold on
// sensors.
struct PanelRig {
  PanelRig() {
    Application();
    sensors = std::make_shared<ZQLSensorViewController>();
    panel = std::make_unique<ZQLSensorPanel>(sensors);
    main = std::make_shared<ZQLCocoaControlViewController>();
    main->sensorViewController = sensors;
  }
  // Inputs are numbered from 1, here and in Dial. Both read through panel, so neither may be
  // called once a test has reset it.
  std::string Caption(int input) const { return panel->captionLabel(input)->text().toStdString(); }
  double Dial(int input) const { return panel->inputView(input)->sensorValue(); }
  // Every pulse input of the recording at its position, as a paused recording's pass does.
  void PostProcess(const std::shared_ptr<PulseRecording>& recording) {
    for (const auto& sensor : recording->description->GetSensors(ZqSensorType::ExternalInput)) {
      main->calculateSensorPostProcessing(sensor, recording);
    }
  }

  std::shared_ptr<ZQLSensorViewController> sensors;
  std::unique_ptr<ZQLSensorPanel> panel;
  std::shared_ptr<ZQLCocoaControlViewController> main;
};

TEST(SensorPanelTest, APausedRecordingsPulseInputsShowInTheirDialsAndCaptions) {
  PanelRig rig;
  EXPECT_TRUE(rig.panel->isHidden()) << "no source yet";
  auto recording = std::make_shared<PulseRecording>();
  rig.sensors->showInputsOf(recording);
  EXPECT_FALSE(rig.panel->isHidden());
  EXPECT_EQ(rig.Caption(1), "Input 1");
  EXPECT_EQ(rig.Caption(2), "Input 2");
  EXPECT_EQ(rig.panel->inputView(1)->sensorType(), 1) << "rev/min";
  EXPECT_EQ(rig.panel->inputView(2)->sensorType(), 3) << "Km/h";

  recording->JumpToPosition(ZqTimestamp(kStartNs) + 2.0, {});
  rig.PostProcess(recording);
  EXPECT_EQ(rig.Caption(1), "Input 1: 600");
  EXPECT_EQ(rig.Caption(2), "Input 2: 50");
  // The caption holds a whole number while the dial holds a double, so the dial is compared with a
  // tolerance of half a unit.
  EXPECT_NEAR(rig.Dial(1), 600.0, 0.5);
  EXPECT_NEAR(rig.Dial(2), 50.0, 0.5);

  // While a value is computed its input shows the placeholder; the dial keeps its value.
  rig.sensors->setSensorInProcessingState(1);
  EXPECT_EQ(rig.Caption(1), "Input 1: ----");
  EXPECT_NEAR(rig.Dial(1), 600.0, 0.5);
}

// Separates the two halves of an update: the controller's own state changes on the computing
// thread, while the view's change waits in the held queue until RunAll runs it here.
TEST(SensorPanelTest, ValuesComputedOffTheMainThreadShowOnIt) {
  PanelRig rig;
  auto recording = std::make_shared<PulseRecording>();
  HeldMainQueue queue;
  // Declared after the queue, so the installation ends before the queue it refers to is destroyed.
  const ZQLCocoaDispatch::ScopedMainQueue installed(queue);
  rig.sensors->showInputsOf(recording);
  recording->JumpToPosition(ZqTimestamp(kStartNs) + 1.0, {});
  std::thread pass([&rig, &recording] { rig.PostProcess(recording); });
  // Joining before the checks keeps the captured references valid and guarantees that the
  // computation has finished; a caption without a value then means the update is waiting, not
  // late.
  pass.join();
  EXPECT_EQ(rig.Caption(1), "Input 1") << "the view changes on the main thread only";
  EXPECT_EQ(rig.Dial(1), 0.0);
  EXPECT_EQ(rig.sensors->inputText(1), "Input 1: 600") << "the controller's state at once";
  queue.RunAll();
  EXPECT_EQ(rig.Caption(1), "Input 1: 600");
  EXPECT_EQ(rig.Caption(2), "Input 2: 50");
  EXPECT_NEAR(rig.Dial(1), 600.0, 0.5);
}

TEST(SensorPanelTest, ASourceWithoutPulseInputsHidesThePanelAndANewSourceStartsAgain) {
  PanelRig rig;
  auto recording = std::make_shared<PulseRecording>();
  rig.sensors->showInputsOf(recording);
  recording->JumpToPosition(ZqTimestamp(kStartNs) + 2.0, {});
  rig.PostProcess(recording);
  ASSERT_EQ(rig.Caption(1), "Input 1: 600");

  struct Case {
    const char* name;
    std::shared_ptr<StreamGroupSource> source;
    bool hidden;
  };
  // The order matters: the audio source comes first, while input 1 still shows 600, so that pass
  // proves that a new source clears old values. The last pass shows that the panel comes back
  // after being hidden.
  for (const Case& c : {Case{"audio only", std::make_shared<AudioRecording>(), true}, Case{"none", nullptr, true},
                        Case{"pulse inputs", std::make_shared<PulseRecording>(), false}}) {
    rig.sensors->showInputsOf(c.source);
    EXPECT_EQ(rig.panel->isHidden(), c.hidden) << c.name;
    EXPECT_EQ(rig.Caption(1), "Input 1") << c.name;
    EXPECT_EQ(rig.Dial(1), 0.0) << c.name;
  }
  // The panel goes first: later values reach no view.
  rig.panel.reset();
  // The recording is still at 2.0 s from the earlier jump, so input 2 computes to 50 again, now
  // with just the controller to hold it.
  rig.PostProcess(recording);
  EXPECT_EQ(rig.sensors->inputText(2), "Input 2: 50");
}

TEST(SensorPanelTest, ThePausedValuesGoWhenTheRecordingPlaysAgain) {
  PanelRig rig;
  auto recording = std::make_shared<PulseRecording>();
  rig.sensors->showInputsOf(recording);
  recording->JumpToPosition(ZqTimestamp(kStartNs) + 2.0, {});
  rig.PostProcess(recording);
  rig.sensors->playbackStateChanged("Not playing");
  EXPECT_EQ(rig.Caption(1), "Input 1: 600") << "paused: the value stays";
  // This state clears the values of both inputs but not the input setup made by showInputsOf: the
  // panel stays visible and input 2 keeps its type 3.
  rig.sensors->playbackStateChanged("Playing");
  EXPECT_EQ(rig.Caption(1), "Input 1");
  EXPECT_EQ(rig.Caption(2), "Input 2");
  EXPECT_EQ(rig.Dial(1), 0.0);
  EXPECT_FALSE(rig.panel->isHidden()) << "the inputs are still there";
  EXPECT_EQ(rig.panel->inputView(2)->sensorType(), 3);
}

}  // namespace

}  // namespace zqlsensor_panel_test

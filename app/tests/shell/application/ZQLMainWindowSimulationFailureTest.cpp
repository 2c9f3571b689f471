// The main window of a program started to play a simulation folder that cannot be opened
// ("--simulate <folder>"): it tells the user why, as the log and the folder's "error.json" do.
#include "ListeningDemoWindowFixture.h"

#include <QMessageBox>

#include <fstream>

namespace zqlmain_window_simulation_failure_test {

namespace {

using namespace demowindow;

class ZQLMainWindowSimulationFailureTest : public DemoWindowTest {
 protected:
  SimulatorOptions Simulator() override {
    const std::filesystem::path folder = folders.Path() / "Fast.zqsimulation";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config.json") << R"({"array": "VRC-Spiral64", "video": {"frameRate": 1000}})";
    SimulatorOptions options;
    options.recording = folder;
    return options;
  }
};

TEST_F(ZQLMainWindowSimulationFailureTest, TheWindowSaysWhyTheSimulationCannotBeOpened) {
  RunWindow([&](ZQLCocoaApplication&) {
    QMessageBox* message = nullptr;
    ASSERT_TRUE(Settles(
        [&] {
          for (QWidget* window : QApplication::topLevelWidgets()) {
            for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
              if (box->isVisible()) message = box;
            }
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) message = box;
          }
          return message != nullptr;
        },
        std::chrono::seconds(30)))
        << "a message comes up";
    EXPECT_EQ(message->text().toStdString(), "The simulation cannot be opened");
    const std::string text = message->informativeText().toStdString();
    EXPECT_NE(text.find("Fast.zqsimulation"), std::string::npos) << text;
    EXPECT_NE(text.find("Refused \"video.frameRate\": 1000 is above the limit of 120 frames per second"),
              std::string::npos)
        << text;
  });
}

}  // namespace

}  // namespace zqlmain_window_simulation_failure_test

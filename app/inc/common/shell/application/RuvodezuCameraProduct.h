#pragma once

#include <startup/ProductConfiguration.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class ZqEngine;

// The acoustic camera's product configuration: it registers the user-interface module and runs
// the application on the main thread, with the main window when there is a display and without
// a window otherwise, or when the display has no OpenGL 3.3 (saying so on the terminal and in the
// log). SIGINT and SIGTERM end the run
// in order, as quitting does: the session ends, then the engine unloads every module.
class RuvodezuCameraProduct : public ProductConfiguration {
 public:
  // Logged when the display gives no OpenGL context for the camera view.
  static constexpr const char* kNoOpenGl =
      "No OpenGL 3.3 on this display: the sound map cannot be drawn, so the program runs without a window";

  // One CocoaApplicationUiModule.
  void RegisterProductModules(ZqEngine& engine) override;
  // Installs the product theme and the uncaught-exception handler, then runs the application
  // until it quits; returns at once when a stop was asked before.
  void Run() override;
  void OnTerminate() override {}
  // SIGINT and SIGTERM quit the running application (also before it runs); other signals get
  // the base's warning.
  void HandleSignal(int signal) override;

  // Files for the main window to open once launching has finished; the window also takes the
  // files that later starts hand over (ZQLFileHandover::DefaultServerName).
  void SetFilesToOpen(std::vector<std::string> files) { mFilesToOpen = std::move(files); }

  // Whether a display can be opened (DISPLAY, WAYLAND_DISPLAY or a chosen Qt platform).
  static bool HasDisplay();

 private:
  void RunWithoutWindow();
  void RunWithWindow();
  // Sets the quit action of the application that runs now (empty: none); false when a stop was
  // already asked.
  bool SetQuit(std::function<void()> quit);

  ZqEngine* mEngine = nullptr;
  std::mutex mLock;
  bool mStopRequested = false;
  std::function<void()> mQuit;
  std::vector<std::string> mFilesToOpen;
};

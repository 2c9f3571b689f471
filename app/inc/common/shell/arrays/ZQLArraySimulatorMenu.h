#pragma once

#include <shell/glue/ZQLSubController.h>

#include <QMenu>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class ArraySimulatorController;
class QAction;

// The menu that starts simulated live arrays from recordings and stops them: "New Simulator"
// asks for a recording in a file panel; "Close Simulator" lists the engine's running simulators,
// one entry "<file name> (<identifier>)" each, and choosing one stops it. It keeps no list of its
// own: the submenu is rebuilt from the engine's simulator controller after every change. Without
// a controller (no session, or an engine without simulated arrays) both entries are disabled.
// Main thread.
class ZQLArraySimulatorMenu : public QMenu {
  Q_OBJECT

 public:
  explicit ZQLArraySimulatorMenu(const QString& title, QWidget* parent = nullptr);
  ~ZQLArraySimulatorMenu() override;

  // The session binding for the product controller; it does nothing once the menu is gone.
  std::shared_ptr<ZQLSubController> subController() const;
  // Takes the source discovery's simulator controller; the session is not used.
  void setSession(ZqEngine* engine);
  // Drops the controller; running simulators keep running.
  void clearSession();

  void updateSimulatorMenuItems();
  // The name filters of the file panel: the main module's recording extensions, in its order.
  QStringList getAllowedFileTypes() const;
  // Asks for a recording, then starts a simulator on it.
  void startSimulator();
  // Starts a simulator on the recording. A refusal is logged and told to the user.
  void startSimulatorAt(const std::filesystem::path& recording);
  // Stops the simulator of that identifier. A refusal is logged and told to the user.
  void stopSimulator(const std::string& identifier, const std::filesystem::path& recording);

  QAction* newSimulatorMenuItem() const { return mNewSimulator; }
  QAction* closeSimulatorMenuItem() const { return mCloseSimulator; }
  QMenu* runningSimulatorsMenu() const { return mRunning; }
  // How a failure is told; by default a warning box.
  void setFailureReporter(std::function<void(const std::string&)> reporter) { mReportFailure = std::move(reporter); }

 private:
  class SubController;
  void reportFailure(const std::string& what, const std::string& text);

  std::shared_ptr<ArraySimulatorController> mController;
  QAction* mNewSimulator;
  QMenu* mRunning;
  QAction* mCloseSimulator;
  std::function<void(const std::string&)> mReportFailure;
  std::shared_ptr<SubController> mSubController;
};

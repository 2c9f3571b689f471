#pragma once

#include <shell/glue/ZQLSubController.h>

#include <QMenu>
#include <QPointer>

#include <memory>

class QAction;
class Session;
class ZQLArrayDiagnosticsController;
class ZQLArrayFirmwareUpgradeController;
class ZQLArrayLiveUtilsController;
class ZqEngine;

// The main window's "Arrays" menu, the openers of the arrays' windows for the shown live source:
// the health check sheet (while a live array is shown), the firmware upgrade sheet (while a
// connected array needs an upgrade) and the time-synchronisation window (while the engine has its
// array debug module). Each sheet opens on the main window, one at a time, and is let go when it
// ends. The entries are enabled anew whenever the menu opens. Main thread.
class ZQLArraysMenu : public QMenu {
 public:
  ZQLArraysMenu(const QString& title, QWidget* mainWindow, QWidget* parent = nullptr);
  ~ZQLArraysMenu() override;

  // What the product controller hands the session to.
  std::shared_ptr<ZQLSubController> subController() const;
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  void clearSession();

  // Enables each entry by whether its window has something to show.
  void updateMenuItems();
  void runArrayDiagnostics();
  void showFirmwareUpgrade();
  void showArrayTimeSyncDebugWindow();

  QAction* diagnosticsMenuItem() const { return mDiagnostics; }
  QAction* firmwareUpgradeMenuItem() const { return mFirmwareUpgrade; }
  QAction* timeSyncMenuItem() const { return mTimeSync; }
  ZQLArrayDiagnosticsController* diagnosticsController() const;
  ZQLArrayFirmwareUpgradeController* firmwareUpgradeController() const;
  ZQLArrayLiveUtilsController& liveUtils() const { return *mLiveUtils; }

 private:
  class Binding;

  QWidget* mMainWindow;
  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  std::shared_ptr<Binding> mBinding;
  std::shared_ptr<ZQLArrayLiveUtilsController> mLiveUtils;
  QPointer<ZQLArrayDiagnosticsController> mDiagnosticsController;
  QPointer<ZQLArrayFirmwareUpgradeController> mFirmwareController;
  QAction* mDiagnostics = nullptr;
  QAction* mFirmwareUpgrade = nullptr;
  QAction* mTimeSync = nullptr;
};

/*
 * Offers three array tools in a menu and keeps their entries in step with the current session. The
 * session arrives through Binding, the object handed out by subController(), and is stored here
 * and passed on to the live utilities. The entries are recomputed whenever the session changes and
 * each time the menu is about to show. The health check and the firmware upgrade each open at most
 * one window, tracked by a QPointer, and clearSession closes both before it lets the session go.
 */
#include <shell/application/ZQLArraysMenu.h>

#include <shell/arrays/ZQLArrayDiagnosticsController.h>
#include <shell/arrays/ZQLArrayFirmwareUpgradeController.h>
#include <shell/arrays/ZQLArrayTimeSyncDebugController.h>

#include <core/engine/ZqEngine.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>

#include <zqf/log/ZqLog.h>

#include <QAction>

#include <exception>
#include <utility>

namespace {

// A missing engine, a missing module and a module of another type all end as a null upgrader,
// since dynamic_cast of null is null.
std::shared_ptr<ArrayFirmwareUpgrader> UpgraderOf(ZqEngine* engine) {
  if (engine == nullptr) return nullptr;
  auto* module = dynamic_cast<ArrayFirmwareUpgraderModule*>(engine->GetModule(ArrayFirmwareUpgraderModule::kModuleId));
  return module == nullptr ? nullptr : module->GetArrayFirmwareUpgrader();
}

// Whether the signal path shows a live source with a main stream group.
bool ShowsLiveSource(const std::shared_ptr<Session>& session) {
  if (!session) return false;
  try {
    const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
    return signalPath && signalPath->GetSelectedResourceKey() == LiveSessionResource::kResourceKey &&
           signalPath->GetMainStreamGroupSource() != nullptr;
  } catch (const std::exception& error) {
    // An exception counts as no live source, so it does not escape into the Qt slots that call
    // this.
    ZqPrintMessage("%s %s", "-[ZQLArraysMenu updateMenuItems]", error.what());
    return false;
  }
}

bool HasDebugModule(ZqEngine* engine) {
  return engine != nullptr &&
         dynamic_cast<ArrayDebugModule*>(engine->GetModule(ArrayDebugModule::kModuleId)) != nullptr;
}

}  // namespace

// Forwards session calls to the menu. A holder of the shared pointer may outlive the menu, and the
// QPointer then turns these calls into no-ops.
class ZQLArraysMenu::Binding : public ZQLSubController {
 public:
  explicit Binding(ZQLArraysMenu& menu) : mMenu(&menu) {}
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override {
    if (mMenu) mMenu->setSession(std::move(session), engine);
  }
  void clearSession() override {
    if (mMenu) mMenu->clearSession();
  }

 private:
  QPointer<ZQLArraysMenu> mMenu;
};

ZQLArraysMenu::ZQLArraysMenu(const QString& title, QWidget* mainWindow, QWidget* parent)
    : QMenu(title, parent),
      mMainWindow(mainWindow),
      mBinding(std::make_shared<Binding>(*this)),
      mLiveUtils(std::make_shared<ZQLArrayLiveUtilsController>()) {
  setObjectName("arraysMenu");
  mDiagnostics = addAction("Array Health Check...", this, [this] { runArrayDiagnostics(); });
  mFirmwareUpgrade = addAction("Upgrade Array Firmware...", this, [this] { showFirmwareUpgrade(); });
  mTimeSync = addAction("Array Time Synchronisation...", this, [this] { showArrayTimeSyncDebugWindow(); });
  // The selected source or the list of outdated arrays can change without a call to this menu, so
  // the state is read again just before it shows.
  connect(this, &QMenu::aboutToShow, this, [this] { updateMenuItems(); });
  updateMenuItems();
}

ZQLArraysMenu::~ZQLArraysMenu() {
  // The windows are created with the main window, not this menu, so they are deleted here. A
  // window already closed has left a null pointer, which delete ignores.
  delete mDiagnosticsController.data();
  delete mFirmwareController.data();
}

ZQLArrayDiagnosticsController* ZQLArraysMenu::diagnosticsController() const { return mDiagnosticsController.data(); }

ZQLArrayFirmwareUpgradeController* ZQLArraysMenu::firmwareUpgradeController() const {
  return mFirmwareController.data();
}

std::shared_ptr<ZQLSubController> ZQLArraysMenu::subController() const { return mBinding; }

void ZQLArraysMenu::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
  // Passes the member, because the parameter has been moved from by now.
  mLiveUtils->setSession(mSession, engine);
  updateMenuItems();
}

void ZQLArraysMenu::clearSession() {
  // The windows close first, while the session and engine pointers are still set; the update at
  // the end then sees neither and disables all the entries.
  if (mDiagnosticsController) mDiagnosticsController->closeWindow();
  if (mFirmwareController) mFirmwareController->closeWindow();
  mLiveUtils->clearSession();
  mSession.reset();
  mEngine = nullptr;
  updateMenuItems();
}

void ZQLArraysMenu::updateMenuItems() {
  mDiagnostics->setEnabled(ShowsLiveSource(mSession));
  const std::shared_ptr<ArrayFirmwareUpgrader> upgrader = UpgraderOf(mEngine);
  mFirmwareUpgrade->setEnabled(upgrader && !upgrader->GetMicrophoneArraysThatRequireFirmwareUpgrade().empty());
  mTimeSync->setEnabled(HasDebugModule(mEngine));
}

void ZQLArraysMenu::runArrayDiagnostics() {
  // One health check at a time.
  if (mDiagnosticsController || !ShowsLiveSource(mSession)) return;
  auto* window = new ZQLArrayDiagnosticsController(mMainWindow);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowModality(Qt::WindowModal);
  // Deletion on close resets this pointer, which allows the next check to start.
  mDiagnosticsController = window;
  window->setSession(mSession, mEngine);
  window->open();
}

void ZQLArraysMenu::showFirmwareUpgrade() {
  // The system events' upgrade action calls this too, so it cannot rely on the entry being
  // enabled. Such a caller then reads firmwareUpgradeController(), which stays null when there is
  // no upgrader.
  if (mFirmwareController) return;
  const std::shared_ptr<ArrayFirmwareUpgrader> upgrader = UpgraderOf(mEngine);
  if (!upgrader) return;
  auto* window = new ZQLArrayFirmwareUpgradeController(mMainWindow);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowModality(Qt::WindowModal);
  mFirmwareController = window;
  window->setFirmwareUpgrade(upgrader);
  window->open();
}

void ZQLArraysMenu::showArrayTimeSyncDebugWindow() {
  // Without timing arrays' data the window would show nothing.
  if (!HasDebugModule(mEngine)) return;
  mLiveUtils->showArrayTimeSyncDebugWindow();
}

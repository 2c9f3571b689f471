/*
 * Menu that starts and stops simulated live arrays from recordings. The shell reaches it through
 * subController(), whose session calls fetch or drop mController; without a controller both
 * entries are disabled. Starting, stopping and session changes all end in
 * updateSimulatorMenuItems(), which rebuilds the list from the controller, so the menu keeps no
 * record of its own.
 */
#include <shell/arrays/ZQLArraySimulatorMenu.h>

#include <shell/widgets/ZQLUserFolders.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/source/discovery/ArraySimulatorController.h>
#include <core/source/discovery/ZqSourceDiscovery.h>

#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <zqf/log/ZqLog.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include <exception>
#include <vector>

class ZQLArraySimulatorMenu::SubController : public ZQLSubController {
 public:
  // Others may hold this object through its shared pointer after the menu has been destroyed. The
  // QPointer then reads as null and the calls do nothing.
  explicit SubController(ZQLArraySimulatorMenu& menu) : mMenu(&menu) {}
  void setSession(std::shared_ptr<Session> /*session*/, ZqEngine* engine) override {
    if (mMenu) mMenu->setSession(engine);
  }
  void clearSession() override {
    if (mMenu) mMenu->clearSession();
  }

 private:
  QPointer<ZQLArraySimulatorMenu> mMenu;
};

// Members initialise in the order of their declaration, so mRunning has to be declared before
// mCloseSimulator, which is the action made from it.
ZQLArraySimulatorMenu::ZQLArraySimulatorMenu(const QString& title, QWidget* parent)
    : QMenu(title, parent),
      mNewSimulator(addAction(tr("New Simulator"))),
      mRunning(new QMenu(tr("Close Simulator"), this)),
      mCloseSimulator(addMenu(mRunning)),
      mSubController(std::make_shared<SubController>(*this)) {
  setObjectName("arraySimulatorMenu");
  mRunning->setObjectName("runningSimulators");
  mNewSimulator->setEnabled(false);
  mCloseSimulator->setEnabled(false);
  connect(mNewSimulator, &QAction::triggered, this, [this] { startSimulator(); });
}

ZQLArraySimulatorMenu::~ZQLArraySimulatorMenu() = default;

std::shared_ptr<ZQLSubController> ZQLArraySimulatorMenu::subController() const { return mSubController; }

void ZQLArraySimulatorMenu::setSession(ZqEngine* engine) {
  // Engine, module, discovery and controller may each be missing; a null at one step is carried to
  // the next and ends as a null mController.
  SourceDiscoveryModule* module = engine == nullptr ? nullptr : FindModule<SourceDiscoveryModule>(*engine);
  const std::shared_ptr<ZqSourceDiscovery> discovery = module == nullptr ? nullptr : module->GetSourceDiscovery();
  mController = discovery ? discovery->GetArraySimulatorController() : nullptr;
  mNewSimulator->setEnabled(mController != nullptr);
  updateSimulatorMenuItems();
}

void ZQLArraySimulatorMenu::clearSession() {
  // Released before the update, which looks at mController to decide whether there is anything to
  // list.
  mController.reset();
  mNewSimulator->setEnabled(false);
  updateSimulatorMenuItems();
}

void ZQLArraySimulatorMenu::updateSimulatorMenuItems() {
  // Starts from an empty list, so simulators that have ended since the last call drop out.
  mRunning->clear();
  if (!mController) {
    mCloseSimulator->setEnabled(false);
    return;
  }
  const std::vector<ArraySimulator> simulators = mController->ListSimulators();
  for (const ArraySimulator& simulator : simulators) {
    // Both values go in with one arg() call, so a file name that contains "%2" is not itself
    // replaced.
    const QString title = QString("%1 (%2)").arg(QString::fromStdString(simulator.filepath.filename().string()),
                                                 QString::fromStdString(simulator.identifier));
    QAction* item = mRunning->addAction(title);
    // The lambda copies the simulator, because the vector ends with this method while the entry
    // stays in the menu.
    connect(item, &QAction::triggered, this,
            [this, simulator] { stopSimulator(simulator.identifier, simulator.filepath); });
  }
  mCloseSimulator->setEnabled(!simulators.empty());
}

QStringList ZQLArraySimulatorMenu::getAllowedFileTypes() const {
  QStringList patterns;
  for (const std::string& extension : ZqEngine::GetMainModule().ListValidRecordingExtensions()) {
    // Accepts extensions with or without a dot: ".abc" and "abc" both become "*.abc". The test for
    // empty comes before the first character is read.
    const std::string bare = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
    patterns << QString("*.%1").arg(QString::fromStdString(bare));
  }
  return patterns;
}

void ZQLArraySimulatorMenu::startSimulator() {
  QFileDialog panel(QApplication::activeWindow(), tr("Select file to use for simulated live array"));
  panel.setFileMode(QFileDialog::ExistingFile);
  panel.setOption(QFileDialog::ReadOnly, true);
  // Qt expects the patterns in parentheses, separated by spaces, as in "Recordings (*.abc *.def)".
  panel.setNameFilter(tr("Recordings (%1)").arg(getAllowedFileTypes().join(' ')));
  ZQLUserFolders::startIn(panel, ZQLUserFolders::documents());
  // exec() runs its own event loop until the user is done. The check for an empty selection
  // protects the first() below.
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
    return;
  }
  startSimulatorAt(panel.selectedFiles().first().toStdString());
}

void ZQLArraySimulatorMenu::startSimulatorAt(const std::filesystem::path& recording) {
  // Tested here rather than before the file dialog, as the session can be cleared while that is
  // open.
  if (!mController) {
    return;
  }
  try {
    mController->StartSimulator(recording);
  } catch (const std::exception& error) {
    reportFailure("The simulator could not be started", error.what());
  }
  // Also after a failure, so the menu shows what the controller really has running.
  updateSimulatorMenuItems();
}

void ZQLArraySimulatorMenu::stopSimulator(const std::string& identifier, const std::filesystem::path& recording) {
  // An entry can be triggered after the controller has gone; then just the list is refreshed.
  if (mController) {
    try {
      mController->StopSimulator(ArraySimulator{identifier, recording});
    } catch (const std::exception& error) {
      reportFailure("The simulator could not be stopped", error.what());
    }
  }
  updateSimulatorMenuItems();
}

// The log gets both texts. A handler in mReportFailure replaces the message box and receives the
// error text without the heading.
void ZQLArraySimulatorMenu::reportFailure(const std::string& what, const std::string& text) {
  ZqPrintError("%s : %s", what.c_str(), text.c_str());
  if (mReportFailure) {
    mReportFailure(text);
    return;
  }
  // Allocated on the heap because open() returns at once; the box deletes itself when it is
  // closed.
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(what), QString::fromStdString(what),
                              QMessageBox::Ok, QApplication::activeWindow());
  box->setObjectName("simulatorFailure");
  box->setInformativeText(QString::fromStdString(text));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

/*
 * Runs the engine without a window. run() installs the application and the main queue, starts a
 * session with a source browser on it, blocks in the loop until quit() ends it, and then takes the
 * session and the engine down. Messages and panels meant for the user become log lines.
 */
#include <shell/module/ZQLHeadlessApplication.h>

#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/module/CocoaApplicationUiModule.h>

#include <core/engine/ZqEngine.h>

#include <zqf/log/ZqLog.h>

#include <utility>

namespace {

// Null both without an engine and when the registered module has another type, so callers need one
// test.
CocoaApplicationUiModule* UiModule(ZqEngine* engine) {
  return engine == nullptr ? nullptr
                           : dynamic_cast<CocoaApplicationUiModule*>(engine->GetModule(ApplicationUiModule::kModuleId));
}

}  // namespace

ZQLHeadlessApplication::ZQLHeadlessApplication(ZqEngine* engine, std::function<void()> deleteEngine)
    : mEngine(engine), mDeleteEngine(std::move(deleteEngine)) {}

int ZQLHeadlessApplication::run() {
  // Both scope objects live until run returns, so they still cover killDownApplication.
  const Scoped installed(*this);
  const ZQLCocoaDispatch::ScopedMainQueue mainQueue(mLoop);
  ZqPrintMessage("%s", kNoWindow);
  finishLaunching();
  mLoop.Run();
  killDownApplication();
  return 0;
}

void ZQLHeadlessApplication::quit() { mLoop.Quit(); }

void ZQLHeadlessApplication::finishLaunching() {
  if (CocoaApplicationUiModule* ui = UiModule(mEngine)) {
    // The session must exist before the started signal's listeners run and before the browser is
    // handed it.
    ui->StartSession();
    ui->GetApplicationStartedSignal()();
    mSourceBrowser = std::make_shared<ZQLSourceBrowserViewController>();
    mSourceBrowser->setSession(ui->GetSession(), mEngine);
    mSourceBrowser->controllerSetupComplete();
  }
}

void ZQLHeadlessApplication::killDownApplication() {
  // Undoes finishLaunching backwards: the browser lets go of the session before StopSession, and
  // the engine goes last because the module is reached through it.
  if (mSourceBrowser) {
    mSourceBrowser->willClearSession();
    mSourceBrowser->clearSession();
    mSourceBrowser.reset();
  }
  if (CocoaApplicationUiModule* ui = UiModule(mEngine)) {
    ui->GetApplicationEndedSignal()();
    ui->StopSession();
  }
  if (mDeleteEngine) {
    mDeleteEngine();
  }
  // With the pointer cleared, UiModule answers null from here on.
  mEngine = nullptr;
}

void ZQLHeadlessApplication::showMessage(MessageReturnHandler* /*handler*/, const std::string& title,
                                         const std::string& text, const std::string& /*defaultButton*/,
                                         const std::string& /*secondButton*/, const std::string& /*thirdButton*/) {
  ZqPrintMessage("Message to the user: %s: %s", title.c_str(), text.c_str());
}

void ZQLHeadlessApplication::showOpenPanel(const std::string& title, const std::string&, const std::string&, bool,
                                           bool) {
  ZqPrintMessage("Cannot show the panel '%s': the program runs without a window", title.c_str());
}

void ZQLHeadlessApplication::showAlertSheet(const std::string& message, const std::string& informativeText,
                                            const std::string&) {
  ZqPrintMessage("Message to the user: %s: %s", message.c_str(), informativeText.c_str());
}

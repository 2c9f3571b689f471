/*
 * Forwards user interface requests to the native application host and owns the one session.
 * StartSession and StopSession lead that session through its life and emit signals between the
 * steps, so that other modules can fill it and follow its end. mSessionMutex guards the session
 * pointer, not the session itself, and is not held while a signal is emitted.
 */
#include <shell/module/CocoaApplicationUiModule.h>

#include <shell/glue/ZQLApplicationHost.h>
#include <shell/session/CocoaSession.h>

#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimestamp.h>

CocoaApplicationUiModule::CocoaApplicationUiModule() = default;

CocoaApplicationUiModule::~CocoaApplicationUiModule() = default;

void CocoaApplicationUiModule::OnModuleInstall(ZqEngine& engine) {
  mEngine = &engine;
  // The host may be absent; here and in the methods below the request is then dropped, except for
  // messages, which go to the log.
  if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
    host->setZqEngine(mEngine);
  }
}

void CocoaApplicationUiModule::OnModuleRemove() { mEngine = nullptr; }

std::string CocoaApplicationUiModule::GetModuleName() { return "Cocoa Application Module"; }

void CocoaApplicationUiModule::ShowUserMessage(int /*kind*/, const std::string& title, const std::string& text,
                                               const std::string& defaultButton, const std::string& secondButton,
                                               const std::string& thirdButton) {
  ShowMessage(nullptr, title, text, defaultButton, secondButton, thirdButton);
}

void CocoaApplicationUiModule::ShowMessage(MessageReturnHandler* handler, const std::string& title,
                                           const std::string& text, const std::string& defaultButton,
                                           const std::string& secondButton, const std::string& thirdButton) {
  if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
    host->showMessage(handler, title, text, defaultButton, secondButton, thirdButton);
  } else {
    ZqPrintMessage("Message to the user: %s: %s", title.c_str(), text.c_str());
  }
}

void CocoaApplicationUiModule::StartSession() {
  auto session = std::make_shared<CocoaSession>(mEngine);
  {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    // Stored before the setup signal, so that its handlers already get this session from
    // GetSession(). The lock ends with the block, since a handler calling GetSession() would
    // otherwise lock the same mutex twice and hang.
    mSession = session;
  }
  // Handlers add their resources to the session here, before Start() runs.
  GetSessionSetupSignal()(session);
  session->Start();
  // Emitted once Start() has returned, so handlers get a session that was already told to start.
  GetSessionWillStartSignal()(session);
}

void CocoaApplicationUiModule::StopSession() {
  std::shared_ptr<CocoaSession> session;
  {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    // The local copy keeps the session alive through all the steps below. mSession stays set
    // meanwhile, so GetSession() still answers the handlers of both termination signals.
    session = mSession;
  }
  if (!session) {
    return;
  }
  GetSessionWillTerminateSignal()(session);
  session->BeginTermination();
  GetSessionDidTerminateSignal()(session);
  session->FinishTermination();
  std::lock_guard<std::mutex> lock(mSessionMutex);
  mSession.reset();
}

void CocoaApplicationUiModule::SetFileOpenHandler(FileOpenHandler* handler) {
  if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
    host->setFileOpenHandler(handler);
  }
}

void CocoaApplicationUiModule::ShowOpenPanel(const std::string& title, const std::string& startFolder,
                                             const std::string& allowedExtension, const std::string& /*message*/,
                                             bool canChooseFolders, bool canChooseFiles) {
  if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
    host->showOpenPanel(title, startFolder, allowedExtension, canChooseFolders, canChooseFiles);
  }
}

std::shared_ptr<Session> CocoaApplicationUiModule::GetSession() {
  std::lock_guard<std::mutex> lock(mSessionMutex);
  return mSession;
}

std::map<std::string, std::shared_ptr<Session>> CocoaApplicationUiModule::GetSessions() {
  std::lock_guard<std::mutex> lock(mSessionMutex);
  if (!mSession) {
    return {};
  }
  // At most one entry, under the session's own id.
  return {{mSession->GetId(), mSession}};
}

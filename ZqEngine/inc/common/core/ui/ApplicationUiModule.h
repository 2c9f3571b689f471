#pragma once

#include <core/module/ZqEngineModule.h>
#include <core/ui/SessionProvider.h>
#include <core/ui/UserErrorHandler.h>

#include <zqf/signal/ZqSignal.h>

#include <list>
#include <string>

class FileOpenHandler;

// The engine side of a product's user-interface module: it fills the UserErrorHandler and
// SessionProvider roles and carries the six session signals. The platform subclass creates and
// starts the session, shows messages and open panels and routes opened files.
class ApplicationUiModule : public ZqEngineModule, public UserErrorHandler, public SessionProvider {
 public:
  static constexpr const char* kModuleId = "com.brellix.modules.ui.ApplicationUiModule";

  using SessionEventSignal = ZqSignal<void()>;

  std::string GetModuleId() override;
  std::list<std::string> GetModuleDependencies() override;
  std::list<std::string> GetModuleRoles() override;

  SessionSignal& GetSessionSetupSignal() override { return mSessionSetupSignal; }
  SessionSignal& GetSessionWillStartSignal() override { return mSessionWillStartSignal; }
  SessionSignal& GetSessionWillTerminateSignal() override { return mSessionWillTerminateSignal; }
  SessionSignal& GetSessionDidTerminateSignal() override { return mSessionDidTerminateSignal; }
  // Fired by the application object once launching has finished and the session has started,
  // and at termination right before the session is stopped; main thread.
  virtual SessionEventSignal& GetApplicationStartedSignal() { return mApplicationStartedSignal; }
  virtual SessionEventSignal& GetApplicationEndedSignal() { return mApplicationEndedSignal; }

  // Creates the session and starts it: set-up signal, the session's own start, will-start signal.
  virtual void StartSession() = 0;
  // Hands the handler of requests to open files to the platform; null withdraws it. The base
  // throws std::runtime_error "ApplicationUiModule::SetFileOpenHandler Not overridden by
  // platform-specific subclass".
  virtual void SetFileOpenHandler(FileOpenHandler* handler);
  // Lets the user choose files or folders; the chosen paths go to the file-open handler later.
  // `message` is a line of explanation shown in the panel, empty for none.
  virtual void ShowOpenPanel(const std::string& title, const std::string& startFolder,
                             const std::string& allowedExtension, const std::string& message, bool canChooseFolders,
                             bool canChooseFiles) = 0;

 private:
  SessionSignal mSessionSetupSignal;
  SessionSignal mSessionWillStartSignal;
  SessionSignal mSessionWillTerminateSignal;
  SessionSignal mSessionDidTerminateSignal;
  SessionEventSignal mApplicationStartedSignal;
  SessionEventSignal mApplicationEndedSignal;
};

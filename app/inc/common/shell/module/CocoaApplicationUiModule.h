#pragma once

#include <core/ui/ApplicationUiModule.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

class CocoaSession;
class ZqEngine;

// The application's module for what the engine needs of the user interface: it makes, starts
// and stops the one session of a run and announces each step on the session signals, shows
// messages for the engine and every window (the user-error role), hands out the session (the
// session-provider role) and passes the product's file-open handler and open panels on to the
// application object (ZQLApplicationHost). Without an application object messages go to the log.
//
// Threads: ShowMessage and the messages of the user-error role from any thread (they return at
// once; the alert appears on the main thread). The rest runs on the main thread, where the
// session signals fire.
class CocoaApplicationUiModule : public ApplicationUiModule {
 public:
  CocoaApplicationUiModule();
  ~CocoaApplicationUiModule() override;

  // Stores the engine and gives it to the application object.
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  // "Cocoa Application Module".
  std::string GetModuleName() override;

  // ShowMessage without a handler.
  void ShowUserMessage(int kind, const std::string& title, const std::string& text, const std::string& defaultButton,
                       const std::string& secondButton, const std::string& thirdButton) override;
  void ShowMessage(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                   const std::string& defaultButton, const std::string& secondButton,
                   const std::string& thirdButton) override;

  // A new session replaces the current one (without its ending steps): the set-up signal (the
  // main module fills it), the resources' start, the will-start signal.
  void StartSession() override;
  // The will-terminate signal, the resources told that the session will end, the did-terminate
  // signal, the resources told that it did; then the session is let go. Nothing without one.
  void StopSession();
  // To the application object's file-open handler; null withdraws it.
  void SetFileOpenHandler(FileOpenHandler* handler) override;
  // An open panel on the main window; the message is not shown.
  void ShowOpenPanel(const std::string& title, const std::string& startFolder, const std::string& allowedExtension,
                     const std::string& message, bool canChooseFolders, bool canChooseFiles) override;
  // Empty before StartSession and after StopSession.
  std::shared_ptr<Session> GetSession() override;
  // The session under its id, or nothing.
  std::map<std::string, std::shared_ptr<Session>> GetSessions() override;

 private:
  ZqEngine* mEngine = nullptr;
  mutable std::mutex mSessionMutex;  // guards mSession for readers on other threads
  std::shared_ptr<CocoaSession> mSession;
};

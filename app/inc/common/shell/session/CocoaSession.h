#pragma once

#include <core/session/Session.h>

#include <string>

class MessageReturnHandler;
class ZqEngine;
class ZqKeyValueList;

// The application's session: the one session of a run, made by the user-interface module and
// shared by every window controller. Messages sent through it reach the module that fills the
// user-error role, when one does.
class CocoaSession : public Session {
 public:
  static constexpr const char* kSessionId = "com.brellix.session.CocoaSession";

  // The engine is not owned.
  explicit CocoaSession(ZqEngine* engine);

  // The three behave alike: UserErrorHandler::ShowMessage with the handler (may be null) and the
  // texts; nothing when no loaded module fills the user-error role. Any thread.
  void ShowUserMessageA(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                        const std::string& defaultButton, const std::string& secondButton,
                        const std::string& thirdButton);
  void ShowUserMessageB(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                        const std::string& defaultButton, const std::string& secondButton,
                        const std::string& thirdButton);
  void ShowUserMessageC(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                        const std::string& defaultButton, const std::string& secondButton,
                        const std::string& thirdButton);
  // kSessionId.
  std::string GetId() const;
  // Always throws std::runtime_error "CocoaSession::SendCommand Not implemented".
  void SendCommand(const std::string& command, const ZqKeyValueList& arguments);
  // "Local application session.".
  std::string GetDescription() const override;

  ZqEngine* GetEngine() const { return mEngine; }

 private:
  ZqEngine* const mEngine;
};

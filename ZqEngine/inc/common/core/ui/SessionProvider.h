#pragma once

#include <zqf/signal/ZqSignal.h>

#include <map>
#include <memory>
#include <string>

class Session;

// The current session of the user interface and the signals that follow its life; a role,
// filled by the UI module.
class SessionProvider {
 public:
  static constexpr const char* kRoleId = "com.brellix.session.SessionProvider";

  using SessionSignal = ZqSignal<void(std::shared_ptr<Session>)>;

  virtual ~SessionProvider() = default;

  // A new session exists and has not started.
  virtual SessionSignal& GetSessionSetupSignal() = 0;
  // The session's resources are set up and started.
  virtual SessionSignal& GetSessionWillStartSignal() = 0;
  // Before the resources are told that the session will terminate.
  virtual SessionSignal& GetSessionWillTerminateSignal() = 0;
  // After they were told that it will terminate, before they are told that it has.
  virtual SessionSignal& GetSessionDidTerminateSignal() = 0;
  // The current session; empty when there is none.
  virtual std::shared_ptr<Session> GetSession() = 0;
  // Every session of the provider by session id.
  virtual std::map<std::string, std::shared_ptr<Session>> GetSessions() = 0;
};

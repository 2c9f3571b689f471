#pragma once

#include <core/module/CommandHandler.h>

#include <list>
#include <string>

class Session;
class ZqKeyValueList;

// A resource attached to a session, found by its key (a reverse-domain id such as
// "com.brellix.session.FileSessionResource"). Owned by the session through a shared pointer.
// The session drives it through its life on the thread that starts and stops the session:
// SetupForSession (where it finds the resources it works with), SessionWillStart, and at the end
// SessionWillTerminate and SessionDidTerminate; each does nothing unless overridden. Commands
// arrive on the callers' threads; a resource guards its own state.
class SessionResource : public virtual CommandHandler {
 public:
  ~SessionResource() override = default;

  // Throws ZqUnknownCommandError ("Unknown command: " and the name) for every command.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
  virtual void SetupForSession(Session& session);
  virtual void SessionWillStart();
  virtual void SessionWillTerminate();
  virtual void SessionDidTerminate();
  // The key under which the session holds the resource.
  virtual std::string GetId() const = 0;
  // Appends the further keys the session also holds the resource under; none by default.
  virtual void GetResourceRoles(std::list<std::string>& roles);
};

#pragma once

#include <string>

// A resource attached to a session, found by its key (a reverse-domain id such as
// "com.brellix.session.FileSessionResource"). Owned by the session through a shared pointer.
class SessionResource {
 public:
  virtual ~SessionResource() = default;
  // The key under which the session holds the resource.
  virtual std::string GetId() const = 0;
};

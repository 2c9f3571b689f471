#pragma once

// The session's resources as the source browser's controller asks for them.
#include <core/session/Session.h>

#include <memory>
#include <stdexcept>

namespace ZQLSessionResources {

// The session's resource of that kind; null without a session or such a resource.
template <typename Resource>
std::shared_ptr<Resource> ResourceOf(const std::shared_ptr<Session>& session) {
  if (!session) {
    return nullptr;
  }
  try {
    return session->GetSessionResource<Resource>();
  } catch (const std::invalid_argument&) {
    return nullptr;
  }
}

}  // namespace ZQLSessionResources

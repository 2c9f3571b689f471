/*
 * Holds the access level required for each registered name. A name can be entered only once, and
 * an unknown name throws instead of giving a default level that a caller could compare against.
 */
#include <zqf/api/framework/ExternalApiAccessRegistration.h>

#include <zqf/error/ZqException.h>

namespace Api {

void ExternalApiAccessRegistration::RegisterCommand(const std::string& name, AccessLevel level) {
  if (!levels_.emplace(name, level).second) {
    throw ZqException(ZqErrorKind::AlreadyExists, "Command already registered: " + name);
  }
}

AccessLevel ExternalApiAccessRegistration::GetCommandAccessLevel(const std::string& name) const {
  const auto found = levels_.find(name);
  if (found == levels_.end()) throw ZqException(ZqErrorKind::NotFound, "Unknown command: " + name);
  return found->second;
}

}  // namespace Api

/*
 * Stores the documentation of commands and streams in two separate maps, so one name may appear in
 * both. Registering throws on a duplicate within a map, and the lookups give copies that the
 * caller may change freely.
 */
#include <zqf/api/framework/ExternalApiDocumentation.h>

#include <zqf/error/ZqException.h>

#include <utility>

namespace Api {

ExternalApiDocumentation::ExternalApiDocumentation(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {}

void ExternalApiDocumentation::RegisterCommand(const std::string& name, CommandDocumentation documentation) {
  // emplace leaves an existing entry as it was, so a duplicate can't replace the first
  // documentation.
  if (!commands_.emplace(name, std::move(documentation)).second) {
    throw ZqException(ZqErrorKind::AlreadyExists, "Command already registered: " + name);
  }
}

void ExternalApiDocumentation::RegisterStream(const std::string& name, StreamDocumentation documentation) {
  if (!streams_.emplace(name, std::move(documentation)).second) {
    throw ZqException(ZqErrorKind::AlreadyExists, "Stream already registered: " + name);
  }
}

// Searches the commands only; a name known just as a stream ends in NotFound here.
CommandDocumentation ExternalApiDocumentation::GetCommandDocumentation(const std::string& name) const {
  const auto found = commands_.find(name);
  if (found == commands_.end()) throw ZqException(ZqErrorKind::NotFound, "Unknown command or stream: " + name);
  return found->second;
}

StreamDocumentation ExternalApiDocumentation::GetStreamDocumentation(const std::string& name) const {
  const auto found = streams_.find(name);
  if (found == streams_.end()) throw ZqException(ZqErrorKind::NotFound, "Unknown stream: " + name);
  return found->second;
}

}  // namespace Api

#pragma once

#include <zqf/api/framework/AccessLevel.h>

#include <string>
#include <unordered_map>

namespace Api {

// The access level of every name registered on one API: commands, streams and upload states
// share this one namespace. Filled during registration and only read afterwards; no lock.
class ExternalApiAccessRegistration {
 public:
  // Throws std::runtime_error "Command already registered: <name>" for a name present.
  void RegisterCommand(const std::string& name, AccessLevel level);
  // Throws std::runtime_error "Unknown command: <name>" for a name never registered.
  AccessLevel GetCommandAccessLevel(const std::string& name) const;

 private:
  std::unordered_map<std::string, AccessLevel> levels_;
};

}  // namespace Api

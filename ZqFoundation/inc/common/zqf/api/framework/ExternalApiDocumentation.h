#pragma once

#include <zqf/api/framework/CommandDocumentation.h>

#include <string>
#include <unordered_map>

namespace Api {

// The documentation of one API instance: its name and description, and the records of its
// commands and streams (for commands with complete message schemas in place of the given ones,
// see ExternalApi). Filled while command sets register and only read afterwards, from any
// thread; it takes no lock. Entries are never removed or replaced.
class ExternalApiDocumentation {
 public:
  ExternalApiDocumentation(std::string name, std::string description);

  std::string GetName() const { return name_; }
  std::string GetDescription() const { return description_; }

  // Throws std::runtime_error "Command already registered: <name>" (nothing changed).
  void RegisterCommand(const std::string& name, CommandDocumentation documentation);
  // Throws std::runtime_error "Stream already registered: <name>" (nothing changed).
  void RegisterStream(const std::string& name, StreamDocumentation documentation);

  // Throws std::runtime_error "Unknown command or stream: <name>" for a name that is no command.
  CommandDocumentation GetCommandDocumentation(const std::string& name) const;
  // Throws std::runtime_error "Unknown stream: <name>" for a name that is no stream.
  StreamDocumentation GetStreamDocumentation(const std::string& name) const;

 private:
  std::string name_;
  std::string description_;
  std::unordered_map<std::string, CommandDocumentation> commands_;
  std::unordered_map<std::string, StreamDocumentation> streams_;
};

}  // namespace Api

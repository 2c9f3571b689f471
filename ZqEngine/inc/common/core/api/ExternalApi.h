#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Api {

// The least level a caller needs to run a command.
struct AccessLevel {
  static constexpr int kReadOnly = 10;   // "Read-Only access"
  static constexpr int kAdmin = 20;      // "Admin access"
  static constexpr int kExtended = 100;  // "Extended access"
  int level = kExtended;
};

class CommandCategory {
 public:
  explicit CommandCategory(std::string name) : mName(std::move(name)) {}
  const std::string& Name() const { return mName; }

 private:
  std::string mName;
};

struct CommandDocumentation {
  std::string description;
  std::string category;
  ZqKeyValueList requestSchema;
  ZqKeyValueList responseSchema;
};

// All clear adds nothing to the replies.
struct CommandOptions {
  uint32_t flags = 0;
  std::string text;
};

// The commands of the external API, run in process: each message names its "command" (and may
// carry an "id"); it is checked against the command's request schema and the caller's level,
// and answered once, with {"ok": true, "command", "id", "data"} or {"ok": false, "command",
// "id", "error"}. Commands are registered before they are run and stay for the API's life.
// Threads: any; a command runs on the thread that runs it, and an asynchronous one may answer
// from another thread.
class ExternalApi {
 public:
  using ReplyFunction = std::function<void(ZqKeyValueList)>;
  using ErrorFunction = std::function<void(const std::string&)>;
  using AsyncCommand = std::function<void(const ZqKeyValueList&, ReplyFunction, ErrorFunction)>;
  using SyncCommand = std::function<ZqKeyValueList(const ZqKeyValueList&)>;
  using SendFunction = std::function<void(ZqKeyValueList)>;

  // Throws std::runtime_error "Command with identifier <name> already exists" for a taken name.
  void RegisterCommand(const std::string& name, AsyncCommand command, CommandDocumentation documentation,
                       const AccessLevel& level, CommandOptions options);
  void RegisterCommand(const std::string& name, SyncCommand command, CommandDocumentation documentation,
                       const AccessLevel& level, CommandOptions options);

  // Runs the message's command for a caller of `caller` level; the reply message goes to `send`.
  void RunCommand(const ZqKeyValueList& message, const AccessLevel& caller, SendFunction send) const;
  // Runs the command and waits for its reply (in-process callers and tests).
  ZqKeyValueList RunCommandAndWait(const ZqKeyValueList& message, const AccessLevel& caller) const;

  bool HasCommand(const std::string& name) const;
  // The request schema merged into the message schema, for documentation; throws for an unknown name.
  ZqKeyValueList GetMessageSchema(const std::string& name) const;

 private:
  struct Command {
    AsyncCommand run;
    CommandDocumentation documentation;
    AccessLevel level;
    CommandOptions options;
  };

  mutable std::mutex mMutex;
  std::map<std::string, std::shared_ptr<const Command>> mCommands;
};

}  // namespace Api

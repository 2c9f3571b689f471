#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <string>

// Something that answers named commands with key-value lists (modules, the main module, session
// resources). Failures are thrown.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) = 0;
};

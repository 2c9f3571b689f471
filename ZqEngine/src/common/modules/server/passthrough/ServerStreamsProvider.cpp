#include <modules/server/passthrough/ServerStreamsProvider.h>

#include <zqf/error/ZqException.h>

#include <stdexcept>

void ServerStreamsProvider::OnModuleInstall(ZqEngine& /*engine*/) {}

void ServerStreamsProvider::OnModuleRemove() {}

std::string ServerStreamsProvider::GetModuleId() { return kModuleId; }

std::string ServerStreamsProvider::GetModuleName() { return "Server streams provider"; }

ZqKeyValueList ServerStreamsProvider::HandleCommand(const std::string& command, const ZqKeyValueList& /*arguments*/) {
  throw ZqException(ZqErrorKind::Unsupported, "ServerStreamsProvider: Unknown command " + command);
}

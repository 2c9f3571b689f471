/*
 * Supplies the defaults for session resources: the lifecycle hooks do nothing and no roles are
 * added, while a command that a subclass does not handle throws ZqUnknownCommandError.
 */
#include <core/session/SessionResource.h>

#include <core/module/ZqUnknownCommandError.h>

#include <zqf/value/ZqKeyValueList.h>

ZqKeyValueList SessionResource::HandleCommand(const std::string& command, const ZqKeyValueList&) {
  throw ZqUnknownCommandError(command);
}

void SessionResource::SetupForSession(Session&) {}

void SessionResource::SessionWillStart() {}

void SessionResource::SessionWillTerminate() {}

void SessionResource::SessionDidTerminate() {}

void SessionResource::GetResourceRoles(std::list<std::string>&) {}

/*
 * Tells the engine the module's id, that it depends on no other module and which two roles it
 * fills; opening files is left to a subclass, the version here throws.
 */
#include <core/ui/ApplicationUiModule.h>

#include <zqf/error/ZqException.h>

#include <stdexcept>

std::string ApplicationUiModule::GetModuleId() { return kModuleId; }

std::list<std::string> ApplicationUiModule::GetModuleDependencies() { return {}; }

std::list<std::string> ApplicationUiModule::GetModuleRoles() {
  return {UserErrorHandler::kRoleId, SessionProvider::kRoleId};
}

void ApplicationUiModule::SetFileOpenHandler(FileOpenHandler* /*handler*/) {
  throw ZqException(ZqErrorKind::Unsupported,
                    "ApplicationUiModule::SetFileOpenHandler Not overridden by platform-specific subclass");
}

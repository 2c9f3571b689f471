#include <core/ui/ApplicationUiModule.h>

#include <stdexcept>

std::string ApplicationUiModule::GetModuleId() { return kModuleId; }

std::list<std::string> ApplicationUiModule::GetModuleDependencies() { return {}; }

std::list<std::string> ApplicationUiModule::GetModuleRoles() {
  return {UserErrorHandler::kRoleId, SessionProvider::kRoleId};
}

void ApplicationUiModule::SetFileOpenHandler(FileOpenHandler* /*handler*/) {
  throw std::runtime_error("ApplicationUiModule::SetFileOpenHandler Not overridden by platform-specific subclass");
}

#include <core/ui/ApplicationUiModule.h>

#include <zqf/error/ZqException.h>

#include <stdexcept>

std::string ApplicationUiModule::GetModuleId() { return "com.brellix.modules.ui.ApplicationUiModule"; }

std::list<std::string> ApplicationUiModule::GetModuleDependencies() { return {}; }

std::list<std::string> ApplicationUiModule::GetModuleRoles() {
  return {"com.brellix.ui.UserErrorHandler", "com.brellix.session.SessionProvider"};
}

void ApplicationUiModule::SetFileOpenHandler(FileOpenHandler* /*handler*/) {
  throw ZqException(ZqErrorKind::Unsupported,
                    "ApplicationUiModule::SetFileOpenHandler Not overridden by platform-specific subclass");
}

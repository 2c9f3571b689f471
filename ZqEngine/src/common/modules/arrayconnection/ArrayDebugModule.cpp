#include <modules/arrayconnection/ArrayDebugModule.h>

#include <core/engine/ZqEngine.h>
#include <core/ui/SessionProvider.h>

#include <zqf/error/ZqException.h>

#include <stdexcept>

void ArrayDebugModule::OnModuleInstall(ZqEngine& engine) { mEngine = &engine; }

void ArrayDebugModule::OnModuleRemove() { mEngine = nullptr; }

std::string ArrayDebugModule::GetModuleId() { return kModuleId; }

std::string ArrayDebugModule::GetModuleName() { return "Array debug"; }

ZqKeyValueList ArrayDebugModule::HandleCommand(const std::string& command, const ZqKeyValueList& /*arguments*/) {
  throw ZqException(ZqErrorKind::Unsupported, "ArrayDebugModule: Unknown command " + command);
}

SessionProvider* ArrayDebugModule::GetSessionProvider() const {
  if (mEngine == nullptr) {
    return nullptr;
  }
  return FindRole<SessionProvider>(*mEngine);
}

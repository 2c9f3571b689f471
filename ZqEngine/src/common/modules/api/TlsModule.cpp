#include <modules/api/TlsModule.h>

#include <modules/api/TlsController.h>

void TlsModule::OnModuleInstall(ZqEngine& /*engine*/) { mController = std::make_shared<TlsController>(); }

void TlsModule::OnModuleRemove() {}

std::string TlsModule::GetModuleId() { return kModuleId; }

std::string TlsModule::GetModuleName() { return "TLS setup"; }

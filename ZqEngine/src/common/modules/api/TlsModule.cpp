#include <modules/api/TlsModule.h>

void TlsModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void TlsModule::OnModuleRemove() {}

std::string TlsModule::GetModuleId() { return kModuleId; }

std::string TlsModule::GetModuleName() { return "TLS settings"; }

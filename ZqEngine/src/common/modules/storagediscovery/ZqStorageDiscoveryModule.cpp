/*
 * Ties the life of one ZqServerDiscovery to the module's: created on install, started once the
 * modules are loaded, stopped and dropped on removal.
 */
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <core/serverclient/facade/ZqServerDiscovery.h>

ZqStorageDiscoveryModule::ZqStorageDiscoveryModule() = default;

ZqStorageDiscoveryModule::~ZqStorageDiscoveryModule() = default;

void ZqStorageDiscoveryModule::OnModuleInstall(ZqEngine& /*engine*/) {
  mDiscovery = std::make_shared<ZqServerDiscovery>();
  // Borrowed from mDiscovery, so it is valid only while that pointer holds the object; removal
  // clears it before the reset.
  mCommandHandler = mDiscovery.get();
}

void ZqStorageDiscoveryModule::OnModulesLoaded() {
  if (mDiscovery) mDiscovery->StartServerDiscovery();
}

void ZqStorageDiscoveryModule::OnModuleRemove() {
  // Makes a second removal, or one without an install, do nothing.
  if (!mDiscovery) return;
  if (mDiscovery->IsRunning()) mDiscovery->StopServerDiscovery();
  mCommandHandler = nullptr;
  mDiscovery.reset();
}

std::string ZqStorageDiscoveryModule::GetModuleId() { return kModuleId; }

std::string ZqStorageDiscoveryModule::GetModuleName() { return "Server discovery"; }

CommandHandler* ZqStorageDiscoveryModule::GetCommandHandler() { return mCommandHandler; }

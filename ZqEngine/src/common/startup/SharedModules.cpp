/*
 * Registers the modules that products have in common, such as storage, discovery, scheduling and
 * the external API. The engine is handed a newly made object for each, and no pointer is kept
 * here.
 */
#include <core/engine/ZqEngine.h>
#include <core/task/TaskManager.h>
#include <core/update/SoftwareUpdateModule.h>
#include <startup/ProductConfiguration.h>

#include <modules/api/ExternalApiModule.h>
#include <modules/api/TlsModule.h>
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>
#include <modules/node/NodeConfigurationModule.h>
#include <modules/scheduler/ZqTaskScheduler.h>
#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/storage/StorageModule.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

// Main calls this before RegisterProductModules and before LoadModules, so the shared modules are
// already registered when a product adds its own. A module registered here therefore reaches each
// product that starts through Main; one meant for a single product belongs in
// RegisterProductModules.
void ProductConfiguration::RegistrerSharedModules(ZqEngine& engine) {
  engine.RegisterModule(std::make_unique<TaskManager>());
  engine.RegisterModule(std::make_unique<ZqTaskScheduler>());
  engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
  engine.RegisterModule(std::make_unique<ArrayDebugModule>());
  engine.RegisterModule(std::make_unique<ArrayFirmwareUpgraderModule>());
  engine.RegisterModule(std::make_unique<StorageModule>());
  engine.RegisterModule(std::make_unique<ZqStorageDiscoveryModule>());
  engine.RegisterModule(std::make_unique<ServerStreamsProvider>());
  engine.RegisterModule(std::make_unique<NodeConfigurationModule>());
  engine.RegisterModule(std::make_unique<TlsModule>());
  engine.RegisterModule(std::make_unique<Api::ExternalApiModule>());
  engine.RegisterModule(std::make_unique<SoftwareUpdateModule>());
  engine.RegisterModule(std::make_unique<LinuxAudioEngine>());
}

#include <modules/api/ExternalApiModule.h>

#include <core/classifierconfig/ClassifierApi.h>

#include <zqf/api/commands/IntrospectionApiV1.h>
#include <zqf/api/commands/StreamApi.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/log/ZqLog.h>

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Api {

struct ExternalApiModule::Registrations {
  std::mutex mutex;
  uint64_t next = 0;
  // By the number each got when added: the order of adding.
  std::map<uint64_t, CommandRegistration> added;
};

ExternalApiModule::ExternalApiModule() : mRegistrations(std::make_shared<Registrations>()) {}

ExternalApiModule::~ExternalApiModule() = default;

void ExternalApiModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void ExternalApiModule::OnModuleRemove() {}

std::string ExternalApiModule::GetModuleId() { return kModuleId; }

std::string ExternalApiModule::GetModuleName() { return "External API"; }

ZqScopedConnection ExternalApiModule::AddCommandRegistration(CommandRegistration registration) {
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mRegistrations->mutex);
    number = mRegistrations->next++;
    mRegistrations->added.emplace(number, std::move(registration));
  }
  const std::weak_ptr<Registrations> weak = mRegistrations;
  return ZqScopedConnection::Wrap([weak, number] {
           if (const std::shared_ptr<Registrations> registrations = weak.lock()) {
             std::lock_guard<std::mutex> lock(registrations->mutex);
             registrations->added.erase(number);
           }
         })
      .first;
}

std::unique_ptr<ExternalApi> ExternalApiModule::CreateExternalApi(AccessLevel level) const {
  std::vector<CommandRegistration> registrations;
  {
    std::lock_guard<std::mutex> lock(mRegistrations->mutex);
    for (const auto& entry : mRegistrations->added) registrations.push_back(entry.second);
  }
  auto api = std::make_unique<ExternalApi>(level, kApiName, "The commands and streams of this system", "stream",
                                           kMaxSubscriptionsPerClient);
  // Without the lock: a registration may take its time, and add or remove registrations.
  for (const CommandRegistration& registration : registrations) {
    try {
      registration(*api);
    } catch (const std::exception& error) {
      ZqPrintError("ExternalApiModule: commands could not be registered for a client: %s", error.what());
    }
  }
  ClassifierApi::RegisterCommands(CommandCategory("Classifiers"), *api);
  IntrospectionApiV1::RegisterCommands(CommandCategory("Documentation"), *api);
  StreamApi::RegisterCommands(CommandCategory("Streaming"), *api);
  return api;
}

}  // namespace Api

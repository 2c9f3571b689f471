#include <modules/arrayconnection/ArrayDebugModule.h>

#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/EngineArrayDiscovery.h>

#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/module/ZqUnknownCommandError.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/source/discovery/ArrayDiscovery.h>
#include <core/ui/SessionProvider.h>

#include <zqf/array/description/ZqDebugMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <map>
#include <stdexcept>
#include <utility>

namespace {

// The debug view holds a plain pointer to its array: the array is kept for as long as the view,
// which goes first.
struct DebugTarget {
  std::shared_ptr<ZqMicrophoneArray> array;
  std::shared_ptr<ZqDebugMicrophoneArray> view;
};

DebugTarget FindDebugArray(const ArrayDiscovery* discovery, const std::string& identifier) {
  std::shared_ptr<ArrayConnection> found;
  if (discovery) {
    for (const auto& group : discovery->GetConnections()) {
      auto connection = std::dynamic_pointer_cast<ArrayConnection>(group);
      if (connection && connection->GetArrayIdentifier() == identifier) {
        found = std::move(connection);
        break;
      }
    }
  }
  if (!found) {
    throw std::runtime_error("Could not find array with identifier " + identifier);
  }
  DebugTarget target;
  target.array = found->GetMicrophoneArray();
  target.view = target.array ? target.array->GetDebugMicrophoneArray() : nullptr;
  if (!target.view) {
    // Every array type of the system has a debug view; a missing one is reported like a
    // missing array rather than dereferenced.
    throw std::runtime_error("Could not find array with identifier " + identifier);
  }
  return target;
}

// One entry per synced source: its identifier and its buffers keyed by buffer name.
ZqValueList SourceReports(const SourceSelection* selection) {
  ZqValueList reports;
  const std::shared_ptr<StreamDataSynchronizer> synchronizer =
      selection ? selection->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer) {
    return reports;
  }
  for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
    if (!synced.source) {
      continue;
    }
    ZqKeyValueList buffers;
    for (const StreamGroupSource::BufferFillLevel& level : synced.source->GetBufferFillLevels()) {
      buffers.Add({level.description, ZqKeyValueList{{"bufferName", level.description},
                                                     {"fillCurrent", level.fillLevels[0]},
                                                     {"fillMax", level.fillLevels[1]},
                                                     {"fillTrigger", level.fillLevels[2]},
                                                     {"unit", level.unit}}});
    }
    reports.push_back(ZqKeyValueList{{"sourceIdentifier", synced.source->GetUniqueIdentifier()}, {"buffers", buffers}});
  }
  return reports;
}

}  // namespace

ArrayDebugModule::ArrayDebugModule() : ArrayDebugModule(ArrayConnections::FindEngineArrayDiscovery) {}

ArrayDebugModule::ArrayDebugModule(ArrayDiscoveryFunction arrayDiscovery)
    : mArrayDiscovery(std::move(arrayDiscovery)) {}

void ArrayDebugModule::OnModuleInstall(ZqEngine& engine) { mEngine = &engine; }

void ArrayDebugModule::OnModuleRemove() { mEngine = nullptr; }

std::string ArrayDebugModule::GetModuleId() { return kModuleId; }

std::string ArrayDebugModule::GetModuleName() { return "ArrayDebugModule"; }

std::list<std::string> ArrayDebugModule::GetModuleDependencies() { return {"com.brellix.SourceDiscovery"}; }

ZqKeyValueList ArrayDebugModule::HandleCommand(const std::string& command, const ZqKeyValueList& parameters) {
  if (command == "DebugArrayListCommands") {
    const std::string identifier = parameters.Get("arrayIdentifier").GetString();
    const DebugTarget target = FindDebugArray(FindArrayDiscovery().get(), identifier);
    ZqKeyValueList reply;
    for (const auto& [name, text] : target.view->ListCommands()) {
      reply.Add({name, text});
    }
    return reply;
  }
  if (command == "DebugArrayExecuteCommand") {
    const std::string identifier = parameters.Get("arrayIdentifier").GetString();
    const std::string name = parameters.Get("command").GetString();
    ZqKeyValueList arguments =
        parameters.HasKey("parameters") ? parameters.Get("parameters").GetKeyValueList() : ZqKeyValueList();
    const DebugTarget target = FindDebugArray(FindArrayDiscovery().get(), identifier);
    return target.view->ExecuteCommand(name, std::move(arguments));
  }
  if (command == "GetBufferFillLevels") {
    return GetBufferFillLevels(parameters);
  }
  if (command == "GetTimingDebugInfo") {
    return GetTimingDebugInfo();
  }
  throw ZqUnknownCommandError(command);
}

ZqKeyValueList ArrayDebugModule::GetBufferFillLevels(ZqKeyValueList /*parameters*/) {
  ZqKeyValueList sessions;
  SessionProvider* provider = GetSessionProvider();
  if (provider) {
    for (const auto& [key, session] : provider->GetSessions()) {
      if (!session) {
        continue;
      }
      ZqKeyValueList entry{{"description", session->GetDescription()},
                           {"durationInSeconds", (ZqTimestamp::Now() - session->GetStartTime()).GetSeconds()}};
      entry.Add({"liveBuffers", SourceReports(session->GetSessionResource<LiveSessionResource>().get())});
      try {
        entry.Add({"fileBuffers", SourceReports(session->GetSessionResource<FileSessionResource>().get())});
      } catch (const std::exception&) {
        // A session without playback reports no file buffers.
      }
      sessions.Add({key, entry});
    }
  }
  return ZqKeyValueList{{"sessions", sessions}};
}

ZqKeyValueList ArrayDebugModule::GetTimingDebugInfo() const {
  const ArrayTimeSynchronizationData data = GetArrayTimeSynchronizationData();
  ZqValueList arrays;
  for (const ArrayTimeSynchronizationEntry& entry : data.arrays) {
    arrays.push_back(ZqKeyValueList{{"arraySerialNumber", entry.arraySerialNumber},
                                    {"diffInSeconds", entry.diffInSeconds},
                                    {"currentTransitTimeInSeconds", entry.currentTransitTimeInSeconds},
                                    {"normalizedAdjustment", entry.normalizedAdjustment}});
  }
  return ZqKeyValueList{
      {"arrayTimingInfo",
       ZqKeyValueList{
           {"mode", data.mode}, {"state", data.state}, {"detectedServer", data.detectedServer}, {"arrays", arrays}}}};
}

ArrayTimeSynchronizationData ArrayDebugModule::GetArrayTimeSynchronizationData() const {
  return ArrayConnections::TimeSynchronizationDataOf(FindArrayDiscovery().get());
}

SessionProvider* ArrayDebugModule::GetSessionProvider() const {
  if (mEngine == nullptr) {
    return nullptr;
  }
  return FindRole<SessionProvider>(*mEngine);
}

std::shared_ptr<ArrayDiscovery> ArrayDebugModule::FindArrayDiscovery() const {
  if (mEngine == nullptr || !mArrayDiscovery) {
    return nullptr;
  }
  return mArrayDiscovery(*mEngine);
}

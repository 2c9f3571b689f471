#pragma once

#include <zqf/api/framework/ExternalApi.h>

#include <memory>

class RecordingManager;
class SourceDiscoveryModule;
class SourceQueryResult;

// The external API's "StartRecording" and "StopRecording" (access level 100): each names one live
// source by "sourceIdentifier", or every live source by the empty text, and switches its manual
// recording on or off. "StartRecording" answers while it runs; "StopRecording" works and answers
// on the Internal pool, and not at all once the recording manager is gone.
namespace ManualRecordingApi {

// The request and response schema of both commands.
ZqKeyValueList CommandSchema();

// Throws std::runtime_error for a null module or manager, and the API's error for a name taken.
void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      std::shared_ptr<RecordingManager> recordingManager, SourceDiscoveryModule* sourceDiscovery);
// The same over a live-source query already made (held while the commands are registered).
void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      std::shared_ptr<RecordingManager> recordingManager,
                      std::shared_ptr<SourceQueryResult> liveSources);

}  // namespace ManualRecordingApi

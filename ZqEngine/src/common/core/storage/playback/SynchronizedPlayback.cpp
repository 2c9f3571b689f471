/*
 * Plays a recording by joining a storage synchroniser, which holds the data and the position, to
 * stream groups that publish the blocks. Construction builds a connection per stored group, then
 * the array group, the cached configurations and the identifier, in that order because later steps
 * read what earlier ones built. Afterwards positions, loops, jumps and selections are forwarded to
 * the synchroniser, while this class keeps a pending event and a running flag. Start, Stop and
 * jumps write the event, and the next trigger hands it on with its range. After Terminate the
 * forwarded calls throw, apart from the skipped stretches.
 */
#include "SynchronizedPlayback.h"

#include <core/array/ArrayConfiguration.h>
#include <core/beamforming/selection/BeamformingConfigurationCache.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/sync/FileStreamConnection.h>
#include <core/storage/sync/StreamsStorageSelection.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/AudioDataBlock.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/PositionDataBlock.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr const char* kInitiateSignature = "void PlaybackStreamGroup::Initiate(MicrophoneMonitorOptions, ProgressFn)";

}  // namespace

SynchronizedPlayback::SynchronizedPlayback(std::shared_ptr<StreamsStorageSynchronizer> synchronizer,
                                           MicrophoneMonitorOptions options, std::string filePath,
                                           const PlaybackStreamGroup::ProgressFunction& progress,
                                           std::shared_ptr<BeamformingConfigurationCache> configurationCache)
    : mSynchronizer(std::move(synchronizer)), mFilePath(std::move(filePath)) {
  // Checked before Initiate, which dereferences the synchroniser without a test of its own.
  if (!mSynchronizer) {
    throw std::invalid_argument("PlaybackStreamGroup: no synchroniser");
  }
  // The destructor does not run for an object whose constructor throws, so the groups added so far
  // and the synchroniser are let go here before the error passes on.
  try {
    Initiate(options, progress, configurationCache.get());
  } catch (...) {
    Terminate();
    throw;
  }
}

SynchronizedPlayback::~SynchronizedPlayback() {
  // Destructors are noexcept by default: an exception leaving this one would end the program
  // through std::terminate.
  try {
    Terminate();
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", "virtual PlaybackStreamGroup::~PlaybackStreamGroup()", e.what());
  } catch (...) {
    ZqPrintError("%s: %s", "virtual PlaybackStreamGroup::~PlaybackStreamGroup()", "unknown exception");
  }
}

std::shared_ptr<ZqCryptoValue> SynchronizedPlayback::GetDecryptionKey() const {
  return Synchronizer().GetDecryptionKey();
}

// Does not go through Synchronizer(), which throws after Terminate; a terminated group answers
// with an empty list instead.
std::vector<ZqTimeRange> SynchronizedPlayback::GetSkippedStretches() const {
  const std::shared_ptr<StreamsStorageSynchronizer> synchronizer = mSynchronizer;
  return synchronizer ? synchronizer->GetSkippedStretches() : std::vector<ZqTimeRange>();
}

void SynchronizedPlayback::Initiate(MicrophoneMonitorOptions options,
                                    const PlaybackStreamGroup::ProgressFunction& progress,
                                    BeamformingConfigurationCache* configurationCache) {
  // An empty progress function counts as "go on", so without one the build runs to its end.
  const auto stopAt = [&progress](double fraction) { return progress && progress(fraction); };
  if (stopAt(0.75)) {
    return;
  }
  for (uint64_t g = 0; g < mSynchronizer->StreamGroupCount(); ++g) {
    auto connection = std::make_shared<FileStreamConnection>(g, mSynchronizer, options);
    const uint64_t streams = mSynchronizer->GetBlockInputsForInputStreamAtIndex(g);
    for (uint64_t i = 0; i < streams; ++i) {
      const ZqKeyValueList attributes = mSynchronizer->GetBlockInputStreamAttributes(StreamIdentifier{g, i});
      // The type is read for the messages below; a stream without the attribute is still offered
      // to the connection.
      const std::string type = attributes.HasKey("Type") ? attributes.Get("Type").GetString() : std::string();
      // Only std::runtime_error means "leave this stream out". Any other exception passes out of
      // Initiate and ends the construction.
      try {
        connection->AddFileReceiver(i, {});
      } catch (const std::runtime_error& error) {
        ZqPrintWarning("%s: Ignoring stream of unknown type '%s'", kInitiateSignature, type.c_str());
        ZqPrintWarning("The stream %llu of stream group %llu is left out: %s", static_cast<unsigned long long>(i),
                       static_cast<unsigned long long>(g), error.what());
        // For stream 2 of group 0 with type "X" this gives "stream 2 of group 0 (X): " and the
        // error text; without a type the bracketed part is dropped.
        mLeftOutStreams.push_back("stream " + std::to_string(i) + " of group " + std::to_string(g) +
                                  (type.empty() ? std::string() : " (" + type + ")") + ": " + error.what());
      }
    }
    // Tested before the connection is added, so a group of an unsupported type never joins the
    // list. One such group fails the whole opening, unlike a single stream, which is merely left
    // out.
    const std::string groupType = connection->GetType();
    if (groupType != "OmniAudio" && groupType != "ExternalVideoFeed" && groupType != "MicrophoneArray") {
      throw std::runtime_error(std::string(kInitiateSignature) +
                               ": Initiate No support for streams of type: " + groupType);
    }
    AddInputStreamGroup(std::move(connection));
  }
  // The configurations of the groups in group order: the sorted ones need the array group.
  const auto configurations = GetArrayConfigurations(GetInputStreamGroups());
  // Needs the groups added above for the configurations. The attributes read here already contain
  // "SourceIdentifier", but the identifier is calculated last, so its value is not yet meaningful
  // at this point.
  mArrayGroup = CreateArrayGroupFromSourceAttributes(GetStreamGroupSourceAttributes(), configurations);
  if (stopAt(static_cast<double>(0.8f))) {
    return;
  }
  if (mArrayGroup && configurationCache != nullptr) {
    // The last fifth of the opening; a stop asked for here is not honoured, so that the
    // configurations are complete once the group is open.
    configurationCache->StoreConfigsInCache(ArrayConfiguration::ExtractMicrophoneElementVectors(configurations),
                                            mArrayGroup, [&stopAt](double fraction) {
                                              // Maps the cache's 0 to 1 onto the last fifth: 0.5
                                              // becomes 0.5 * 0.2 + 0.8 = 0.9. The sum is done in
                                              // float, so a fraction of 0 gives exactly the 0.8f
                                              // reported before and the progress does not step
                                              // back.
                                              stopAt(static_cast<double>(static_cast<float>(fraction) * 0.2f + 0.8f));
                                              return false;
                                            });
  }
  if (stopAt(1.0)) {
    return;
  }
  // Comes last because the calculation is given this whole group and may read whatever was built
  // above. A build stopped earlier leaves the identifier unset.
  mUniqueIdentifier = ZqlFileUtils::CalculateUniqueIdentifier(*this);
}

void SynchronizedPlayback::Terminate() {
  // The groups go first, while the synchroniser their connections were created with is still up.
  for (const auto& group : GetInputStreamGroups()) {
    RemoveInputStreamGroup(group);
  }
  if (mSynchronizer) {
    // Torn down explicitly, since the connections were handed the same shared pointer and
    // releasing this one need not be the last release. The reset is what makes a second Terminate
    // skip this part and Synchronizer() throw.
    mSynchronizer->Teardown();
    mSynchronizer.reset();
  }
}

// The gate for the forwarding methods: it turns a call after Terminate into an exception instead
// of a null dereference.
StreamsStorageSynchronizer& SynchronizedPlayback::Synchronizer() const {
  if (!mSynchronizer) {
    throw std::runtime_error("PlaybackStreamGroup: the group has been terminated");
  }
  return *mSynchronizer;
}

ZqKeyValueList SynchronizedPlayback::GetStreamGroupSourceAttributes() const {
  ZqKeyValueList attributes = Synchronizer().GetStreamGroupSourceAttributes();
  if (!attributes.HasKey("LimitationPolygon")) {
    ZqValueList points;
    const Polygon polygon = GetDefaultLimitationPolygon();
    for (const auto& vertex : polygon.GetVertices()) {
      points.push_back(ZqPoint3Serializer<float>::AsValue(vertex));
    }
    attributes.Add({"LimitationPolygon", ZqValue(std::move(points))});
  }
  // Overwrites, unlike the polygon above: a "SourceIdentifier" stored in the recording must give
  // way to the one calculated for this group.
  attributes.AddOrOverwrite({"SourceIdentifier", ZqValue(GetUniqueIdentifier())});
  return attributes;
}

std::vector<StreamGroupSource::BufferFillLevel> SynchronizedPlayback::GetBufferFillLevels() const {
  return Synchronizer().GetBufferFillLevels();
}

ZqTimestamp SynchronizedPlayback::GetStartPosition() const { return Synchronizer().GetStartPosition(); }

ZqTimestamp SynchronizedPlayback::GetEndPosition() const { return Synchronizer().GetEndPosition(); }

ZqTimestamp SynchronizedPlayback::GetCurrentPosition() const { return Synchronizer().GetCurrentPosition(); }

void SynchronizedPlayback::Start() {
  // The event is stored before the flag. The other way round, a trigger on another thread could
  // see a running group with Continuing pending and read its first blocks without announcing
  // PlaybackStarted.
  mPendingEvent.store(StreamEvent::PlaybackStarted);
  mRunning.store(true);
  Synchronizer().ScheduleFifoFillIfNeeded();
}

void SynchronizedPlayback::Stop() {
  // The pending event lets one more trigger through although the flag is now false, which is how
  // the synchroniser learns of the stop.
  mPendingEvent.store(StreamEvent::PlaybackStopped);
  mRunning.store(false);
}

void SynchronizedPlayback::JumpToPosition(ZqTimestamp position, CompletionFunction completion) {
  // There is room for one event, so the latest operation before a trigger wins: Start followed by
  // a jump gives a trigger with Jumped. On a stopped group the event also lets a single trigger
  // through.
  mPendingEvent.store(StreamEvent::Jumped);
  Synchronizer().AddJumpCommand(position, std::move(completion));
}

void SynchronizedPlayback::Rewind() {
  mPendingEvent.store(StreamEvent::Jumped);
  // A jump to the start without a completion function; the running flag stays as it is, so a
  // playing group plays on from there.
  Synchronizer().AddJumpCommand(GetStartPosition(), {});
}

bool SynchronizedPlayback::HasLoop() const { return Synchronizer().HasLoop(); }

ZqTimestamp SynchronizedPlayback::GetLoopStart() const { return Synchronizer().GetLoopStartPosition(); }

ZqTimestamp SynchronizedPlayback::GetLoopEnd() const { return Synchronizer().GetLoopEndPosition(); }

void SynchronizedPlayback::SetLoop(ZqTimestamp loopStart, ZqTimestamp loopEnd) {
  Synchronizer().AddSetLoopCommand(loopStart, loopEnd);
}

void SynchronizedPlayback::ClearLoop() { Synchronizer().AddClearLoopCommand(); }

bool SynchronizedPlayback::AwaitData(ZqTimeRange range, bool bounded) {
  // Only the value of Seconds() is handed on, not where the range starts or ends.
  return Synchronizer().AwaitData(range.Seconds(), bounded);
}

bool SynchronizedPlayback::IsBufferedUpTo(ZqTimestamp time) const { return Synchronizer().IsBufferedUpTo(time); }

bool SynchronizedPlayback::TriggerNextAudioFrame(ZqTimeRange range) {
  int32_t event = mPendingEvent.load();
  // A stopped group with nothing to announce reports success without touching the synchroniser.
  // With an event pending the trigger goes on even while stopped.
  if (event == StreamEvent::Continuing && !mRunning.load()) {
    return true;
  }
  // If this throws, the exchange below is not reached and the event stays pending, so the next
  // trigger carries it again.
  const bool result = Synchronizer().TriggerNextBlock(range, StreamEvent{event});
  // Only the event this trigger carried is done with: a Stop, Start or jump made meanwhile keeps
  // its event for the next trigger.
  mPendingEvent.compare_exchange_strong(event, StreamEvent::Continuing);
  return result;
}

std::shared_ptr<StreamsSelection> SynchronizedPlayback::NewSelection(std::set<StreamIdentifier> streams,
                                                                     ZqTimestamp from, ZqTimestamp to) {
  // An empty range, from equal to to, is accepted. Together the tests keep both ends within the
  // recording: from is not before the start, to is not after the end and from is not after to.
  if (to < from) {
    throw std::runtime_error("Cannot start a selection after end");
  }
  if (from < GetStartPosition()) {
    throw std::runtime_error("Cannot start a selection before start");
  }
  if (GetEndPosition() < to) {
    throw std::runtime_error("Cannot end a selection after end");
  }
  const std::vector<std::shared_ptr<InputStreamGroup>> groups = GetInputStreamGroups();
  std::map<StreamIdentifier, StreamBlockMetadata> metadata;
  for (const StreamIdentifier& identifier : streams) {
    // at() throws std::out_of_range for an unknown group, before the stream is looked up.
    const std::shared_ptr<InputStreamGroup>& group = groups.at(identifier.groupIndex);
    const std::shared_ptr<BlockInputStream> stream = GetBlockInputStreamWithIdentifier(identifier);
    // A missing stream gives the same exception type as a missing group and is named as group and
    // stream, for example "1.3".
    if (!stream) {
      throw std::out_of_range("PlaybackStreamGroup::NewSelection: no stream " + std::to_string(identifier.groupIndex) +
                              "." + std::to_string(identifier.streamIndex));
    }
    StreamBlockMetadata entry;
    const std::string type = stream->GetType();
    const ZqKeyValueList attributes = stream->GetBlockInputStreamAttributes();
    if (type == ArrayDataBlock::kStreamType) {
      // The group list holds the base type, while the array configuration is asked of the file
      // connection; a group of another kind cannot supply it and ends in the error.
      const auto connection = std::dynamic_pointer_cast<FileStreamConnection>(group);
      if (!connection) {
        throw std::runtime_error("Not allowed: This stream has no audio");
      }
      // The entry wants a pointer to non-const, so the const is cast away. It is still the group's
      // own configuration, not a copy, and changing it through the entry would change the group's
      // as well. It is set before the decoder, which is created from it.
      entry.arrayConfiguration = std::const_pointer_cast<ArrayConfiguration>(connection->GetArrayConfiguration());
      entry.blockDecoder = ArrayAudioBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(attributes),
                                                                   entry.arrayConfiguration);
    } else if (type == VideoDataBlock::kStreamType) {
      entry.cameraLens = stream->GetCameraLens();
      entry.blockDecoder = VideoBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(attributes));
    } else if (type == SensorDataBlock::kStreamType) {
      entry.sensorDescription = stream->GetSensorDescription();
    } else if (type == AudioDataBlock::kStreamType) {
      entry.audioConfiguration = stream->GetAudioConfiguration();
    } else if (type == PositionDataBlock::kStreamType) {
      entry.blockDecoder =
          GeoPositionBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(attributes));
    }
    // A stream of a type not named above is still entered, with empty metadata, so the selection
    // covers every requested stream.
    metadata.emplace(identifier, std::move(entry));
  }
  return Synchronizer().NewSelection(std::move(metadata), from, to);
}

// As with the other forwarded calls, adding, removing or updating a file after Terminate throws
// std::runtime_error.
void SynchronizedPlayback::AddSourceFile(ZqSourceFile sourceFile) { Synchronizer().AddSourceFile(sourceFile); }

void SynchronizedPlayback::RemoveSourceFile(ZqSourceFile sourceFile) { Synchronizer().RemoveSourceFile(sourceFile); }

void SynchronizedPlayback::UpdateSourceFile(ZqSourceFile sourceFile) { Synchronizer().UpdateSourceFile(sourceFile); }

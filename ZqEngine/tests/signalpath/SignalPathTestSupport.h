/*
 * Supplies both ends of a processing graph for tests: synchronisers over fake sources at the input
 * and a node with nothing but sinks at the output. A test sets a graph up between the two and then
 * pulls a sink by frame id, so samples are fetched when the test asks for them. For playback, a
 * scoped opener hands out copies that forward to the source behind their reader, so the effect of
 * a playback call shows on that source.
 */
#pragma once

// A listening graph with its stages opened to the tests, a terminating node with a given number
// of sinks, and an endpoint with one synchroniser over fake sources.

#include "audio/mixing/MixingTestNodes.h"
#include "stream/block/SeekableTestFakes.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/mixing/QuickFadeNode.h>
#include <core/audio/mixing/StereoMixingNode.h>
#include <core/audio/speech/SpeechMutingNode.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/remote/RemoteInputStreamsAdapter.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The using-declarations make the stage getters public and inherit the constructors; no behaviour
// of the graph is changed.
class OpenGraph : public ZqSpatialProcessingGraph {
 public:
  using ZqSpatialProcessingGraph::GetLeftFade;
  using ZqSpatialProcessingGraph::GetMixer;
  using ZqSpatialProcessingGraph::GetRightFade;
  using ZqSpatialProcessingGraph::GetSpeechMutingNode;
  using ZqSpatialProcessingGraph::ZqSpatialProcessingGraph;
};

// A node with sinks "Sink 1", "Sink 2", ... and no sources.
inline std::shared_ptr<ZqProcessingNode> MakeTerminatingNode(int sinks) {
  // Numbering starts at 1: a count of 2 gives "Sink 1" and "Sink 2", and 0 gives a node without
  // sinks, which graph set-up refuses.
  std::vector<std::pair<std::string, bool>> identifiers;
  for (int i = 1; i <= sinks; ++i) {
    identifiers.emplace_back("Sink " + std::to_string(i), false);
  }
  // The empty source list has its type spelled out because make_shared cannot deduce one from bare
  // braces.
  return std::make_shared<ZqProcessingNode>(
      "Terminating", std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>>{}, identifiers);
}

// The samples that a sink pulls for the frame; empty when nothing is connected or delivered.
inline std::vector<float> PullSink(ZqProcessingNode& node, const std::string& sink, unsigned long long frame) {
  // Reads the first delivered entry only, which is enough for a sink with one source. A test that
  // must tell "not connected" from "connected but silent" has to look at the size of the
  // PullSources result itself.
  const auto pulled = node.GetProcessingSink(sink)->PullSources(frame, false);
  if (pulled.empty() || pulled.front().second == nullptr) {
    return {};
  }
  return SamplesOf(pulled.front().second);
}

inline std::shared_ptr<StreamDataSynchronizer> MakeSynchronizer(const std::vector<std::string>& identifiers) {
  // An empty identifier list gives a synchroniser without sources, which graph set-up answers with
  // "No source".
  std::vector<std::shared_ptr<StreamGroupSource>> sources;
  for (const std::string& identifier : identifiers) {
    sources.push_back(std::make_shared<FakeStreamGroupSource>(identifier));
  }
  return StreamDataSynchronizer::Create(std::move(sources));
}

// A playback copy that plays the source its reader adapter was opened on: the same groups and
// streams, the same identifier, every playback operation handed on.
class FakePlaybackCopy : public PlaybackStreamGroup {
 public:
  // The adapter must not be null, since its source is read during construction. The parameter has
  // been moved from by the time source is initialised, so this->adapter is needed: the bare name
  // would mean the emptied parameter.
  FakePlaybackCopy(std::shared_ptr<RemoteInputStreamsAdapter> adapter,
                   std::optional<MicrophoneMonitorComplexity> complexity)
      : adapter(std::move(adapter)), complexity(complexity), source(this->adapter->GetSource()) {
    // Runs once, so groups that the source gains later are not added to the copy.
    for (const auto& group : source->GetInputStreamGroups()) {
      AddInputStreamGroup(group);
    }
  }

  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return source->GetUniqueIdentifier(); }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return source->GetStreamGroupSourceAttributes(); }
  // Answered without asking the source, whose type is already the seekable one.
  bool IsSeekable() const override { return true; }
  ZqTimestamp GetStartPosition() const override { return source->GetStartPosition(); }
  ZqTimestamp GetEndPosition() const override { return source->GetEndPosition(); }
  ZqTimestamp GetCurrentPosition() const override { return source->GetCurrentPosition(); }
  void Start() override { source->Start(); }
  void Stop() override { source->Stop(); }
  // The completion is moved on, so calling it is up to the source.
  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override {
    source->JumpToPosition(position, std::move(completion));
  }
  void Rewind() override { source->Rewind(); }
  bool HasLoop() const override { return source->HasLoop(); }
  ZqTimestamp GetLoopStart() const override { return source->GetLoopStart(); }
  ZqTimestamp GetLoopEnd() const override { return source->GetLoopEnd(); }
  void SetLoop(ZqTimestamp start, ZqTimestamp end) override { source->SetLoop(start, end); }
  void ClearLoop() override { source->ClearLoop(); }
  bool AwaitData(ZqTimeRange range, bool bounded) override { return source->AwaitData(range, bounded); }
  bool TriggerNextAudioFrame(ZqTimeRange range) override { return source->TriggerNextAudioFrame(range); }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    return source->NewSelection(std::move(streams), from, to);
  }
  // Changes to source files are accepted and dropped; these three are not passed to the source.
  void AddSourceFile(ZqSourceFile) override {}
  void RemoveSourceFile(ZqSourceFile) override {}
  void UpdateSourceFile(ZqSourceFile) override {}

  // Must stay declared before source, which is initialised from it.
  std::shared_ptr<RemoteInputStreamsAdapter> adapter;
  std::optional<MicrophoneMonitorComplexity> complexity;
  std::shared_ptr<SeekableStreamGroupSource> source;
};

// Puts FakePlaybackCopy in place of the storage's playback groups and keeps every copy made.
struct FakePlaybackCopies {
  // Declared before the opener, so it is destroyed after the callback that appends to it.
  std::vector<std::shared_ptr<FakePlaybackCopy>> made;
  // The callback captures this, so the object has to stay at one address while the opener exists.
  ZqScopedPlaybackStreamGroupReaderOpener opener{
      [this](std::shared_ptr<MultiplexedInputStreams> reader, PlaybackStreamGroup::MessageFunction,
             std::optional<MicrophoneMonitorComplexity> complexity) -> std::shared_ptr<PlaybackStreamGroup> {
        // The cast gives null for any other kind of reader, and the copy dereferences the adapter
        // at once, so readers opened here have to be RemoteInputStreamsAdapter objects.
        auto copy = std::make_shared<FakePlaybackCopy>(std::dynamic_pointer_cast<RemoteInputStreamsAdapter>(reader),
                                                       complexity);
        made.push_back(copy);
        return copy;
      }};
};

// A seekable recording with the identifier and one array group of one stream.
class FakeRecording : public FakeSeekableSource {
 public:
  // The group name is built from the member because the parameter has already been moved from:
  // "first" gives the group "first-array".
  explicit FakeRecording(std::string identifier)
      : FakeSeekableSource(ZqTimestamp(0LL), ZqTimestamp(10'000'000'000LL)), mIdentifier(std::move(identifier)) {
    auto group = std::make_shared<FakeArrayStreamGroup>(mIdentifier + "-array");
    group->AddStream("ArrayAudio");
    AddGroup(group);
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return mIdentifier; }

 private:
  std::string mIdentifier;
};

// The counterpart of MakeSynchronizer for tests that need sources with positions to seek in.
inline std::shared_ptr<StreamDataSynchronizer> MakeRecordingSynchronizer(const std::vector<std::string>& identifiers) {
  std::vector<std::shared_ptr<StreamGroupSource>> sources;
  for (const std::string& identifier : identifiers) {
    sources.push_back(std::make_shared<FakeRecording>(identifier));
  }
  return StreamDataSynchronizer::Create(std::move(sources));
}

#pragma once

// A fake archive and a fake playback group that serves blocks from memory, put in place of the
// recording reader for the tests of the compound source and its wrappers.

#include "SeekableTestFakes.h"

#include <core/recording/archive/ZqLocalSourceArchive.h>
#include <core/recording/format/ZqSourceAttributes.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/source/compound/CompoundStreamGroupSource.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <zqf/signal/ZqSignal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// One stream group of a recording's attributes: its type and the types of its streams.
struct FakeGroupLayout {
  std::string type;
  std::vector<std::string> streamTypes;
};

// Attributes with "Type" "FakeRecording" for the source, "Type" (and "ArraySerial" for arrays)
// per group and "Type" per stream.
inline ZqSourceAttributes MakeSourceAttributes(const std::vector<FakeGroupLayout>& groups) {
  std::vector<ZqKeyValueList> groupAttributes;
  std::vector<std::vector<ZqKeyValueList>> streamAttributes;
  for (size_t g = 0; g < groups.size(); ++g) {
    ZqKeyValueList attributes = GroupOfType(groups[g].type);
    if (groups[g].type == "MicrophoneArray") {
      attributes.Add(ZqKeyValuePair("ArraySerial", ZqValue("S" + std::to_string(g))));
    }
    groupAttributes.push_back(attributes);
    std::vector<ZqKeyValueList> streams;
    for (const auto& type : groups[g].streamTypes) {
      streams.push_back(GroupOfType(type));
    }
    streamAttributes.push_back(streams);
  }
  return ZqSourceAttributes(GroupOfType("FakeRecording"), groupAttributes, streamAttributes);
}

// What the fake playback groups do, seen from the test. Guarded for tests with threads.
struct FakePlaybackWorld {
  std::atomic<int> opened{0};
  std::atomic<int> alive{0};
  std::atomic<int> liveSelections{0};
  std::atomic<bool> awaitResult{true};
  // Blocks lie on this grid of sample times, inside the recordings.
  long long blockPeriodNs = 100'000'000;
  // The configuration of the array groups; empty makes them report none.
  std::shared_ptr<const ArrayConfiguration> configuration = MakeConfigurationWithMicrophones({{0, 0, 0}, {0.1f, 0, 0}});
  std::shared_ptr<const ArrayGroup> arrayGroup = MakeArrayGroup({{"S0"}});
  // Put before the recordings' unique identifier to make the group's.
  std::string identifierPrefix = "fake:";

  void Log(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
  }
  std::vector<std::vector<std::string>> OpenedWith() {
    std::lock_guard<std::mutex> lock(mutex);
    return openedWith;
  }

  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::vector<std::string>> openedWith;  // file paths of each group opened
};

// An archive in memory: every recording has the same attributes. The test changes its files
// through AddFile, DeleteFile and TruncateFile, which fire the archive's signals on the calling
// thread the way the archive does (without its lock), or fires an update alone.
class FakeSourceArchive : public ZqLocalSourceArchive {
 public:
  explicit FakeSourceArchive(ZqSourceAttributes attributes, std::vector<ZqSourceFile> files = {})
      : attributes_(std::move(attributes)), files_(std::move(files)) {}
  ZqSourceAttributes GetSourceAttributes(const ZqSourceFile& sourceFile) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(sourceFile.filePath);
    if (std::find(unreadable_.begin(), unreadable_.end(), sourceFile.filePath) != unreadable_.end()) {
      throw std::runtime_error("FakeSourceArchive: unreadable " + sourceFile.filePath);
    }
    return attributes_;
  }
  std::vector<std::string> Asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

  // The files that overlap start to end (bounds included), in the order they were added.
  std::vector<ZqSourceFile> ListSourceFiles(ZqTimestamp start, ZqTimestamp end) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    listedRanges_.emplace_back(start, end);
    std::vector<ZqSourceFile> listed;
    for (const auto& file : files_) {
      if (file.start <= end && start <= file.end) {
        listed.push_back(file);
      }
    }
    return listed;
  }
  std::vector<ZqSourceFile> ListSourceFiles() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
  }
  // Not asked by the compound sources.
  std::vector<ZqSourceRange> ListSourceRanges(ZqTimestamp, ZqTimestamp) const override { return {}; }
  ZqConnection ConnectToUpdateSignal(const ZqSlot<void()>& slot) override { return updated_.connect(slot); }
  ZqConnection ConnectToSourceFileWillBeDeletedSignal(const ZqSlot<void(const ZqSourceFile&)>& slot) override {
    return willBeDeleted_.connect(slot);
  }
  ZqConnection ConnectToSourceFileWillBeTruncatedSignal(const ZqSlot<void(const ZqSourceFile&)>& slot) override {
    return willBeTruncated_.connect(slot);
  }

  // Lists the file from now on and, when announce is true, fires an update.
  void AddFile(const ZqSourceFile& file, bool announce = true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      files_.push_back(file);
    }
    if (announce) {
      updated_();
    }
  }
  // Stops listing the file without a deletion notice (another host took it away) and fires an
  // update.
  void ForgetFile(const ZqSourceFile& file) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::erase(files_, file);
    }
    updated_();
  }
  // Tells the slots, forgets the file (by path) and fires an update. What a will-be-deleted slot
  // throws is counted and swallowed.
  void DeleteFile(const ZqSourceFile& file) {
    try {
      willBeDeleted_(file);
    } catch (const std::exception&) {
      ++deleteSlotFailures;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::erase(files_, file);
    }
    updated_();
  }
  // Tells the slots, replaces the file of the same path and fires an update.
  void TruncateFile(const ZqSourceFile& file) {
    willBeTruncated_(file);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& listed : files_) {
        if (listed == file) {
          listed = file;
        }
      }
    }
    updated_();
  }
  void FireUpdate() { updated_(); }
  // GetSourceAttributes throws for that path from now on.
  void MakeUnreadable(const std::string& filePath) {
    std::lock_guard<std::mutex> lock(mutex_);
    unreadable_.push_back(filePath);
  }
  std::vector<std::pair<ZqTimestamp, ZqTimestamp>> ListedRanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listedRanges_;
  }
  size_t UpdateSlotCount() const { return updated_.num_slots(); }

  std::atomic<int> deleteSlotFailures{0};

 private:
  ZqSourceAttributes attributes_;
  mutable std::mutex mutex_;
  std::vector<ZqSourceFile> files_;
  std::vector<std::string> unreadable_;
  mutable std::vector<std::string> asked_;
  mutable std::vector<std::pair<ZqTimestamp, ZqTimestamp>> listedRanges_;
  ZqSignal<void()> updated_;
  ZqSignal<void(const ZqSourceFile&)> willBeDeleted_;
  ZqSignal<void(const ZqSourceFile&)> willBeTruncated_;
};

// A playback group over recordings whose blocks lie on the world's grid: one block per stream
// at each grid time inside a recording. Publishes them on triggers while running and selects
// them for selections. A recording of type EncryptedFile makes it ask the password callback.
class FakePlaybackStreamGroup : public PlaybackStreamGroup {
 public:
  FakePlaybackStreamGroup(std::vector<ZqSourceFile> recordings,
                          const MultiplexedInputStreams::PasswordOrDecryptionKey& password,
                          const std::shared_ptr<ZqLocalSourceArchive>& archive, FakePlaybackWorld& world)
      : world_(world), recordings_(std::move(recordings)) {
    for (const auto& recording : recordings_) {
      if (recording.type == ZqSourceType::EncryptedFile) {
        std::get<MultiplexedInputStreams::PasswordCallback>(password)(recording.filePath);
      }
    }
    const ZqSourceAttributes attributes = archive->GetSourceAttributes(recordings_.front());
    for (size_t g = 0; g < attributes.GetGroupCount(); ++g) {
      const ZqKeyValueList groupAttributes = attributes.GetGroupAttributes(g);
      std::shared_ptr<InputStreamGroup> group;
      std::function<std::shared_ptr<FakeBlockSource>(const std::string&)> addStream;
      if (groupAttributes.Get("Type").GetString() == "MicrophoneArray") {
        auto arrayGroup = std::make_shared<FakeArrayStreamGroup>("S" + std::to_string(g), world.configuration);
        arrayGroup->SetGroupIndex(g);
        addStream = [arrayGroup](const std::string& type) { return arrayGroup->AddStream(type); };
        group = arrayGroup;
      } else {
        auto otherGroup = std::make_shared<FakeInputStreamGroup>(groupAttributes);
        otherGroup->SetGroupIndex(g);
        addStream = [otherGroup](const std::string& type) { return otherGroup->AddStream(type); };
        group = otherGroup;
      }
      for (size_t s = 0; s < attributes.GetStreamCount(g); ++s) {
        streams_.push_back(addStream(attributes.GetStreamAttributes(g, s).Get("Type").GetString()));
      }
      AddInputStreamGroup(group);
    }
    mArrayGroup = world.arrayGroup;
    current_ = GetStartPosition();
    ++world_.opened;
    ++world_.alive;
    std::vector<std::string> paths;
    for (const auto& recording : recordings_) {
      paths.push_back(recording.filePath);
    }
    std::lock_guard<std::mutex> lock(world_.mutex);
    world_.openedWith.push_back(paths);
  }
  ~FakePlaybackStreamGroup() override { --world_.alive; }

  StreamGroupSourceIdentifier GetUniqueIdentifier() const override {
    return world_.identifierPrefix + recordings_.front().uniqueIdentifier;
  }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return GroupOfType("FakeRecording"); }
  bool IsSeekable() const override { return true; }
  std::vector<BufferFillLevel> GetBufferFillLevels() const override {
    BufferFillLevel level;
    level.description = "fake buffer";
    return {level};
  }

  ZqTimestamp GetStartPosition() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    ZqTimestamp start = ZqTimestamp::DistantFuture();
    for (const auto& recording : recordings_) {
      start = std::min(start, recording.start);
    }
    return start;
  }
  ZqTimestamp GetEndPosition() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    ZqTimestamp end = ZqTimestamp::DistantPast();
    for (const auto& recording : recordings_) {
      end = std::max(end, recording.end);
    }
    return end;
  }
  ZqTimestamp GetCurrentPosition() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  void Start() override {
    running_ = true;
    world_.Log("start");
  }
  void Stop() override {
    running_ = false;
    world_.Log("stop");
  }
  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current_ = position;
    }
    world_.Log("jump " + std::to_string(position.GetNanoSeconds()));
    if (completion) {
      completion();
    }
  }
  void Rewind() override { JumpToPosition(GetStartPosition(), {}); }
  bool HasLoop() const override { return false; }
  ZqTimestamp GetLoopStart() const override { return ZqTimestamp::DistantPast(); }
  ZqTimestamp GetLoopEnd() const override { return ZqTimestamp::DistantFuture(); }
  void SetLoop(ZqTimestamp loopStart, ZqTimestamp loopEnd) override {
    world_.Log("loop " + std::to_string(loopStart.GetNanoSeconds()) + " " + std::to_string(loopEnd.GetNanoSeconds()));
  }
  void ClearLoop() override { world_.Log("clear loop"); }
  bool AwaitData(ZqTimeRange, bool bounded) override {
    world_.Log(bounded ? "await bounded" : "await");
    return world_.awaitResult;
  }
  // Publishes the blocks of [start, end) of the range and moves to its end.
  bool TriggerNextAudioFrame(ZqTimeRange range) override {
    if (!running_) {
      return false;
    }
    for (long long time : GridTimes(range.GetStart(), range.GetEnd())) {
      for (const auto& stream : streams_) {
        stream->Publish(time);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = range.GetEnd();
    return true;
  }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> selected, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    world_.Log("select " + std::to_string(from.GetNanoSeconds()) + " " + std::to_string(to.GetNanoSeconds()));
    std::vector<StreamDataBlockPtr> blocks;
    for (long long time : GridTimes(from, to)) {
      for (const auto& stream : streams_) {
        if (selected.count(stream->GetStreamIdentifier()) != 0) {
          blocks.push_back(stream->Block(time));
        }
      }
    }
    return std::make_shared<FakeMemorySelection>(std::move(blocks), &world_.liveSelections);
  }

  void AddSourceFile(ZqSourceFile sourceFile) override {
    world_.Log("add " + sourceFile.filePath);
    std::lock_guard<std::mutex> lock(mutex_);
    recordings_.push_back(sourceFile);
  }
  void RemoveSourceFile(ZqSourceFile sourceFile) override {
    world_.Log("remove " + sourceFile.filePath);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = std::find_if(recordings_.begin(), recordings_.end(),
                              [&](const ZqSourceFile& listed) { return listed.filePath == sourceFile.filePath; });
    if (found != recordings_.end()) {
      recordings_.erase(found);
    }
  }
  void UpdateSourceFile(ZqSourceFile sourceFile) override {
    world_.Log("update " + sourceFile.filePath);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = std::find_if(recordings_.begin(), recordings_.end(),
                              [&](const ZqSourceFile& listed) { return listed.filePath == sourceFile.filePath; });
    if (found != recordings_.end()) {
      *found = sourceFile;
    }
  }

  bool Running() const { return running_; }
  const std::vector<std::shared_ptr<FakeBlockSource>>& Streams() const { return streams_; }

 private:
  // The grid times in [from, to) that lie inside a recording.
  std::vector<long long> GridTimes(ZqTimestamp from, ZqTimestamp to) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<long long> times;
    const long long period = world_.blockPeriodNs;
    long long time = (from.GetNanoSeconds() + period - 1) / period * period;
    for (; time < to.GetNanoSeconds(); time += period) {
      const bool recorded = std::any_of(recordings_.begin(), recordings_.end(), [&](const ZqSourceFile& recording) {
        return recording.start.GetNanoSeconds() <= time && time < recording.end.GetNanoSeconds();
      });
      if (recorded) {
        times.push_back(time);
      }
    }
    return times;
  }

  FakePlaybackWorld& world_;
  mutable std::mutex mutex_;
  std::vector<ZqSourceFile> recordings_;
  std::vector<std::shared_ptr<FakeBlockSource>> streams_;
  ZqTimestamp current_;
  std::atomic<bool> running_{false};
};

inline ZqSourceFile Recorded(const std::string& path, double startSeconds, double endSeconds,
                             ZqSourceType type = ZqSourceType::ZqlArrayRecording) {
  return ZqSourceFile(type, "host", path, "array-1", AtSeconds(startSeconds), AtSeconds(endSeconds), ZqTimestamp());
}

// A world, an archive of the given layout and the fake playback groups in place of the reader
// while it lives.
struct CompoundFixture {
  explicit CompoundFixture(std::vector<FakeGroupLayout> layout = {{"MicrophoneArray", {"ArrayAudio", "VideoStream"}},
                                                                  {"OmniAudio", {"Audio"}}})
      : archive(std::make_shared<FakeSourceArchive>(MakeSourceAttributes(layout))),
        opener([this](std::vector<ZqSourceFile> recordings,
                      const MultiplexedInputStreams::PasswordOrDecryptionKey& password,
                      std::shared_ptr<ZqLocalSourceArchive> archiveUsed, PlaybackStreamGroup::MessageFunction,
                      std::optional<MicrophoneMonitorComplexity>) -> std::shared_ptr<PlaybackStreamGroup> {
          return std::make_shared<FakePlaybackStreamGroup>(std::move(recordings), password, archiveUsed, world);
        }) {}

  // Recordings 10-20 s and 20-30 s (given in reverse) with the window 10-30 s.
  std::shared_ptr<CompoundStreamGroupSource> Create(double startSeconds = 10, double endSeconds = 30) {
    return CompoundStreamGroupSource::CreateCompoundStreamGroupSource(
        {Recorded("/r/b", 20, 30), Recorded("/r/a", 10, 20)}, archive, AtSeconds(startSeconds), AtSeconds(endSeconds));
  }

  static std::shared_ptr<FakePlaybackStreamGroup> Underlying(const CompoundStreamGroupSource& source) {
    return std::dynamic_pointer_cast<FakePlaybackStreamGroup>(source.GetUnderlyingSource());
  }

  FakePlaybackWorld world;
  std::shared_ptr<FakeSourceArchive> archive;
  ZqScopedPlaybackStreamGroupOpener opener;
};

/*
 * Presents many recordings of one archive as a single seekable source that spans a fixed start and
 * end time. The real playback group is opened only when a requested time falls inside that span or
 * a selection needs it, and is dropped again when it falls outside and no selection is alive.
 * Opening and dropping are announced through a signal, so listeners can attach to the current
 * group. The operation mutex serialises whole operations and is taken before the state mutex. The
 * state mutex guards only the fields and is released before calls into the playback group.
 */
#include <core/source/compound/CompoundStreamGroupSource.h>

#include <core/recording/archive/ZqLocalSourceArchive.h>
#include <core/source/compound/CompoundInputStreamGroupWrapper.h>
#include <core/source/compound/CompoundStreamSelection.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/EmptyStreamsSelection.h>

#include <zqf/signal/ZqSignal.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Two texts for the same refusal, so that the error tells whether it came from creating the source
// or from a later reopening.
const char* const kEncryptedAtConstruction =
    "CompoundStreamGroupSource::CompoundStreamGroupSource: encrypted recording not supported";
const char* const kEncryptedAtPresence =
    "CompoundStreamGroupSource::UpdateUnderyingSourcePresence: encrypted recording not supported";

}  // namespace

// Holds the signal outside the header. The type is complete only here, which is why the destructor
// is defaulted in this file: the unique_ptr must see the full type to delete it.
struct CompoundStreamGroupSource::Signals {
  ZqSignal<void(std::shared_ptr<PlaybackStreamGroup>)> underlyingSourceChanged;
};

// Builds a source in a fixed order: checks, construction, sorted file list, a trial opening, self
// reference, wrappers, and last the cleared loop. An empty list must be refused first, because the
// attributes come from its front element. Equal start and end pass the check and give a span of
// zero length.
std::shared_ptr<CompoundStreamGroupSource> CompoundStreamGroupSource::CreateCompoundStreamGroupSource(
    std::vector<ZqSourceFile> recordings, std::shared_ptr<ZqLocalSourceArchive> archive, ZqTimestamp start,
    ZqTimestamp end, std::shared_ptr<BeamformingConfigurationCache> configurationCache) {
  if (recordings.empty()) {
    throw std::invalid_argument("CompoundStreamGroupSource::CreateCompoundStreamGroupSource: no recordings");
  }
  if (end < start) {
    throw std::invalid_argument("CompoundStreamGroupSource::CreateCompoundStreamGroupSource: start after end");
  }
  // The attributes of the first recording as handed in, before sorting.
  ZqSourceAttributes attributes = archive->GetSourceAttributes(recordings.front());
  // The attributes were read beforehand because the archive is moved away here and the recordings
  // on the next line.
  std::shared_ptr<CompoundStreamGroupSource> source(
      new CompoundStreamGroupSource(std::move(attributes), std::move(archive), start, end));
  source->mSourceFiles = std::move(recordings);
  source->SortSourceFiles();
  {
    // Only to learn the identifier and the array group: the recordings are closed again at once.
    auto temporary = source->OpenPlayback(kEncryptedAtConstruction, std::move(configurationCache));
    source->mUniqueIdentifier = temporary->GetUniqueIdentifier();
    source->mArrayGroup = temporary->GetArrayGroup();
  }
  // NewSelection hands this reference to its selections, through which they count themselves in
  // and out.
  source->mSelf = source;
  // Wrappers take the shared source, so they can be made only once a shared_ptr owns it, not in
  // the constructor. There is one for each group that the first recording's attributes name.
  for (size_t groupIndex = 0; groupIndex < source->mSourceAttributes.GetGroupCount(); ++groupIndex) {
    source->AddInputStreamGroup(std::make_shared<CompoundInputStreamGroupWrapper>(source, groupIndex));
  }
  // Gives the loop limits their open values, distant past and distant future, so HasLoop starts
  // out false.
  source->ClearLoop();
  return source;
}

CompoundStreamGroupSource::CompoundStreamGroupSource(ZqSourceAttributes attributes,
                                                     std::shared_ptr<ZqLocalSourceArchive> archive, ZqTimestamp start,
                                                     ZqTimestamp end)
    : mSourceAttributes(std::move(attributes)),
      mArchive(std::move(archive)),
      mStartPosition(start),
      mEndPosition(end),
      mSignals(std::make_unique<Signals>()),
      mCurrentPosition(start) {}

// The signal goes before the group wrappers (members of the base), so no wrapper is told of a
// change while the source goes; each wrapper detaches from the group it holds as it goes.
CompoundStreamGroupSource::~CompoundStreamGroupSource() = default;

// Opens a new playback group over a copy of the file list. The copy is made under the state mutex
// and the opening runs without it, so callers must not hold that mutex: it is not recursive.
std::shared_ptr<PlaybackStreamGroup> CompoundStreamGroupSource::OpenPlayback(
    const char* encryptedError, std::shared_ptr<BeamformingConfigurationCache> configurationCache) const {
  std::vector<ZqSourceFile> recordings;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    recordings = mSourceFiles;
  }
  // Supplies no password but throws with the caller's text. The lambda keeps the bare pointer, so
  // the text must outlive it; both callers pass string constants.
  MultiplexedInputStreams::PasswordCallback refuse =
      [encryptedError](
          std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
    throw std::runtime_error(encryptedError);
  };
  return PlaybackStreamGroup::Open(std::move(recordings), refuse, mArchive, {}, std::nullopt,
                                   std::move(configurationCache));
}

// Takes no lock itself: callers hold the state mutex, except during creation, when nobody else has
// the source yet. The stable sort keeps files that compare equal in their previous order.
void CompoundStreamGroupSource::SortSourceFiles() { std::stable_sort(mSourceFiles.begin(), mSourceFiles.end()); }

// Adds the file to the list and to the open group, if there is one. Without a group the list is
// enough, because the next opening reads it. Paths are not compared, so adding the same path twice
// lists it twice.
void CompoundStreamGroupSource::AddSourceFile(ZqSourceFile sourceFile) {
  std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
  std::shared_ptr<PlaybackStreamGroup> group;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mSourceFiles.push_back(sourceFile);
    SortSourceFiles();
    group = mUnderlyingGroup;
  }
  if (group) {
    group->AddSourceFile(std::move(sourceFile));
  }
}

// Finds the file by path alone, so the other fields of the argument need not match. An unknown
// path is ignored, and of several entries with the same path only the first is erased.
void CompoundStreamGroupSource::RemoveSourceFile(ZqSourceFile sourceFile) {
  std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
  std::shared_ptr<PlaybackStreamGroup> group;
  bool empty = false;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    auto found = std::find_if(mSourceFiles.begin(), mSourceFiles.end(),
                              [&](const ZqSourceFile& listed) { return listed.filePath == sourceFile.filePath; });
    if (found == mSourceFiles.end()) {
      return;
    }
    mSourceFiles.erase(found);
    SortSourceFiles();
    group = mUnderlyingGroup;
    empty = mSourceFiles.empty();
  }
  if (group) {
    group->RemoveSourceFile(std::move(sourceFile));
  }
  // With no file left there is nothing to play, so the group is dropped now instead of at the next
  // position change. It stays if a live selection still reads from it.
  if (empty) {
    DropUnusedUnderlyingGroup();
  }
}

// Replaces the first entry with the same path; an unknown path is ignored and not added.
void CompoundStreamGroupSource::UpdateSourceFile(ZqSourceFile sourceFile) {
  std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
  std::shared_ptr<PlaybackStreamGroup> group;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    auto found = std::find_if(mSourceFiles.begin(), mSourceFiles.end(),
                              [&](const ZqSourceFile& listed) { return listed.filePath == sourceFile.filePath; });
    if (found == mSourceFiles.end()) {
      return;
    }
    *found = sourceFile;
    // The new value may order differently from the one it replaces, so the list has to be sorted
    // again.
    SortSourceFiles();
    group = mUnderlyingGroup;
  }
  if (group) {
    group->UpdateSourceFile(std::move(sourceFile));
  }
}

bool CompoundStreamGroupSource::HasSourceFiles() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return !mSourceFiles.empty();
}

std::vector<ZqSourceFile> CompoundStreamGroupSource::GetSourceFiles() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mSourceFiles;
}

// Read without a lock: it is set once during creation, before the source is handed out.
StreamGroupSourceIdentifier CompoundStreamGroupSource::GetUniqueIdentifier() const { return mUniqueIdentifier; }

ZqKeyValueList CompoundStreamGroupSource::GetStreamGroupSourceAttributes() const {
  return mSourceAttributes.GetSourceAttributes();
}

bool CompoundStreamGroupSource::IsSeekable() const { return true; }

std::vector<StreamGroupSource::BufferFillLevel> CompoundStreamGroupSource::GetBufferFillLevels() const {
  auto group = GetUnderlyingSource();
  return group ? group->GetBufferFillLevels() : std::vector<BufferFillLevel>{};
}

ZqTimestamp CompoundStreamGroupSource::GetStartPosition() const { return mStartPosition; }

ZqTimestamp CompoundStreamGroupSource::GetEndPosition() const { return mEndPosition; }

ZqTimestamp CompoundStreamGroupSource::GetCurrentPosition() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mCurrentPosition;
}

// The running flag is stored even without a group, and UpdateUnderyingSourcePresence starts a
// group opened later if the flag is set.
void CompoundStreamGroupSource::Start() {
  std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
  std::shared_ptr<PlaybackStreamGroup> group;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mRunning = true;
    group = mUnderlyingGroup;
  }
  if (group) {
    group->Start();
  }
}

void CompoundStreamGroupSource::Stop() {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mRunning = false;
}

// Stores the position, then opens or drops the group for it, and only then passes the jump on. The
// order matters: a group dropped for the old position must exist again before it can jump.
void CompoundStreamGroupSource::JumpToPosition(ZqTimestamp position, CompletionFunction completion) {
  std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mCurrentPosition = position;
  }
  // A range of zero length, since only the range's end decides about presence.
  UpdateUnderyingSourcePresence(ZqTimeRange(position, position));
  if (auto group = GetUnderlyingSource()) {
    group->JumpToPosition(position, std::move(completion));
  } else if (completion) {
    completion();
  }
}

void CompoundStreamGroupSource::Rewind() { JumpToPosition(GetStartPosition(), {}); }

// True when either limit cuts into the span. After ClearLoop the limits lie in the distant past
// and future, so neither comparison holds.
bool CompoundStreamGroupSource::HasLoop() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mStartPosition < mLoopStart || mLoopEnd < mEndPosition;
}

ZqTimestamp CompoundStreamGroupSource::GetLoopStart() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mLoopStart;
}

ZqTimestamp CompoundStreamGroupSource::GetLoopEnd() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mLoopEnd;
}

void CompoundStreamGroupSource::SetLoop(ZqTimestamp loopStart, ZqTimestamp loopEnd) {
  std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
  std::shared_ptr<PlaybackStreamGroup> group;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mLoopStart = loopStart;
    mLoopEnd = loopEnd;
    group = mUnderlyingGroup;
  }
  // The group gets the loop only if it fits its own span, with the start inclusive and the end
  // exclusive. For a group from 100 s to 200 s, a loop of 100 s to 150 s is passed on, while 100 s
  // to 200 s is not.
  if (group && group->GetStartPosition() <= loopStart && loopEnd < group->GetEndPosition()) {
    group->SetLoop(loopStart, loopEnd);
  }
}

void CompoundStreamGroupSource::ClearLoop() {
  std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
  std::shared_ptr<PlaybackStreamGroup> group;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mLoopStart = ZqTimestamp::DistantPast();
    mLoopEnd = ZqTimestamp::DistantFuture();
    group = mUnderlyingGroup;
  }
  if (group) {
    group->ClearLoop();
  }
}

// Returns false at once when stopped or when no group exists for the range. The operation mutex
// covers only the presence update and not the wait, otherwise a slow read would block jumps and
// file changes.
bool CompoundStreamGroupSource::AwaitData(ZqTimeRange range, bool bounded) {
  std::shared_ptr<PlaybackStreamGroup> group;
  {
    std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
    {
      std::lock_guard<std::mutex> lock(mStateMutex);
      if (!mRunning) {
        return false;
      }
    }
    UpdateUnderyingSourcePresence(range);
    group = GetUnderlyingSource();
  }
  // The wait may be long: other threads may change the source meanwhile; the share keeps the
  // group waited on alive.
  return group ? group->AwaitData(range, bounded) : false;
}

// No group means no data to come, so everything counts as buffered and callers do not wait for it.
bool CompoundStreamGroupSource::IsBufferedUpTo(ZqTimestamp time) const {
  std::shared_ptr<PlaybackStreamGroup> group;
  {
    std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
    group = GetUnderlyingSource();
  }
  return group ? group->IsBufferedUpTo(time) : true;
}

// Plays one frame: makes the group present for the range, triggers it, stores the position it
// reached and jumps back if that lies past the loop end. The operation mutex is held throughout
// and must be recursive, since the presence update and the jump lock it again.
bool CompoundStreamGroupSource::TriggerNextAudioFrame(ZqTimeRange range) {
  std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (!mRunning) {
      return false;
    }
  }
  UpdateUnderyingSourcePresence(range);
  bool result = false;
  // Used when no group exists: the position then follows the start of the requested range, so time
  // still moves on outside the recordings.
  ZqTimestamp position = range.GetStart();
  if (auto group = GetUnderlyingSource()) {
    result = group->TriggerNextAudioFrame(range);
    position = group->GetCurrentPosition();
  }
  ZqTimestamp loopStart;
  bool jumpBack = false;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mCurrentPosition = position;
    loopStart = mLoopStart;
    // With a source starting at 0 s and a loop from 10 s to 20 s, a position of 20.02 s jumps back
    // to 10 s, while exactly 20 s does not.
    jumpBack = mLoopEnd < position && mStartPosition < mLoopStart;
  }
  // Decided under the state mutex but done after its release, because JumpToPosition locks it too.
  // The result still tells about the frame just triggered.
  if (jumpBack) {
    JumpToPosition(loopStart, {});
  }
  return result;
}

// Opens the group if needed, even while the current position lies outside the span, and limits the
// request to what the group covers. An empty selection is returned instead of null when there is
// nothing to read.
std::shared_ptr<StreamsSelection> CompoundStreamGroupSource::NewSelection(std::set<StreamIdentifier> streams,
                                                                          ZqTimestamp from, ZqTimestamp to) {
  std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
  auto group = GetUnderlyingSource();
  if (!group) {
    // This range ends exactly at the end position, which counts as inside, so a group is opened
    // whenever there are files.
    UpdateUnderyingSourcePresence(ZqTimeRange(GetStartPosition(), GetEndPosition()));
    group = GetUnderlyingSource();
  }
  // Without recordings no group can be made: nothing to select.
  if (!group) {
    return std::make_shared<EmptyStreamsSelection>();
  }
  const ZqTimestamp clampedFrom = std::max(from, group->GetStartPosition());
  const ZqTimestamp clampedTo = std::min(to, group->GetEndPosition());
  // For a group from 100 s to 200 s, a request of 50 s to 150 s becomes 100 s to 150 s. A request
  // of 250 s to 300 s becomes 250 s to 200 s, a negative length, and selects nothing.
  if ((clampedTo - clampedFrom).GetNanoSeconds() <= 0) {
    return std::make_shared<EmptyStreamsSelection>();
  }
  auto underlying = group->NewSelection(std::move(streams), clampedFrom, clampedTo);
  // Counted in before the operation mutex is let go, so no presence drops the group between.
  return std::make_shared<CompoundStreamSelection>(std::move(underlying), std::move(group), mSelf);
}

// Decides whether the group should exist for a range, looking at the range's end only. For a span
// of 100 s to 200 s, the range 90 s to 110 s is inside and 190 s to 210 s is outside. A live
// selection prevents the drop.
void CompoundStreamGroupSource::UpdateUnderyingSourcePresence(ZqTimeRange range) {
  std::lock_guard<std::recursive_mutex> operation(mOperationMutex);
  const ZqTimestamp rangeEnd = range.GetEnd();
  // Without recordings every time counts as outside: there is nothing to play.
  const bool inside = mStartPosition <= rangeEnd && rangeEnd <= mEndPosition && HasSourceFiles();
  if (!inside && mLiveSelectionCount == 0) {
    DropUnusedUnderlyingGroup();
    return;
  }
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    // An open group is kept as it is. This also makes repeated calls cheap, as
    // TriggerNextAudioFrame makes one for every frame.
    if (mUnderlyingGroup || mSourceFiles.empty()) {
      return;
    }
    running = mRunning;
  }
  auto group = OpenPlayback(kEncryptedAtPresence);
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mUnderlyingGroup = group;
  }
  if (running) {
    group->Start();
  }
  mSignals->underlyingSourceChanged(group);
}

// Callers hold the operation mutex; the state mutex must be free, as it is taken here. Does
// nothing while a selection is alive or when no group is open.
void CompoundStreamGroupSource::DropUnusedUnderlyingGroup() {
  if (mLiveSelectionCount != 0) {
    return;
  }
  std::shared_ptr<PlaybackStreamGroup> group;
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (!mUnderlyingGroup) {
      return;
    }
    // The group is taken out under the lock but stopped after it, so the state mutex is not held
    // during the call. From here on GetUnderlyingSource returns null.
    group = std::move(mUnderlyingGroup);
    mUnderlyingGroup = nullptr;
    running = mRunning;
  }
  if (running) {
    group->Stop();
  }
  // The wrappers let go of their shares as they detach; the group goes with the last one.
  mSignals->underlyingSourceChanged(nullptr);
}

// The slot gets the new group, or null when the group is dropped. It is not called for the present
// state, so a new listener has to ask GetUnderlyingSource itself.
ZqScopedConnection CompoundStreamGroupSource::ConnectToUnderlyingSourceChanged(UnderlyingSourceSlot slot) {
  return ZqScopedConnection::Create(mSignals->underlyingSourceChanged.connect(std::move(slot)));
}

std::shared_ptr<PlaybackStreamGroup> CompoundStreamGroupSource::GetUnderlyingSource() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mUnderlyingGroup;
}

/*
 * Plays several recordings in time order as if they were one, opening each file when reading
 * reaches it. Reads go through NextIdentifier, which asks Current for the reader at mIndex, moves
 * on at the end of a recording and skips blocks before the start restriction. The first
 * recording's reader stays open to answer layout questions, and other recordings must match it
 * when opened. The list can change during reading: an anchor remembers the recording last read,
 * and Relocate finds the place again from it. A recursive mutex guards the public calls, some of
 * which call each other.
 */
#include <core/recording/format/CombinedInputStreams.h>

#include <core/recording/format/StartTruncationOperation.h>
#include <core/recording/format/ZqlFileUtils.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// The largest size_t, which cannot be a real index.
constexpr size_t kNotFound = static_cast<size_t>(-1);
// Readers kept open besides the first recording's.
constexpr size_t kOpenReaders = 3;

// A missing or non-string type gives an empty string, so two streams without a type compare as
// equal.
std::string TypeOf(const ZqKeyValueList& attributes) {
  return attributes.HasKey("Type") && attributes.Get("Type").GetValueType() == ZqValue::ZqValueType::String
             ? attributes.Get("Type").GetString()
             : std::string();
}

// Holds a truncation planned earlier until Execute is called. The weak pointer does not keep the
// reader alive; it expires when the reader's destructor resets mAlive.
class CombinedStartTruncation : public StartTruncationOperation {
 public:
  CombinedStartTruncation(std::weak_ptr<CombinedInputStreams*> reader, ZqTimestamp newStart,
                          std::vector<ZqSourceFile> removed)
      : mReader(std::move(reader)), mNewStart(newStart), mRemoved(std::move(removed)) {}

  ZqTimestamp GetNewStart() const override { return mNewStart; }
  std::vector<ZqSourceFile> GetRemovedSourceFiles() const override { return mRemoved; }
  void Execute() override {
    const std::shared_ptr<CombinedInputStreams*> reader = mReader.lock();
    if (!reader) {
      throw ZqException(ZqErrorKind::Unavailable, "CombinedInputStreams: the truncated reader is gone");
    }
    // The list was fixed when the operation was created. Files that have left the reader since
    // then are ignored, and files added later stay.
    for (const ZqSourceFile& file : mRemoved) {
      (*reader)->RemoveSourceFile(file);
    }
    (*reader)->ApplyStartTimeRangeRestriction(mNewStart);
  }

 private:
  std::weak_ptr<CombinedInputStreams*> mReader;
  ZqTimestamp mNewStart;
  std::vector<ZqSourceFile> mRemoved;
};

}  // namespace

CombinedInputStreams::CombinedInputStreams(std::vector<ZqSourceFile> recordings,
                                           std::shared_ptr<ZqLocalSourceArchive> archive,
                                           const PasswordOrDecryptionKey& passwordOrKey)
    : CombinedInputStreams(std::move(recordings), std::move(archive), passwordOrKey,
                           [](const ZqSourceFile& file, const PasswordOrDecryptionKey& key) {
                             return ZqlFileUtils::GetCorrectInputStreamForFile(file.filePath, key, {});
                           }) {}

CombinedInputStreams::CombinedInputStreams(std::vector<ZqSourceFile> recordings,
                                           std::shared_ptr<ZqLocalSourceArchive> archive,
                                           const PasswordOrDecryptionKey& passwordOrKey, RecordingOpener opener)
    : mArchive(std::move(archive)),
      mPasswordOrKey(passwordOrKey),
      mOpener(std::move(opener)),
      mAlive(std::make_shared<CombinedInputStreams*>(this)) {
  // The code below uses the first recording, so an empty list has to be refused here.
  if (recordings.empty()) {
    throw ZqException(ZqErrorKind::InvalidInput, "CombinedInputStreams: no recordings");
  }
  for (ZqSourceFile& file : recordings) {
    mRecordings.push_back(Entry{std::move(file), nullptr});
  }
  // Sorting comes before the layout file is chosen, so that the layout comes from the first
  // recording in file order and not the first one passed in.
  SortRecordings();
  mLayoutFile = mRecordings.front().file;
  mLayoutReader = mOpener(mLayoutFile, mPasswordOrKey);
  if (!mLayoutReader) {
    throw ZqException(ZqErrorKind::Io, "CombinedInputStreams: '" + mLayoutFile.filePath + "' could not be opened");
  }
  // An opened recording's own times stand for its descriptor's.
  mRecordings.front().file.start = mLayoutReader->GetStartTimestamp();
  mRecordings.front().file.end = mLayoutReader->GetEndTimestamp();
  // Copied again to take over the opened recording's times, which the start and end queries use
  // once the list is empty.
  mLayoutFile = mRecordings.front().file;
  PositionAt(mRecordings.front().file.start);
}

CombinedInputStreams::~CombinedInputStreams() {
  // Reset before closing, so a truncation operation that outlives this object finds the reader
  // gone and throws.
  mAlive.reset();
  // An exception that leaves a destructor would end the program, so a failing close is only
  // logged.
  try {
    Close();
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", "CombinedInputStreams::~CombinedInputStreams()", e.what());
  }
}

// Recordings that compare equal keep their order. Sorting can make mIndex point to another
// recording, so callers that change the list call Relocate afterwards.
void CombinedInputStreams::SortRecordings() {
  std::stable_sort(mRecordings.begin(), mRecordings.end(),
                   [](const Entry& a, const Entry& b) { return a.file < b.file; });
}

// The path is a recording's identity here, compared as exact text.
size_t CombinedInputStreams::IndexOfPath(const std::string& path) const {
  for (size_t i = 0; i < mRecordings.size(); ++i) {
    if (mRecordings[i].file.filePath == path) {
      return i;
    }
  }
  return kNotFound;
}

std::shared_ptr<MultiplexedInputStreams> CombinedInputStreams::OpenRecording(const ZqSourceFile& file) {
  // Shares the open layout reader instead of opening the file a second time. This also holds if
  // that file was removed and added again, as removal does not close the layout reader.
  if (file.filePath == mLayoutFile.filePath && mLayoutReader) {
    return mLayoutReader;
  }
  std::shared_ptr<MultiplexedInputStreams> reader = mOpener(file, mPasswordOrKey);
  if (!reader) {
    throw ZqException(ZqErrorKind::Io, "CombinedInputStreams: '" + file.filePath + "' could not be opened");
  }
  CheckLayout(*reader, file);
  return reader;
}

void CombinedInputStreams::CheckLayout(MultiplexedInputStreams& reader, const ZqSourceFile& file) {
  // Counts are compared before the items they cover, and a mismatch ends the loops, so no index is
  // used that one of the readers lacks. Apart from counts, only the types have to agree.
  bool same = reader.GetStreamGroupCount() == mLayoutReader->GetStreamGroupCount();
  for (uint64_t g = 0; same && g < reader.GetStreamGroupCount(); ++g) {
    same = reader.GetStreamCount(g) == mLayoutReader->GetStreamCount(g) &&
           TypeOf(reader.GetGroupAttributes(g)) == TypeOf(mLayoutReader->GetGroupAttributes(g));
    for (uint64_t s = 0; same && s < reader.GetStreamCount(g); ++s) {
      same = TypeOf(reader.GetStreamAttributes(StreamIdentifier{g, s})) ==
             TypeOf(mLayoutReader->GetStreamAttributes(StreamIdentifier{g, s}));
    }
  }
  if (!same) {
    // The caller gets an exception instead of the reader, so the reader is closed here.
    reader.Close();
    throw ZqException(ZqErrorKind::InvalidInput, "CombinedInputStreams: '" + file.filePath +
                                                     "' has another stream layout than '" + mLayoutFile.filePath + "'");
  }
}

void CombinedInputStreams::CloseReaderOf(Entry& entry) {
  // The layout reader is only let go, not closed, since the layout queries still need it.
  if (entry.reader && entry.reader != mLayoutReader) {
    entry.reader->Close();
  }
  entry.reader.reset();
}

// Returns the reader at the read position, opened and placed if necessary, or null past the last
// recording. It also refreshes the anchor, so it has to run before blocks are taken from a
// recording.
MultiplexedInputStreams* CombinedInputStreams::Current() {
  if (mIndex >= mRecordings.size()) {
    return nullptr;
  }
  Entry& entry = mRecordings[mIndex];
  if (!entry.reader) {
    entry.reader = OpenRecording(entry.file);
    // An opened recording's own times stand for its descriptor's; the order stays.
    entry.file.start = entry.reader->GetStartTimestamp();
    entry.file.end = entry.reader->GetEndTimestamp();
    // A reader just opened does not yet stand at the requested time.
    mNeedsSeek = true;
  }
  entry.lastUse = ++mUses;
  if (mNeedsSeek) {
    // Clamps the wanted time to the recording. For one from 10 to 20, a pending time of 5 gives 10
    // and 25 gives 20. DistantPast therefore means the recording's own start, unless a restriction
    // is later.
    ZqTimestamp at = std::max(mPendingTime, entry.file.start);
    if (mHasRestriction) {
      at = std::max(at, mRestriction);
    }
    entry.reader->SetReadPosition(std::min(at, entry.file.end));
    mNeedsSeek = false;
    CloseReadersBeyondLimit();
  }
  // Path and start time are kept because an index would no longer fit after the list changes.
  mAnchorPath = entry.file.filePath;
  mAnchorFinished = false;
  mAnchorStart = entry.file.start;
  return entry.reader.get();
}

// Closes the least recently used readers until no more than kOpenReaders remain besides the layout
// reader. The current one is counted but never chosen: with four open, the one with the lowest
// lastUse among the other three goes.
void CombinedInputStreams::CloseReadersBeyondLimit() {
  while (true) {
    size_t open = 0;
    Entry* oldest = nullptr;
    for (size_t i = 0; i < mRecordings.size(); ++i) {
      Entry& entry = mRecordings[i];
      if (!entry.reader || entry.reader == mLayoutReader) {
        continue;
      }
      ++open;
      if (i != mIndex && (!oldest || entry.lastUse < oldest->lastUse)) {
        oldest = &entry;
      }
    }
    if (open <= kOpenReaders || !oldest) {
      return;
    }
    CloseReaderOf(*oldest);
  }
}

void CombinedInputStreams::AdvanceToNext() {
  if (mIndex >= mRecordings.size()) {
    return;
  }
  const Entry& entry = mRecordings[mIndex];
  mAnchorPath = entry.file.filePath;
  // Marks the recording as read to its end, so that Relocate continues after it and does not read
  // it again.
  mAnchorFinished = true;
  mAnchorStart = entry.file.start;
  ++mIndex;
  mPendingTime = ZqTimestamp::DistantPast();
  // The next recording's reader may still be open at an old position, so it has to be placed
  // again.
  mNeedsSeek = true;
}

void CombinedInputStreams::PositionAt(ZqTimestamp timestamp) {
  if (mHasRestriction) {
    timestamp = std::max(timestamp, mRestriction);
  }
  size_t index = 0;
  // Stops at the first recording that does not end before the time. With recordings 0-10 and
  // 20-30, time 10 stays in the first; time 15 picks the second, where Current raises it to 20.
  while (index < mRecordings.size() && mRecordings[index].file.end < timestamp) {
    ++index;
  }
  mIndex = index;
  mPendingTime = timestamp;
  mNeedsSeek = true;
  if (index >= mRecordings.size()) {
    if (!mRecordings.empty()) {
      // Past the end, the last recording is marked as finished, so a later one added afterwards is
      // read next.
      mAnchorPath = mRecordings.back().file.filePath;
      mAnchorFinished = true;
      mAnchorStart = mRecordings.back().file.start;
    }
    return;
  }
  // Opens and places the reader at once, so a file that cannot be opened fails here and not at the
  // next read.
  Current();
}

// Restores mIndex from the anchor after the list has changed. If the second of three recordings is
// being read and an earlier one is added, the index goes from 1 to 2 and reading continues where
// it was.
void CombinedInputStreams::Relocate() {
  const size_t found = IndexOfPath(mAnchorPath);
  if (found != kNotFound) {
    if (mAnchorFinished) {
      mIndex = found + 1;
      mPendingTime = ZqTimestamp::DistantPast();
      mNeedsSeek = true;
    } else {
      mIndex = found;  // its reader stands where it stood
    }
    return;
  }
  // The recording being read left the list: go on at the start of the one after it.
  size_t index = 0;
  // Suppose the anchor started at 20 and others start at 10, 20 and 30. If it was finished,
  // reading goes on at 30; if not, at the other one that starts at 20.
  while (index < mRecordings.size() && (mAnchorFinished ? !(mAnchorStart < mRecordings[index].file.start)
                                                        : mRecordings[index].file.start < mAnchorStart)) {
    ++index;
  }
  mIndex = index;
  mPendingTime = ZqTimestamp::DistantPast();
  mNeedsSeek = true;
}

// Finds the next block to deliver without consuming it, though it may change recordings on the
// way. On return, Current gives the reader that holds this block.
BlockIdentifier CombinedInputStreams::NextIdentifier() {
  while (true) {
    MultiplexedInputStreams* reader = Current();
    if (!reader) {
      ThrowEndOfStream();
    }
    BlockIdentifier identifier;
    try {
      // The end of one recording is not the end of the whole; that is reported only when Current
      // has no recording left.
      identifier = reader->GetIdentifierForNextBlock();
    } catch (const ZqEndOfStreamException&) {
      AdvanceToNext();
      continue;
    }
    // The restriction can be set while a reader stands before it, so earlier blocks are dropped
    // here. A block exactly at the restriction is kept.
    if (mHasRestriction && identifier.sampleTimestamp < mRestriction) {
      reader->SkipNextBlock();
      continue;
    }
    return identifier;
  }
}

std::vector<ZqSourceFile> CombinedInputStreams::GetSourceFiles() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::vector<ZqSourceFile> files;
  for (const Entry& entry : mRecordings) {
    files.push_back(entry.file);
  }
  return files;
}

void CombinedInputStreams::AddSourceFile(ZqSourceFile recording) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // A known path is updated instead of added twice. That call takes the mutex again, which works
  // because it is recursive.
  if (IndexOfPath(recording.filePath) != kNotFound) {
    UpdateSourceFile(std::move(recording));
    return;
  }
  mRecordings.push_back(Entry{std::move(recording), nullptr});
  SortRecordings();
  Relocate();
}

void CombinedInputStreams::RemoveSourceFile(ZqSourceFile recording) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const size_t found = IndexOfPath(recording.filePath);
  if (found == kNotFound) {
    return;
  }
  // Closed before the entry is erased, as the entry holds the reader.
  CloseReaderOf(mRecordings[found]);
  mRecordings.erase(mRecordings.begin() + static_cast<std::ptrdiff_t>(found));
  Relocate();
}

void CombinedInputStreams::UpdateSourceFile(ZqSourceFile recording) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const size_t found = IndexOfPath(recording.filePath);
  if (found == kNotFound) {
    return;
  }
  // Only the descriptor is replaced; an open reader stays with its entry. New times can change the
  // order, hence the sort and the relocation.
  mRecordings[found].file = std::move(recording);
  SortRecordings();
  Relocate();
}

void CombinedInputStreams::Open(const std::string&) {
  ThrowNotSupported("virtual void CombinedInputStreams::Open(const std::string &)");
}

void CombinedInputStreams::Close() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (Entry& entry : mRecordings) {
    CloseReaderOf(entry);
  }
  // The loop leaves the layout reader open, so it is closed separately.
  if (mLayoutReader) {
    mLayoutReader->Close();
  }
}

std::shared_ptr<ZqCryptoValue> CombinedInputStreams::GetDecryptionKey() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Does not open a file just to get a key: if the current recording has no reader yet, the layout
  // reader's key is returned.
  if (mIndex < mRecordings.size() && mRecordings[mIndex].reader) {
    return mRecordings[mIndex].reader->GetDecryptionKey();
  }
  return mLayoutReader->GetDecryptionKey();
}

uint64_t CombinedInputStreams::GetStreamGroupCount() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // This and the following layout queries are answered by the first recording. Counts and types
  // hold for the others too, as CheckLayout compares them; other attributes are the first
  // recording's own.
  return mLayoutReader->GetStreamGroupCount();
}

uint64_t CombinedInputStreams::GetStreamCount(uint64_t groupIndex) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mLayoutReader->GetStreamCount(groupIndex);
}

ZqKeyValueList CombinedInputStreams::GetSourceAttributes() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mLayoutReader->GetSourceAttributes();
}

ZqKeyValueList CombinedInputStreams::GetGroupAttributes(uint64_t groupIndex) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mLayoutReader->GetGroupAttributes(groupIndex);
}

ZqKeyValueList CombinedInputStreams::GetStreamAttributes(StreamIdentifier identifier) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mLayoutReader->GetStreamAttributes(identifier);
}

std::shared_ptr<const MultiplexedStreamBlock> CombinedInputStreams::ReadNextBlock() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Called for its effect: it moves past finished recordings and restricted blocks, so that
  // Current is not null and stands at a block to deliver.
  NextIdentifier();
  return Current()->ReadNextBlock();
}

std::shared_ptr<const MultiplexedStreamBlock> CombinedInputStreams::ReadNextBlockOfStream(StreamIdentifier identifier) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Blocks of other streams are consumed on the way, across recordings if necessary. If the stream
  // has no further block, the search runs to the end and leaves with the end-of-stream exception.
  while (NextIdentifier().streamIdentifier != identifier) {
    Current()->SkipNextBlock();
  }
  return Current()->ReadNextBlock();
}

BlockIdentifier CombinedInputStreams::GetIdentifierForNextBlock() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return NextIdentifier();
}

void CombinedInputStreams::SkipNextBlock() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  NextIdentifier();
  Current()->SkipNextBlock();
}

void CombinedInputStreams::SetReadPosition(const ZqTimestamp& timestamp) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  PositionAt(timestamp);
}

void CombinedInputStreams::SetReadPositionToBlock(const BlockIdentifier& identifier) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  PositionAt(identifier.sampleTimestamp);
  // The time selects the recording, then its reader goes to the exact block. Past the last
  // recording there is no reader, and the position stays at the end.
  if (MultiplexedInputStreams* reader = Current()) {
    reader->SetReadPositionToBlock(identifier);
  }
}

ZqTimestamp CombinedInputStreams::GetStartTimestamp() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // With all recordings removed, the times of the layout file still give an answer. For recordings
  // not opened yet, the descriptor's times are used.
  const ZqTimestamp start = mRecordings.empty() ? mLayoutFile.start : mRecordings.front().file.start;
  return mHasRestriction ? std::max(start, mRestriction) : start;
}

ZqTimestamp CombinedInputStreams::GetEndTimestamp() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mRecordings.empty() ? mLayoutFile.end : mRecordings.back().file.end;
}

ZqTimestamp CombinedInputStreams::GetCurrentTimestamp() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // May open the next recording to look at its first block. When nothing is left, the end time is
  // returned instead of an exception.
  try {
    return NextIdentifier().sampleTimestamp;
  } catch (const ZqEndOfStreamException&) {
    return GetEndTimestamp();
  }
}

std::shared_ptr<StartTruncationOperation> CombinedInputStreams::CreateStartTruncationOperation(ZqTimestamp newStart) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::vector<ZqSourceFile> removed;
  for (const Entry& entry : mRecordings) {
    // Picks recordings that end at or before the new start. For a start of 20, those ending at 10
    // and 20 are listed and one ending at 35 stays. Nothing changes until Execute.
    if (!(newStart < entry.file.end)) {
      removed.push_back(entry.file);
    }
  }
  return std::make_shared<CombinedStartTruncation>(mAlive, newStart, std::move(removed));
}

void CombinedInputStreams::ApplyStartTimeRangeRestriction(ZqTimestamp newStart) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Stores the limit, replacing an earlier one, without moving the read position; the next
  // positioning or read applies it.
  mHasRestriction = true;
  mRestriction = newStart;
}

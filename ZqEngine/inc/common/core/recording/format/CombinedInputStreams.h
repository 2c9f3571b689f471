#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqSourceFile.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqLocalSourceArchive;

// One reader over an ordered list of recordings of one source: the recordings in order of their
// descriptors (by start, then end), read one after the other as if they were one. Each recording
// is opened when reading reaches it (by default with ZqlFileUtils::GetCorrectInputStreamForFile
// and the key given) and kept open while it is among the few used last (reading that moves to and
// fro, as beside selections, opens no file again), besides the first, whose attributes the reader
// reports.
//
// - Layout: every recording must have the first one's stream groups and streams with the same
//   "Type"s; one that differs is refused when it is opened, with std::runtime_error
//   "CombinedInputStreams: '<path>' has another stream layout than '<first path>'".
// - Times: the start is the first descriptor's start (or the start restriction), the end the
//   last descriptor's end. At the end of one recording reading goes on at the start of the next;
//   after the last it throws ZqEndOfStreamException. A position in a gap between two recordings
//   goes to the next recording's start; one after the last end leaves nothing to read.
// - The list may change while reading (AddSourceFile, RemoveSourceFile, UpdateSourceFile; a
//   recording is known by its file path): the read position stays where it is, so a recording
//   added after the one being read is read when that one ends, also when that was the last.
//   Removing the recording being read goes on at the next one.
// - Truncation: recordings lying wholly before a new start can be cut away
//   (CreateStartTruncationOperation); ApplyStartTimeRangeRestriction hides what lies before a
//   time.
//
// The archive is kept for the recordings' owner and is not asked by the reader. Every operation
// may be called from any thread; the reader serialises them.
class CombinedInputStreams : public MultiplexedInputStreams {
 public:
  // Opens one recording of the list.
  using RecordingOpener = std::function<std::shared_ptr<MultiplexedInputStreams>(
      const ZqSourceFile& recording, const PasswordOrDecryptionKey& passwordOrKey)>;

  // Opens the first recording at once (its errors pass out). Throws std::runtime_error
  // "CombinedInputStreams: no recordings" (a ZqException, InvalidInput) for an empty list.
  CombinedInputStreams(std::vector<ZqSourceFile> recordings, std::shared_ptr<ZqLocalSourceArchive> archive,
                       const PasswordOrDecryptionKey& passwordOrKey);
  // The same with recordings opened by `opener` (tests, other file sources).
  CombinedInputStreams(std::vector<ZqSourceFile> recordings, std::shared_ptr<ZqLocalSourceArchive> archive,
                       const PasswordOrDecryptionKey& passwordOrKey, RecordingOpener opener);
  ~CombinedInputStreams() override;

  // The recordings in reading order.
  std::vector<ZqSourceFile> GetSourceFiles() const;
  // Adds the recording in its place (a path already listed is updated instead).
  void AddSourceFile(ZqSourceFile recording);
  // Removes the recording with that path; nothing when it is not listed.
  void RemoveSourceFile(ZqSourceFile recording);
  // Gives the listed recording with that path the new descriptor (times included); nothing when
  // it is not listed.
  void UpdateSourceFile(ZqSourceFile recording);

  void Open(const std::string& path) override;
  // Closes the open recordings; reading afterwards opens them again.
  void Close() override;

  std::shared_ptr<ZqCryptoValue> GetDecryptionKey() const override;
  uint64_t GetStreamGroupCount() override;
  uint64_t GetStreamCount(uint64_t groupIndex) override;
  ZqKeyValueList GetSourceAttributes() override;
  ZqKeyValueList GetGroupAttributes(uint64_t groupIndex) override;
  ZqKeyValueList GetStreamAttributes(StreamIdentifier identifier) override;

  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override;
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier identifier) override;
  BlockIdentifier GetIdentifierForNextBlock() override;
  void SkipNextBlock() override;
  void SetReadPosition(const ZqTimestamp& timestamp) override;
  void SetReadPositionToBlock(const BlockIdentifier& identifier) override;
  ZqTimestamp GetStartTimestamp() override;
  ZqTimestamp GetEndTimestamp() override;
  ZqTimestamp GetCurrentTimestamp() override;

  // True: whole recordings can be cut away from the start.
  bool IsTruncateable() override { return true; }
  // Prepares the removal of the recordings whose end lies at or before newStart, and the
  // restriction to newStart; Execute carries both out on this reader (as long as it lives).
  std::shared_ptr<StartTruncationOperation> CreateStartTruncationOperation(ZqTimestamp newStart) override;
  void ApplyStartTimeRangeRestriction(ZqTimestamp newStart) override;

 private:
  struct Entry {
    ZqSourceFile file;
    std::shared_ptr<MultiplexedInputStreams> reader;  // open while among the recordings used last
    uint64_t lastUse = 0;
  };

  // Under mMutex.
  void SortRecordings();
  size_t IndexOfPath(const std::string& path) const;
  std::shared_ptr<MultiplexedInputStreams> OpenRecording(const ZqSourceFile& file);
  void CheckLayout(MultiplexedInputStreams& reader, const ZqSourceFile& file);
  // Moves to the recording that holds (or follows) the time and positions it there.
  void PositionAt(ZqTimestamp timestamp);
  // The open reader of the recording being read, positioned; null after the last one.
  MultiplexedInputStreams* Current();
  void CloseReaderOf(Entry& entry);
  // Goes on at the start of the recording after the one being read.
  void AdvanceToNext();
  // Closes the readers used longest ago beyond the few kept open.
  void CloseReadersBeyondLimit();
  // Re-finds the recording being read after the list changed.
  void Relocate();
  // The next block's identifier, going on into the next recordings at their ends; skips blocks
  // before the start restriction.
  BlockIdentifier NextIdentifier();

  mutable std::recursive_mutex mMutex;
  std::vector<Entry> mRecordings;
  std::shared_ptr<ZqLocalSourceArchive> mArchive;
  PasswordOrDecryptionKey mPasswordOrKey;
  RecordingOpener mOpener;
  // The first recording, kept open for the attributes and the layout.
  ZqSourceFile mLayoutFile;
  std::shared_ptr<MultiplexedInputStreams> mLayoutReader;
  // The recording being read: its index (the list's size after the last), and, when its reader
  // is not open yet, the time to open it at.
  size_t mIndex = 0;
  bool mNeedsSeek = true;
  ZqTimestamp mPendingTime;
  uint64_t mUses = 0;
  // What the index is found again by after the list changed: the recording being read, or the
  // one whose blocks were all read (finished), and that recording's start.
  std::string mAnchorPath;
  bool mAnchorFinished = false;
  ZqTimestamp mAnchorStart;
  bool mHasRestriction = false;
  ZqTimestamp mRestriction;
  // Lets a truncation operation find out whether the reader still lives.
  std::shared_ptr<CombinedInputStreams*> mAlive;
};

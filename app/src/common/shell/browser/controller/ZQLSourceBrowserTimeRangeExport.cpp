// The source browser's export of a time range of the open recording: the copy of its blocks into
// new recordings of the chosen version in a folder, with the progress and the cancelling of the
// export panel.
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include "shell/browser/controller/ZQLRecordingKey.h"

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Gives the playback group of the open recording, taken from the first synced source. Null stands
// for no file session, no synchronizer, no source, or a source of another kind, so callers have to
// test the result.
std::shared_ptr<PlaybackStreamGroup> OpenedGroup(const std::shared_ptr<FileSessionResource>& file) {
  const auto synchronizer = file ? file->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer) {
    return nullptr;
  }
  const auto synced = synchronizer->GetSyncedSources();
  return synced.empty() ? nullptr : std::dynamic_pointer_cast<PlaybackStreamGroup>(synced.front().source);
}

using ZQLRecordingKey::KeyOf;

// Copies the blocks of the recording from start to end into a new recording of the version, with
// its attributes; progress is the fraction of the range copied. Stops at the next block once
// cancel answers true. Throws the readers' and writers' errors.
void CopyTimeRange(const std::string& input, const MultiplexedInputStreams::PasswordOrDecryptionKey& password,
                   const std::string& output, FileVersion version, ZqTimestamp start, ZqTimestamp end,
                   const std::function<void(double, const std::string&)>& progress,
                   const std::function<bool()>& cancel) {
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(input, password, nullptr);
  const auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(output, version, {});
  writer->SetSourceAttributes(reader->GetSourceAttributes());
  // Groups, streams and their attributes are all handed to the writer before the first block, so
  // each block that follows belongs to a stream already declared.
  const uint64_t groups = reader->GetStreamGroupCount();
  writer->SetStreamGroupCount(groups);
  for (uint64_t group = 0; group < groups; ++group) {
    writer->SetGroupAttributes(group, reader->GetGroupAttributes(group));
    const uint64_t streams = reader->GetStreamCount(group);
    writer->SetStreamCount(group, streams);
    for (uint64_t stream = 0; stream < streams; ++stream) {
      const StreamIdentifier identifier{group, stream};
      writer->SetStreamAttributes(identifier, reader->GetStreamAttributes(identifier));
    }
  }
  reader->SetReadPosition(start);
  // At least one nanosecond, so a range whose start and end coincide does not divide by zero
  // below.
  const double span = std::max<double>(1.0, static_cast<double>(end.GetNanoSeconds() - start.GetNanoSeconds()));
  // Starts at -1, so the first block is reported even at 0 percent.
  int reported = -1;
  size_t copied = 0;
  // Cancelling leaves the loop like the end of the stream does: the writer is still closed and the
  // function returns normally. The caller has to look at its own flag to tell the two apart.
  while (!cancel()) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = reader->ReadNextBlock();
    } catch (const ZqEndOfStreamException&) {
      break;
    }
    // A block exactly at the end is still copied. Stopping at the first later one relies on the
    // blocks coming in the order of their timestamps.
    if (!block || block->blockIdentifier.sampleTimestamp > end) {
      break;
    }
    // The reader may begin before the requested position, and such blocks are skipped rather than
    // written.
    if (block->blockIdentifier.sampleTimestamp < start) {
      continue;
    }
    writer->AppendBlock(block);
    ++copied;
    const double fraction = (block->blockIdentifier.sampleTimestamp.GetNanoSeconds() - start.GetNanoSeconds()) / span;
    // Progress is passed on when the whole percent changes, not for every block: fractions 0.101
    // and 0.109 both give 10, so the second is not reported.
    const int percent = static_cast<int>(fraction * 100.0);
    if (percent != reported) {
      reported = percent;
      progress(std::clamp(fraction, 0.0, 1.0), "Exported " + std::to_string(copied) + " blocks");
    }
  }
  writer->Close();
  progress(1.0, "Exported " + std::to_string(copied) + " blocks");
}

}  // namespace

// Spreads the progress over all recordings as equal shares: half of the second of four is (1 +
// 0.5) / 4 = 0.375. An empty queue gives 0 instead of dividing by zero.
double ZQLSourceBrowserViewController::exportFraction(size_t index, size_t count, double fraction) {
  return count == 0 ? 0.0 : (static_cast<double>(index) + fraction) / static_cast<double>(count);
}

// The index counts from zero and the text from one, so index 0 of 2 reads "Exporting (1 of 2). "
// followed by the text.
std::string ZQLSourceBrowserViewController::exportText(size_t index, size_t count, const std::string& text) {
  return "Exporting (" + std::to_string(index + 1) + " of " + std::to_string(count) + "). " + text;
}

// Works out what the export panel offers and queues the open recording for exportTimeRangeTo,
// which has to come after it. An empty result means there is nothing to export, and the queue is
// then left as it was.
std::optional<ZQLSourceBrowserViewController::TimeRangeExport> ZQLSourceBrowserViewController::exportTimeRange(
    ZqTimestamp selectionStart, ZqTimestamp selectionEnd) {
  const auto file = mSession ? mSession->GetSessionResource<FileSessionResource>() : nullptr;
  const auto synchronizer = file ? file->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer || mOpenedPath.empty()) {
    return std::nullopt;
  }
  // The copy reads the recording's file, which lies on the server.
  if (!mOpenedServer.empty()) {
    showError("Export range", "The recording plays from the recording server '" + mOpenedServer +
                                  "': download it to export a range of it.");
    return std::nullopt;
  }
  TimeRangeExport range;
  // The range starts inside out, so the first seekable source replaces both ends. If there is none
  // it stays reversed, which the test after the loop catches.
  range.totalStart = ZqTimestamp::DistantFuture();
  range.totalEnd = ZqTimestamp::DistantPast();
  for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
    const auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced.source);
    if (!seekable) {
      continue;
    }
    range.totalStart = std::min(range.totalStart, seekable->GetStartPosition());
    range.totalEnd = std::max(range.totalEnd, seekable->GetEndPosition());
  }
  if (range.totalEnd < range.totalStart) {
    return std::nullopt;
  }
  // Times within a millisecond count as equal, so a selection 0.4 ms off the recording's ends is
  // treated as the whole recording and gets the exact total range.
  const auto apart = [](ZqTimestamp a, ZqTimestamp b) {
    return std::abs(static_cast<double>(a.GetNanoSeconds() - b.GetNanoSeconds())) * 1e-9 > 0.001;
  };
  // One differing end is enough; both ends are then taken from the selection.
  const bool selection = apart(selectionStart, range.totalStart) || apart(selectionEnd, range.totalEnd);
  range.activeStart = selection ? selectionStart : range.totalStart;
  range.activeEnd = selection ? selectionEnd : range.totalEnd;
  range.encrypted = file->SourceIsEncrypted();
  mTimeRangeExportQueue = {mOpenedPath};
  return range;
}

// Copies the queued recordings on a pool thread and answers through progress and done on the
// dispatch queue. The worker holds the controller and the file session, so both live until it has
// finished.
void ZQLSourceBrowserViewController::exportTimeRangeTo(const std::string& folder, ZqTimestamp start, ZqTimestamp end,
                                                       ExportProgress progress, ExportDone done) {
  const auto file = mSession ? mSession->GetSessionResource<FileSessionResource>() : nullptr;
  const std::vector<std::string> queue = std::move(mTimeRangeExportQueue);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly. A second call
  // without a new exportTimeRange therefore copies nothing and still calls done.
  mTimeRangeExportQueue.clear();
  // Taken out of the member, so the completion belongs to this export alone and is not run again
  // by the next.
  const std::function<void()> completion = std::exchange(mTimeRangeExportDoneFn, nullptr);
  const auto self = shared_from_this();
  // The key is fetched before the work is queued, from the group that is open at the time of the
  // call.
  const auto password = KeyOf(OpenedGroup(file));
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [self, file, queue, folder, start, end, progress, done, password, completion] {
            std::vector<std::string> written;
            std::string error;
            for (size_t index = 0; index < queue.size(); ++index) {
              try {
                const auto group = OpenedGroup(file);
                if (!group) {
                  continue;
                }
                self->mShouldCancelTimeRangeExport = false;
                // The wanted range is cut to what the recording holds: 5 s to 90 s of a recording
                // from 10 s to 60 s becomes 10 s to 60 s. The file name below is built from the
                // cut range.
                const ZqTimestamp from = std::max(start, group->GetStartPosition());
                const ZqTimestamp to = std::min(end, group->GetEndPosition());
                const std::string output =
                    (std::filesystem::path(folder) /
                     ZqlFileUtils::CalculateRecordingStandardFileName(
                         {from, to, group->GetUniqueIdentifier(), FileVersion::Storage_Version_4_0}, true))
                        .string();
                const size_t count = queue.size();
                CopyTimeRange(
                    queue[index], password, output, FileVersion::Storage_Version_4_0, from, to,
                    [progress, index, count](double fraction, const std::string& text) {
                      const double overall = exportFraction(index, count, fraction);
                      const std::string shown = exportText(index, count, text);
                      ZQLCocoaDispatch::dispatchAsync([progress, overall, shown] {
                        if (progress) progress(overall, shown);
                      });
                    },
                    [self] { return self->mShouldCancelTimeRangeExport.load(); });
                // Reached when CopyTimeRange returns, which includes a cancelled copy; an output
                // whose copy threw is not listed.
                written.push_back(output);
              } catch (const std::exception& failure) {
                ZqPrintError("%s Error when splitting file %s", "-[ZQLSourceBrowserViewController exportTimeRange]",
                             failure.what());
                error = failure.what();
                // The first failure ends the queue. Recordings finished before it stay in written,
                // so done can receive files and an error together.
                break;
              }
              if (self->mShouldCancelTimeRangeExport) {
                break;
              }
            }
            // The exports appear among the recordings of a folder the archive indexes.
            if (!written.empty() && file) file->TriggerRecordingArchive();
            // Runs on the worker thread, before done is queued, and after success, failure and
            // cancellation alike.
            if (completion) completion();
            ZQLCocoaDispatch::dispatchAsync([self, done, written, error] {
              self->mTimeRangeExportConnection.reset();
              if (done) done(written, error);
            });
          },
          "ZQLSourceBrowserViewController export");
}

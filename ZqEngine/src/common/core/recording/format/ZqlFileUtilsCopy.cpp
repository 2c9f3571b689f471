// The copies of ZqlFileUtils: a recording's header through the hooks of a stream data
// manipulator, and the split and conversion of a recording into another version.
#include <core/recording/format/ZqlFileUtils.h>

#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/DamagedRecordData.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/settings/ProcessingSettings.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

namespace {

constexpr const char* kChangesKey = "ChangesVsOriginal";
// The reorder buffer starts draining once its blocks span more than this, and stops when they span
// no more than kKeptSpanNs. The kept span has to stay the smaller one, or a drain would write
// nothing.
constexpr long long kReorderSpanNs = 2'000'000'000LL;
constexpr long long kKeptSpanNs = 1'000'000'000LL;
constexpr long long kProgressIntervalNs = 100'000'000LL;

using Manipulator = ZqlFileUtils::StreamDataManipulator;

// Feeds the attributes through the group hooks in order, each taking what the one before left. An
// empty result means the group is dropped, yet the remaining hooks still run and receive it, so a
// hook has to cope with an empty optional and may even bring the group back. One copy runs the
// hooks several times per group, so they must reach the same decision on each run.
std::optional<ZqKeyValueList> RunGroupHooks(const Manipulator& manipulator, size_t group, ZqKeyValueList attributes) {
  std::optional<ZqKeyValueList> result = std::move(attributes);
  for (const auto& hook : manipulator.groupHooks) result = hook(group, std::move(result));
  return result;
}

// Works like RunGroupHooks for one stream, with both indices in input numbering. The header passes
// hand in Unknown as target while the transcoding plan hands in the wanted format, so keeping or
// dropping a stream must not depend on the target.
std::optional<ZqKeyValueList> RunStreamHooks(const Manipulator& manipulator, size_t group, size_t stream,
                                             ZqKeyValueList attributes, const BlockSourceFormat::FormatType& target) {
  std::optional<ZqKeyValueList> result = std::move(attributes);
  for (const auto& hook : manipulator.streamHooks) result = hook(group, stream, std::move(result), target);
  return result;
}

// A missing or non-string Type gives an empty string, which matches neither ArrayAudio nor
// VideoStream, so such a stream is not transcoded.
std::string TypeOf(const ZqKeyValueList& attributes) {
  if (!attributes.HasKey("Type")) return {};
  const ZqValue& type = attributes.Get("Type");
  return type.GetValueType() == ZqValue::ZqValueType::String ? type.GetString() : std::string();
}

ZqKeyValueList Note(const std::string& description) {
  return ZqKeyValueList{{"product", ProcessingSettings::Current().productText},
                        {"timestamp", ZqTimestamp::Now()},
                        {"host", ZqPlatform::GetInstance()->GetHostname()},
                        {"description", description}};
}

// Gives two decimals, so 1.5 becomes 1.50; snprintf cuts text that would not fit the buffer.
std::string Fixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Whether one path is the other or lies inside it, by whole components after resolving links.
bool Overlap(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  const std::filesystem::path first = std::filesystem::weakly_canonical(a, error);
  const std::filesystem::path second = std::filesystem::weakly_canonical(b, error);
  // Comparing by component means that /a/b holds /a/b/c but not /a/bc, which a plain text prefix
  // test would accept.
  const auto within = [](const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
      // A trailing slash yields an empty last component, which names nothing and must not count as
      // a mismatch.
      if (o->empty()) continue;
      if (i == inner.end() || *i != *o) return false;
    }
    return true;
  };
  return within(first, second) || within(second, first);
}

// A failure is logged rather than thrown, because this also runs while SplitFile handles another
// exception that has to reach the caller.
void RemoveAll(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) ZqPrintError("ZqlFileUtils: could not remove %s: %s", path.c_str(), error.message().c_str());
}

// Moves the finished copy to the output path; an output there before is replaced only once the
// copy has its place (and put back when it cannot).
void MoveIntoPlace(const std::string& temporary, const std::string& output) {
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link also counts as an output to be
  // moved aside.
  if (!std::filesystem::exists(std::filesystem::symlink_status(output, error))) {
    std::filesystem::rename(temporary, output);
    return;
  }
  const std::string previous = output + ".replaced-" + ZqTimestamp::Now().ToFileNameFriendlyUtcString(9);
  std::filesystem::rename(output, previous);
  try {
    std::filesystem::rename(temporary, output);
  } catch (...) {
    // Passing the error code keeps a failed rename back from replacing the exception that is
    // rethrown next.
    std::filesystem::rename(previous, output, error);
    throw;
  }
  RemoveAll(previous);
}

// The output numbers of the groups and streams the header kept, by input number.
struct Renumbering {
  // Dropped streams, and the streams of dropped groups, have no entry; SplitFile takes a failed
  // lookup as the sign to leave a block out.
  std::map<std::pair<uint64_t, uint64_t>, StreamIdentifier> streams;
};

// Has to count exactly as CopyHeaderAttributes does, since blocks are written under these numbers
// and the header under those. With three groups of one stream each and group 1 dropped, {0,0}
// stays as it is and {2,0} becomes {1,0}.
Renumbering PlanRenumbering(MultiplexedInputStreams& reader, const Manipulator& manipulator) {
  Renumbering plan;
  uint64_t outputGroup = 0;
  for (uint64_t group = 0; group < reader.GetStreamGroupCount(); ++group) {
    if (!RunGroupHooks(manipulator, group, reader.GetGroupAttributes(group))) continue;
    uint64_t outputStream = 0;
    for (uint64_t stream = 0; stream < reader.GetStreamCount(group); ++stream) {
      if (!RunStreamHooks(manipulator, group, stream, reader.GetStreamAttributes({group, stream}),
                          BlockSourceFormat::Unknown)) {
        continue;
      }
      plan.streams[{group, stream}] = StreamIdentifier{outputGroup, outputStream++};
    }
    ++outputGroup;
  }
  return plan;
}

// Time comes first, so begin() is the oldest buffered block and rbegin() the newest, which the
// span tests in SplitFile rely on. Group and stream break ties, so that simultaneous blocks of
// different streams are not taken for the same key.
struct BlockOrder {
  bool operator()(const BlockIdentifier& a, const BlockIdentifier& b) const {
    return std::tie(a.sampleTimestamp, a.streamIdentifier.groupIndex, a.streamIdentifier.streamIndex) <
           std::tie(b.sampleTimestamp, b.streamIdentifier.groupIndex, b.streamIdentifier.streamIndex);
  }
};

}  // namespace

ZqKeyValueList ZqlFileUtils::ChangeNote(const std::string& description) { return Note(description); }

// Writes the header from the top down, setting each count before the attributes it covers. Counts
// are not known until the hooks have decided, so groups and streams are each walked twice, first
// to count and then to write. The hooks see input numbers, the writer gets output numbers.
void ZqlFileUtils::CopyHeaderAttributes(const std::shared_ptr<MultiplexedInputStreams>& reader,
                                        const std::shared_ptr<MultiplexedOutputStreams>& writer,
                                        StreamDataManipulator manipulator) {
  const uint64_t groups = reader->GetStreamGroupCount();
  uint64_t kept = 0;
  for (uint64_t group = 0; group < groups; ++group) {
    if (RunGroupHooks(manipulator, group, reader->GetGroupAttributes(group))) ++kept;
  }
  writer->SetStreamGroupCount(kept);
  ZqKeyValueList source = reader->GetSourceAttributes();
  // Unlike groups and streams, the source cannot be dropped: each hook takes a list and returns
  // one.
  for (const auto& hook : manipulator.sourceHooks) source = hook(std::move(source));
  writer->SetSourceAttributes(source);
  uint64_t outputGroup = 0;
  for (uint64_t group = 0; group < groups; ++group) {
    const std::optional<ZqKeyValueList> attributes =
        RunGroupHooks(manipulator, group, reader->GetGroupAttributes(group));
    if (!attributes) continue;
    writer->SetGroupAttributes(outputGroup, *attributes);
    const uint64_t streams = reader->GetStreamCount(group);
    uint64_t keptStreams = 0;
    for (uint64_t stream = 0; stream < streams; ++stream) {
      if (RunStreamHooks(manipulator, group, stream, reader->GetStreamAttributes({group, stream}),
                         BlockSourceFormat::Unknown)) {
        ++keptStreams;
      }
    }
    writer->SetStreamCount(outputGroup, keptStreams);
    // The kept streams are numbered one after another, so that the header holds no gaps.
    uint64_t outputStream = 0;
    for (uint64_t stream = 0; stream < streams; ++stream) {
      const std::optional<ZqKeyValueList> streamAttributes = RunStreamHooks(
          manipulator, group, stream, reader->GetStreamAttributes({group, stream}), BlockSourceFormat::Unknown);
      if (streamAttributes) writer->SetStreamAttributes({outputGroup, outputStream++}, *streamAttributes);
    }
    ++outputGroup;
  }
}

// Copies the blocks between start and end, transcoding where asked, into a temporary recording
// that replaces outputPath only after it is complete. The plan and header come first, then blocks
// pass through decoding, a time-ordered buffer, the block hooks and renumbering to the writer. The
// result lists the time ranges lost to damaged records. Progress may be empty, but cancel is
// called without a test and must be callable.
std::vector<ZqTimeRange> ZqlFileUtils::SplitFile(
    const std::shared_ptr<MultiplexedInputStreams>& reader, const std::string& outputPath, FileVersion version,
    ZqTimestamp start, ZqTimestamp end, const std::function<void(double, std::string)>& progress,
    const std::function<bool()>& cancel, const BlockSourceFormat::FormatType& arrayAudioTarget,
    const BlockSourceFormat::FormatType& videoTarget, StreamDataManipulator manipulator) {
  if (progress) progress(0.0, "Starting raw export");
  // The temporary name is built from the output path, so the copy lies beside the output and the
  // final rename stays within one directory.
  const std::string temporary =
      ZqFileSystemUtils::StripFileEnding(outputPath) + "-" + ZqTimestamp::Now().ToFileNameFriendlyUtcString(0) + ".zqr";
  const std::map<std::string, BlockSourceFormat::FormatType> formats{{"ArrayAudio", arrayAudioTarget},
                                                                     {"VideoStream", videoTarget}};
  const std::shared_ptr<MultiplexedOutputStreams> writer =
      GetCorrectOutputStreamForVersion(temporary, version, formats);
  bool closed = false;
  std::vector<ZqTimeRange> skipped;
  try {
    // The transcoding plan, from the attributes as the hooks leave them.
    std::vector<ZqKeyValueList> notes;
    // Decoders are keyed by input numbers, because blocks are looked up as read, before
    // renumbering. A stream without an entry goes on undecoded.
    std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<ArrayAudioBlockDecoder>> audioDecoders;
    std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<VideoBlockDecoder>> videoDecoders;
    for (uint64_t group = 0; group < reader->GetStreamGroupCount(); ++group) {
      const std::optional<ZqKeyValueList> groupAttributes =
          RunGroupHooks(manipulator, group, reader->GetGroupAttributes(group));
      for (uint64_t stream = 0; stream < reader->GetStreamCount(group); ++stream) {
        const ZqKeyValueList original = reader->GetStreamAttributes({group, stream});
        const std::string type = TypeOf(original);
        const BlockSourceFormat::FormatType target = type == "ArrayAudio"    ? arrayAudioTarget
                                                     : type == "VideoStream" ? videoTarget
                                                                             : BlockSourceFormat::Unknown;
        const std::optional<ZqKeyValueList> attributes = RunStreamHooks(manipulator, group, stream, original, target);
        if (!groupAttributes || !attributes) continue;
        const std::string keptType = TypeOf(*attributes);
        if (keptType != "ArrayAudio" && keptType != "VideoStream") continue;
        const BlockSourceFormat::FormatType current = FormatFromStreamAttributes(*attributes);
        // An Unknown target, or one equal to the present format, needs neither a decoder nor a
        // change note.
        if (target == BlockSourceFormat::Unknown || target == current) continue;
        const std::string where = std::to_string(group) + "," + std::to_string(stream);
        if (keptType == "ArrayAudio") {
          // The blocks are decoded as read, before the hooks: with the array as recorded.
          audioDecoders[{group, stream}] = ArrayAudioBlockDecoder::CreateForFormat(
              current, ArrayConfiguration::Create(reader->GetGroupAttributes(group)));
          notes.push_back(ChangeNote("Array audio stream " + where + " transcoded from " + current.Text() + " to " +
                                     target.Text()));
        } else {
          videoDecoders[{group, stream}] = VideoBlockDecoder::CreateForFormat(current);
          notes.push_back(
              ChangeNote("Video stream " + where + " transcoded from " + current.Text() + " to " + target.Text()));
        }
      }
    }
    // A range counts only when both bounds are nonzero; if either is zero, the whole recording is
    // copied.
    const bool ranged = start.GetNanoSeconds() != 0 && end.GetNanoSeconds() != 0;
    if (ranged) {
      const ZqTimestamp recordingStart = reader->GetStartTimestamp();
      const ZqTimestamp recordingEnd = reader->GetEndTimestamp();
      // A note is added only if something is really cut: a recording that begins at 10 s with
      // start at 12 s gives "File truncated 2000000000ns from start", while a start before the
      // recording gives none.
      if (recordingStart < start) {
        notes.push_back(ChangeNote("File truncated " + std::to_string((start - recordingStart).GetNanoSeconds()) +
                                   "ns from start"));
      }
      if (end < recordingEnd) {
        notes.push_back(
            ChangeNote("File truncated " + std::to_string((recordingEnd - end).GetNanoSeconds()) + "ns from end"));
      }
    }
    if (!notes.empty()) {
      // Added last, so it runs after the caller's source hooks and extends whatever change list
      // they leave, keeping earlier entries. The manipulator was passed by value, so the caller's
      // own hook list does not grow. This must happen before CopyHeaderAttributes, which runs the
      // source hooks.
      manipulator.sourceHooks.push_back([notes](ZqKeyValueList source) {
        ZqValueList changes;
        if (source.HasKey(kChangesKey)) changes = source.Get(kChangesKey).GetValueList();
        for (const ZqKeyValueList& note : notes) changes.Add(ZqValue(note));
        source.AddOrOverwrite({kChangesKey, ZqValue(changes)});
        return source;
      });
    }
    CopyHeaderAttributes(reader, writer, manipulator);
    const Renumbering plan = PlanRenumbering(*reader, manipulator);

    if (ranged) {
      reader->SetReadPosition(start);
    } else {
      // The bounds are replaced by the recording's own, so that the progress fraction and the end
      // test below work the same for a full copy.
      start = reader->GetStartTimestamp();
      end = reader->GetEndTimestamp();
    }
    const ZqTimestamp began = ZqTimestamp::Now();
    ZqTimestamp lastReport = began;
    int64_t bytes = 0;
    // Holds back recent blocks so that streams read slightly out of order are written by time.
    std::map<BlockIdentifier, std::shared_ptr<const MultiplexedStreamBlock>, BlockOrder> buffer;
    const double span = static_cast<double>((end - start).GetNanoSeconds());
    // Passes one block through the block hooks, gives it its output number and appends it. Returns
    // the payload size for the transfer rate, or 0 if a hook returned null or the stream was
    // dropped. The lookup follows the hooks, so a hook that changes a block's stream has to use
    // input numbers.
    const auto write = [&](std::shared_ptr<const MultiplexedStreamBlock> block) {
      for (const auto& hook : manipulator.blockHooks) {
        if (!block) break;
        block = hook(std::move(block));
      }
      if (!block) return int64_t{0};
      const StreamIdentifier input = block->blockIdentifier.streamIdentifier;
      const auto renumbered = plan.streams.find({input.groupIndex, input.streamIndex});
      // Blocks of dropped groups and streams have no place in the header.
      if (renumbered == plan.streams.end()) return int64_t{0};
      const int64_t size = block->data ? static_cast<int64_t>(block->data->Size()) : 0;
      // Blocks are shared as const, so a new number needs a new block; the payload itself is
      // handed on as it is.
      if (!(renumbered->second == input)) {
        block = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
            BlockIdentifier{renumbered->second, block->blockIdentifier.sampleTimestamp}, block->data});
      }
      writer->AppendBlock(std::move(block));
      return size;
    };
    // The time of the last block read, from which reading goes on past a damaged record.
    ZqTimestamp readUpTo = start;
    while (!cancel()) {
      std::shared_ptr<const MultiplexedStreamBlock> block;
      try {
        // The inner try covers just the read, so a failure in decoding or writing is not taken for
        // a damaged record.
        try {
          block = reader->ReadNextBlock();
        } catch (const std::exception& failure) {
          // A failure that is not damage goes to the outer handlers: a ZqIoException ends the loop
          // normally, anything else aborts the copy.
          if (!IsDamagedData(failure)) throw;
          const std::optional<ZqTimestamp> resumed = ReadPositionAfterDamage(*reader, readUpTo, end);
          if (!resumed) {
            ZqPrintWarning("ZqlFileUtils::SplitFile: the recording cannot be read after %s (%s); the copy ends there",
                           readUpTo.GetFormattedString(6, false, false).c_str(), failure.what());
            // Nothing is reported as skipped if reading had already reached the end, which would
            // give an empty range.
            if (readUpTo < end) skipped.emplace_back(readUpTo, end);
            break;
          }
          ZqPrintWarning(
              "ZqlFileUtils::SplitFile: the recording cannot be read after %s (%s); the copy goes on at %s, %.3f s "
              "skipped",
              readUpTo.GetFormattedString(6, false, false).c_str(), failure.what(),
              resumed->GetFormattedString(6, false, false).c_str(), (*resumed - readUpTo).GetSeconds());
          // With the last block at 12.0 s and reading resumed at 12.5 s, the range from 12.0 to
          // 12.5 s is reported. Moving readUpTo forward keeps a second damaged record from
          // reporting the same stretch again.
          skipped.emplace_back(readUpTo, *resumed);
          readUpTo = *resumed;
          continue;
        }
        // Blocks can arrive out of time order; taking the maximum keeps an older one from moving
        // the mark back.
        readUpTo = std::max(readUpTo, block->blockIdentifier.sampleTimestamp);
        const StreamIdentifier stream = block->blockIdentifier.streamIdentifier;
        const auto key = std::make_pair(stream.groupIndex, stream.streamIndex);
        // Whatever the target, decoded audio goes on as 16-bit PCM and decoded video as JPEG; the
        // writer knows the targets from the formats map it was created with.
        if (const auto audio = audioDecoders.find(key); audio != audioDecoders.end()) {
          block = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
              block->blockIdentifier, audio->second->DecodeToPcmSignedInt16(block->blockIdentifier.sampleTimestamp,
                                                                            block->data, StreamEvent{})});
        } else if (const auto video = videoDecoders.find(key); video != videoDecoders.end()) {
          video->second->RegistrerBlock(block->blockIdentifier.sampleTimestamp, block->data, StreamEvent{});
          const std::shared_ptr<const YUVImage> frame =
              video->second->DecodeToYUVImage(block->blockIdentifier.sampleTimestamp, block->data, StreamEvent{});
          // A block that yields no picture is left out of the copy, and reading goes on with the
          // next one.
          if (!frame) {
            ZqPrintMessage("Video decoder returned no data");
            continue;
          }
          block = std::make_shared<const MultiplexedStreamBlock>(
              MultiplexedStreamBlock{block->blockIdentifier, JpegCodec::EncodeYUVToJpeg(frame, 1.0f)});
        }
        // A block exactly at end is still copied; the first later one stops reading, and the
        // buffered blocks are written after the loop.
        if (end < block->blockIdentifier.sampleTimestamp) break;
        // A block with the same time and stream as a buffered one replaces it.
        buffer.insert_or_assign(block->blockIdentifier, block);
        if ((buffer.rbegin()->first.sampleTimestamp - buffer.begin()->first.sampleTimestamp).GetNanoSeconds() <=
            kReorderSpanNs) {
          continue;
        }
        // Measured at the block just read, so it stays the same during one drain: 25 s into a 100
        // s range gives 0.25. The test avoids dividing by an empty span.
        const double fraction =
            span > 0.0 ? static_cast<double>((block->blockIdentifier.sampleTimestamp - start).GetNanoSeconds()) / span
                       : 0.0;
        // With blocks from 0.0 to 2.1 s buffered, the oldest are written until the first one left
        // is at 1.1 s or later. Draining well below the trigger leaves room for late blocks to be
        // sorted in.
        while ((buffer.rbegin()->first.sampleTimestamp - buffer.begin()->first.sampleTimestamp).GetNanoSeconds() >
               kKeptSpanNs) {
          const auto oldest = buffer.begin();
          // The pointer is moved out before the erase, which ends the life of the map entry. The
          // time is noted before write takes the block over.
          std::shared_ptr<const MultiplexedStreamBlock> taken = std::move(oldest->second);
          buffer.erase(oldest);
          const ZqTimestamp taken_at = taken->blockIdentifier.sampleTimestamp;
          bytes += write(std::move(taken));
          const ZqTimestamp now = ZqTimestamp::Now();
          // Reports are at least a tenth of a second apart, however many blocks are written in
          // between.
          if (progress && (now - lastReport).GetNanoSeconds() > kProgressIntervalNs) {
            const double elapsed = static_cast<double>((now - began).GetNanoSeconds()) * 1e-9;
            const long long rate = elapsed > 0.0 ? std::llround(static_cast<double>(bytes) / elapsed) : 0;
            // Recorded time written per second of real time: 60 s of recording copied in 20 s
            // shows as 3.00x.
            const double speed =
                elapsed > 0.0 ? static_cast<double>((taken_at - start).GetNanoSeconds()) * 1e-9 / elapsed : 0.0;
            progress(fraction, "Exporting (" + Fixed2(speed) + "x, " +
                                   ZqFileSystemUtils::GetFormattedFileSize(rate, true) + "/sec)");
            lastReport = now;
          }
        }
      } catch (const ZqIoException&) {
        // The end of the recording (or a stream that cannot go on): the copy ends with what it has.
        break;
      }
    }
    // Writes the tail that the drain kept back, in time order. Cancelling is honoured here too,
    // since up to two seconds of blocks may remain.
    while (!cancel() && !buffer.empty()) {
      const auto oldest = buffer.begin();
      std::shared_ptr<const MultiplexedStreamBlock> taken = std::move(oldest->second);
      buffer.erase(oldest);
      write(std::move(taken));
    }
    // The copy must be closed before it is renamed. The reader is closed as well, so a caller that
    // passed one in cannot expect to go on reading from it.
    writer->Close();
    reader->Close();
    closed = true;
    // The loops and this test each call cancel anew, so once it has returned true it must keep
    // doing so; otherwise a copy cut short would be moved into place as complete. A cancelled copy
    // leaves the old output untouched.
    if (cancel()) {
      RemoveAll(temporary);
      if (progress) progress(1.0, "Aborting...");
      return skipped;
    }
    MoveIntoPlace(temporary, outputPath);
    if (progress) progress(1.0, "Finishing...");
    return skipped;
  } catch (...) {
    // Whatever went wrong, the old output stays and the partial copy goes.
    if (!closed) {
      try {
        writer->Close();
      } catch (const std::exception& error) {
        ZqPrintWarning("ZqlFileUtils::SplitFile: closing the copy failed: %s", error.what());
      }
    }
    RemoveAll(temporary);
    throw;
  }
}

std::vector<ZqTimeRange> ZqlFileUtils::SplitFile(
    const std::string& inputPath, const std::string& outputPath, FileVersion version, ZqTimestamp start,
    ZqTimestamp end, const ZqPasswordOrDecryptionKey& key, const std::function<void(double, std::string)>& progress,
    const std::function<bool()>& cancel, const BlockSourceFormat::FormatType& arrayAudioTarget,
    const BlockSourceFormat::FormatType& videoTarget, StreamDataManipulator manipulator) {
  // Checked before the input is opened, because MoveIntoPlace moves aside and then deletes
  // whatever stands at the output path, which would take an overlapping input with it.
  if (Overlap(inputPath, outputPath)) {
    throw std::invalid_argument("ZqlFileUtils::SplitFile: the output " + outputPath + " is the input " + inputPath +
                                ", lies inside it or holds it");
  }
  return SplitFile(GetCorrectInputStreamForFile(inputPath, key, {}), outputPath, version, start, end, progress, cancel,
                   arrayAudioTarget, videoTarget, std::move(manipulator));
}

// Runs SplitFile without hooks and with Unknown targets, so no stream is decoded. The returned
// list of skipped ranges is discarded; damage shows up only as logged warnings.
void ZqlFileUtils::ConvertFile(const std::string& inputPath, const std::string& outputPath, FileVersion version,
                               const ZqPasswordOrDecryptionKey& key,
                               const std::function<void(double, std::string)>& progress,
                               const std::function<bool()>& cancel) {
  SplitFile(inputPath, outputPath, version, ZqTimestamp(), ZqTimestamp(), key, progress, cancel,
            BlockSourceFormat::Unknown, BlockSourceFormat::Unknown, {});
}

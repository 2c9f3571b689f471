/*
 * Exports a time range of microphone recordings as raw interleaved 16-bit samples, one file per
 * array, each with a JSON description beside it. StartPostProcessing drives the whole export: it
 * opens the outputs, writes the descriptions, and then has the selection hand the recorded blocks
 * to DataReady of this same object. The outputs, keyed by stream identifier, tie the two together
 * and count the frames written. Gaps and a missing end are filled with zeros, so a sample's place
 * in the file gives its time. SetupArrays has to supply the source beforehand.
 */
#include <core/export/writer/AudioRawDataExporter.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

// Goes into each description file as reading instructions. The example script fills its matrix
// column by column, which fits the file's layout of one sample per microphone for each moment in
// time.
const char* const AudioRawDataExporter::kDescription =
    "(example values) Fs=44100; %sampling rate                   M=256; %number of microphones written to file    "
    "               sec=2; %length (in seconds) of the data block to read                   Nt=Fs*sec; %number of "
    "samples in the data block to read                                     fid=fopen('my_file.int16','rb'); %open "
    "file id for reading                   Data=fread(fid,[ M Nt],'int16'); %read in microphone samples and put them "
    "in the matrix 'Data'. Each row in 'Data'  corresponds to Nt samples from one microphone. The indexing of the "
    "rows will then correspond to the microphone indexing so that samples on row 1 are samples from microphone 1, "
    "etc.                   fclose all";

namespace {

// Replaces an existing file. Closing explicitly lets an error from the close reach the caller,
// rather than leaving it to the stream's destruction.
void WriteJson(const std::filesystem::path& path, const ZqKeyValueList& list) {
  ZqKeyValueJsonStore store(ZqJsonWriter::Pretty, ZqJsonWriter::None);
  const std::string text = store.ToJson(list);
  std::shared_ptr<ZqIoStream> file = ZqFileIoStream::Open(path, ZqStream::ReadWriteTruncate);
  file->Write(text.data(), static_cast<int64_t>(text.size()));
  file->Close();
}

}  // namespace

AudioRawDataExporter::AudioRawDataExporter() = default;

AudioRawDataExporter::~AudioRawDataExporter() = default;

// Needs a non-null source and must come before StartPostProcessing, which asks that source for its
// groups.
void AudioRawDataExporter::SetupArrays(std::shared_ptr<SeekableStreamGroupSource> source,
                                       std::shared_ptr<const ArrayGroup> arrayGroup) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mSource = std::move(source);
  mArrayGroup = std::move(arrayGroup);
}

// Runs the export to its end before returning and reports progress from 0 to 1 through the
// callback, which must be callable. On any error the open files are closed and the same exception
// goes on to the caller; files already created stay on disk.
void AudioRawDataExporter::StartPostProcessing(ZqTimestamp start, ZqTimestamp end, const std::string& path,
                                               std::function<void(double, std::string)> progress) {
  mProgress = std::move(progress);
  mStart = start;
  mEnd = end;
  mProgress(0.0, "Starting Int16 export...");
  try {
    const std::string stem = ZqFileSystemUtils::StripFileEnding(path);
    const auto groups = mSource->GetSortedArrayInputStreamGroups();
    const double lengthSeconds = static_cast<double>((end - start).GetNanoSeconds()) * 1e-9;
    std::vector<std::filesystem::path> descriptions;
    for (size_t i = 0; i < groups.size(); ++i) {
      const std::shared_ptr<BlockInputStream> stream = groups[i]->GetFirstBlockInputStreamOfType("ArrayAudio");
      if (!stream) continue;
      // The number is the group's place among all groups, including those without sound. If the
      // second of three has none, the files end in _0 and _2. A single group gets no number.
      const std::string name = groups.size() == 1 ? stem : stem + "_" + std::to_string(i);
      const std::shared_ptr<const ArrayConfiguration> configuration = groups[i]->GetArrayConfiguration();
      mSelectedStreams.insert(stream->GetStreamIdentifier());
      Output output;
      output.file = ZqFileIoStream::Open(name + ".int16", ZqStream::ReadWriteTruncate);
      // Listed only after opening succeeded, so the list does not name a sound file that could not
      // be created.
      mWritten.push_back(name + ".int16");
      output.channels = configuration->GetNumberOfChannels();
      output.rateHz = configuration->GetArraySampleRate();
      // Length in frames, one frame being one sample from each channel: 2.5 s at 44100 Hz gives
      // 110250. An end before the start gives zero rather than a negative count.
      output.framesWanted = std::max<int64_t>(0, std::llround(lengthSeconds * output.rateHz));
      mOutputs[stream->GetStreamIdentifier()] = output;

      Metadata metadata;
      metadata.samplerate = configuration->GetArraySampleRate();
      metadata.lengthInSeconds = lengthSeconds;
      metadata.format = kFormat;
      metadata.unitInPosition = kUnit;
      metadata.description = kDescription;
      // Microphones are numbered from zero in the order the configuration lists them.
      int64_t index = 0;
      for (const auto& element : configuration->GetMicrophoneElements()) {
        metadata.elements.push_back({index++, element.position});
      }
      descriptions.push_back(name + ".json");
      WriteJson(descriptions.back(), SerializeMetadata(metadata));
    }
    // Added after the loop, so the list holds the sound files first and then their descriptions.
    mWritten.insert(mWritten.end(), descriptions.begin(), descriptions.end());
    // Stops before a selection is made when no group had array sound.
    if (mOutputs.empty()) throw std::runtime_error(kNoArrayAudio);
    if (groups.size() > 1 && mSource->GetArrayGroup()) {
      mWritten.push_back(stem + "_multisetup.json");
      WriteJson(mWritten.back(), mSource->GetArrayGroup()->AsUserDisplayableList());
    }

    // The stored block that holds the range's first frame begins up to one block earlier.
    ZqTimestamp from = start;
    for (const auto& group : groups) {
      const auto configuration = group->GetArrayConfiguration();
      if (configuration && configuration->GetArraySampleRate() > 0.0) {
        // With 1024 samples per channel at 51200 Hz a block lasts 0.02 s, so a range from 10.00 s
        // is read from 9.98 s. With several arrays the earliest result wins; DataReady cuts off
        // the surplus in front.
        from = std::min(from, start - configuration->GetSamplesPerChannel() / configuration->GetArraySampleRate());
      }
    }
    if (start < mSource->GetStartPosition()) {
      from = start;  // the selection refuses it with its own text
    } else {
      // Stepping back one block must not go past the recording's beginning when the requested
      // start itself is valid.
      from = std::max(from, mSource->GetStartPosition());
    }
    mSelection = mSource->NewSelection(mSelectedStreams, from, end);
    mProgress(0.0, "Exporting Int16...");
    // Blocks come back through DataReady. Padding and closing follow only after this returns, as
    // FinishFiles relies on the final frame counts.
    mSelection->ProcessBlocks(*this);
    FinishFiles();
  } catch (...) {
    CloseWritten();
    throw;
  }
  mProgress(1.0, "Finished Int16 export...");
}

// Places a block by its time and not by its order of arrival. Blocks from streams without an
// output, and those without samples, are ignored.
void AudioRawDataExporter::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (!block) return;
  const auto found = mOutputs.find(block->GetStreamIdentifier());
  if (found == mOutputs.end()) return;
  Output& output = found->second;
  const std::shared_ptr<ArrayDataBlock> array = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block);
  const std::shared_ptr<const ZqDataBlock> samples = array ? array->GetSampleData() : nullptr;
  if (!samples || output.channels <= 0) return;
  // One frame holds two bytes per channel, so 256 channels take 512 bytes. The division below
  // ignores an incomplete frame at the end of a block.
  const int64_t frameBytes = 2 * static_cast<int64_t>(output.channels);
  const int64_t frames = static_cast<int64_t>(samples->Size()) / frameBytes;
  // The block's first frame in the range's frame grid.
  const int64_t at = std::llround((block->GetSampleTimestamp() - mStart).GetSeconds() * output.rateHz);
  // A block that starts later than the file has reached leaves a gap: with 1000 frames written and
  // a block at 1200, 200 frames of zeros go in first. The cap keeps a block beyond the range from
  // padding past its end.
  if (at > output.framesWritten) WriteZeros(output, std::min(at, output.framesWanted) - output.framesWritten);
  // Skips frames that lie before the range or are already written. A block starting 480 frames
  // early gives at = -480, so its first 480 frames are left out. With 1000 written and a block at
  // 900, the first 100 are left out.
  const int64_t first = std::max<int64_t>(0, output.framesWritten - at);
  // Cuts the block at the range's end. The result can be negative for a block wholly beyond it,
  // and the comparison below then writes nothing.
  const int64_t last = std::min(frames, output.framesWanted - at);
  if (last > first) {
    output.file->Write(static_cast<const char*>(samples->Data()) + first * frameBytes, (last - first) * frameBytes);
    output.framesWritten += last - first;
  }
  // An empty range reports no progress here, which avoids dividing by zero.
  const double range = (mEnd - mStart).GetSeconds();
  if (range > 0.0) mProgress((block->GetSampleTimestamp() - mStart).GetSeconds() / range, "Exporting Int16...");
}

// Writes in pieces of at most 8192 frames, so a long gap needs only a small buffer: 20000 frames
// go out as 8192, 8192 and 3616. Zero or negative counts do nothing, which lets callers pass a
// plain difference.
void AudioRawDataExporter::WriteZeros(Output& output, int64_t frames) {
  if (frames <= 0) return;
  const std::vector<char> zeros(static_cast<size_t>(std::min<int64_t>(frames, 8192) * 2 * output.channels), 0);
  for (int64_t left = frames; left > 0;) {
    const int64_t now = std::min<int64_t>(left, 8192);
    output.file->Write(zeros.data(), now * 2 * output.channels);
    left -= now;
  }
  output.framesWritten += frames;
}

void AudioRawDataExporter::FinishFiles() {
  for (auto& [identifier, output] : mOutputs) {
    // A range the recording does not fill to its end is filled with zeros.
    WriteZeros(output, output.framesWanted - output.framesWritten);
    output.file->Close();
    // An empty pointer marks the file as closed, so CloseWritten passes over it if a later file
    // fails.
    output.file.reset();
  }
}

// Runs while another exception is being handled. Close errors are therefore logged and not thrown,
// so they do not replace the original error, and the remaining files are still closed.
void AudioRawDataExporter::CloseWritten() {
  for (auto& [identifier, output] : mOutputs) {
    if (!output.file) continue;
    try {
      output.file->Close();
    } catch (const std::exception& error) {
      ZqPrintError("AudioRawDataExporter: %s", error.what());
    }
    output.file.reset();
  }
}

// Numbers are stored as doubles, which hold the float positions exactly. The key names must match
// those in DeserializeMetadata.
ZqKeyValueList AudioRawDataExporter::SerializeMetadata(const Metadata& metadata) {
  ZqValueList elements;
  for (const Metadata::MicrophoneElement& element : metadata.elements) {
    elements.Add(ZqValue(ZqKeyValueList{{"index", ZqValue(static_cast<double>(element.index))},
                                        {"x", ZqValue(static_cast<double>(element.position.x))},
                                        {"y", ZqValue(static_cast<double>(element.position.y))},
                                        {"z", ZqValue(static_cast<double>(element.position.z))}}));
  }
  return ZqKeyValueList{
      {"samplerate", ZqValue(metadata.samplerate)},   {"lengthInSeconds", ZqValue(metadata.lengthInSeconds)},
      {"format", ZqValue(metadata.format)},           {"unitInPosition", ZqValue(metadata.unitInPosition)},
      {"description", ZqValue(metadata.description)}, {"elements", ZqValue(elements)}};
}

// Reverses SerializeMetadata, turning index and positions back into their own types. Elements keep
// the order of the list.
AudioRawDataExporter::Metadata AudioRawDataExporter::DeserializeMetadata(const ZqKeyValueList& list) {
  Metadata metadata;
  metadata.samplerate = list.Get("samplerate").GetDouble();
  metadata.lengthInSeconds = list.Get("lengthInSeconds").GetDouble();
  metadata.format = list.Get("format").GetString();
  metadata.unitInPosition = list.Get("unitInPosition").GetString();
  metadata.description = list.Get("description").GetString();
  for (const ZqValue& value : list.Get("elements").GetValueList()) {
    const ZqKeyValueList& element = value.GetKeyValueList();
    Metadata::MicrophoneElement read;
    read.index = static_cast<int64_t>(element.Get("index").GetDouble());
    read.position = ZqPoint3<float>(static_cast<float>(element.Get("x").GetDouble()),
                                    static_cast<float>(element.Get("y").GetDouble()),
                                    static_cast<float>(element.Get("z").GetDouble()));
    metadata.elements.push_back(read);
  }
  return metadata;
}

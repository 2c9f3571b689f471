// The channel-data mode: the raw int16 files of the scene's range, then one mono WAV file per
// microphone of each, converted in chunks of 8192 frames.
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/audio/effects/WavWriter.h>
#include <core/export/writer/AudioRawDataExporter.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

// Bounds the memory however long the recording is: with 64 channels one chunk takes 8192 * 64 * 2
// bytes, which is 1 MiB.
constexpr int64_t kChunkFrames = 8192;

// The number is padded to three digits so that the files sort by channel: 7 gives
// channel_CH007.wav.
std::string ChannelFileName(size_t channel) {
  char name[32];
  std::snprintf(name, sizeof(name), "channel_CH%03zu.wav", channel);
  return name;
}

}  // namespace

// Shared by the channel and clip modes. Without a synchronizer the list stays empty and ends in
// the same error as two or more sources, so a caller gets either a seekable recording or an
// exception.
std::shared_ptr<SeekableStreamGroupSource> Mpeg4SceneExporter::TheOneRecording() const {
  const std::vector<SyncedSource> synced =
      mSynchronizer ? mSynchronizer->GetSyncedSources() : std::vector<SyncedSource>();
  if (synced.size() != 1) throw std::runtime_error(kNotOneSource);
  auto recording = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced.front().source);
  // The cast gives null for a source of another kind as well as for an empty one, so both end
  // here.
  if (!recording || !recording->IsSeekable()) throw std::runtime_error(kNotARecordingForMode);
  return recording;
}

// Splits interleaved int16 frames into one mono file per channel. The channel count must not be
// zero, because it divides the file length below; the caller checks that first.
void Mpeg4SceneExporter::WriteChannelFiles(const std::filesystem::path& raw, const std::filesystem::path& folder,
                                           size_t channels, double rateHz) {
  std::vector<std::unique_ptr<WavWriter>> writers;
  // File names count from 1 but the writers from 0: channel_CH001.wav is writers[0] and receives
  // the first sample of each frame.
  for (size_t c = 1; c <= channels; ++c) {
    writers.push_back(std::make_unique<WavWriter>((folder / ChannelFileName(c)).string(), rateHz, 1, ZqTimeRange(),
                                                  WaveHeader::PCM16));
    writers.back()->StartWriting(false);
  }
  const std::shared_ptr<ZqIoStream> input = ZqFileIoStream::Open(raw, ZqStream::Read);
  // Two bytes per int16 sample. The division in the loop below rounds down, so a partial frame at
  // the end of the file is left out: 1003 bytes with 4 channels give 125 frames.
  const int64_t frameBytes = static_cast<int64_t>(channels) * 2;
  std::vector<int16_t> chunk(static_cast<size_t>(kChunkFrames) * channels);
  std::vector<int16_t> column(static_cast<size_t>(kChunkFrames));
  // The samples go into the files as they are: no conversion through floats, no value changes.
  for (int64_t left = input->Length() / frameBytes; left > 0;) {
    const int64_t frames = std::min(left, kChunkFrames);
    input->Read(chunk.data(), frames * frameBytes);
    for (size_t c = 0; c < channels; ++c) {
      // Picks one channel out of the interleaved chunk: with 4 channels, frame 2 of channel 1 lies
      // at 2 * 4 + 1 = 9.
      for (int64_t f = 0; f < frames; ++f)
        column[static_cast<size_t>(f)] = chunk[static_cast<size_t>(f) * channels + c];
      writers[c]->WriteInterleavedInts(column.data(), static_cast<uint64_t>(frames));
    }
    left -= frames;
  }
  input->Close();
  for (const auto& writer : writers) writer->StopWriting(false);
}

void Mpeg4SceneExporter::DoChannelDataExport(std::shared_ptr<ZqScene>, ZqExportChannelDataOptions,
                                             ProgressCallback progress) {
  mCurrentProgress = std::move(progress);
  const std::shared_ptr<SeekableStreamGroupSource> recording = TheOneRecording();
  const std::string raw = mBasePath + ".int16";
  if (!OutputFolderExists(raw)) return;

  AudioRawDataExporter exporter;
  exporter.SetupArrays(recording, recording->GetArrayGroup());
  std::vector<std::filesystem::path> made;
  // Captures by reference, so it notes whatever the list holds at the moment of the call. It runs
  // on failure and on success, but not after a cancel, which deletes those files instead.
  const auto noteMade = [&] {
    for (const std::filesystem::path& file : made) NoteWritten(file.string());
  };
  try {
    // The inner try collects what was written before the error, so that the outer handler can
    // still note those files.
    try {
      exporter.StartPostProcessing(mSceneStart, mSceneEnd, raw, mCurrentProgress);
    } catch (...) {
      made = exporter.GetWrittenFiles();
      throw;
    }
    made = exporter.GetWrittenFiles();
    NoteSkippedStretches(recording->GetSkippedStretches());
    Report(0.9, "Generating wav data from channeldata");
    // Only the raw files of this export: others in the folder are the user's.
    for (const std::filesystem::path& file : exporter.GetWrittenFiles()) {
      if (file.extension() != ".int16") continue;
      // The raw file, its description and its output folder share a stem: take.int16 goes with
      // take.json and take.wavs.
      const std::string stem = ZqFileSystemUtils::StripFileEnding(file.string());
      const std::filesystem::path folder = stem + ".wavs";
      // A folder left by an earlier export goes first; if that one had more channels, its extra
      // files would otherwise stand among the new ones.
      if (ZqFileSystemUtils::IsFolder(folder)) ZqFileSystemUtils::DeleteFolderRecursivly(folder);
      try {
        ZqFileSystemUtils::CreateFolder(folder, false);
      } catch (const std::exception& error) {
        ZqPrintError("Failed to create output directory at: %s", folder.string().c_str());
        // A filesystem error carries the system's own message in its code; other exceptions only
        // have what().
        const auto* system = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
        throw std::runtime_error("Failed to create output directory at: " + folder.string() + " (" +
                                 (system != nullptr ? system->code().message() : std::string(error.what())) + ")");
      }
      // Listed before the conversion starts, so that a failure or a cancel halfway covers the
      // folder too.
      made.push_back(folder);
      const std::shared_ptr<ZqValue> description =
          ZqJsonParser::ParseAsZqValue(ZqFileIoStream::Open(stem + ".json", ZqStream::Read), -1);
      const AudioRawDataExporter::Metadata metadata =
          AudioRawDataExporter::DeserializeMetadata(description->GetKeyValueList());
      if (metadata.elements.empty()) throw std::runtime_error("Number of channels are invalid");
      // Written as a negated comparison so that NaN is refused along with zero and negative rates.
      if (!(metadata.samplerate > 0.0)) throw std::runtime_error("Samplerate is invalid");
      WriteChannelFiles(file, folder, metadata.elements.size(), metadata.samplerate);
    }
  } catch (const std::exception& error) {
    // What this export made stays as far as it got; the failure is reported, never taken for
    // success.
    noteMade();
    FailBeforeRendering(error.what());
    throw;
  }
  // Tested once the loop is over, so a cancel takes away the raw files and the finished WAV
  // folders alike.
  if (IsCanceled()) {
    for (const std::filesystem::path& file : made) ZqFileSystemUtils::DeleteFolderRecursivly(file);
    Report(1.0, "Cancelled");
  } else {
    noteMade();
    Report(1.0, "Done");
    // The folders were appended after the raw exporter's list, so front() is that exporter's first
    // file.
    if (mGeneral.openFileOnCompletion == 1 && !made.empty()) ZqPlatform::GetInstance()->SystemShowFile(made.front());
  }
  mCurrentProgress = nullptr;
}

// The WAV outputs of a scene export: the stereo mix of the listening beams and one mono file per
// beam, fed by the taps of each beam's two output channels.
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/audio/effects/AudioLimiter.h>
#include <core/audio/effects/WavWriter.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/export/writer/SamplesInRange.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/view/beam/BeamControlLayer.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimeRange.h>

#include <algorithm>
#include <exception>
#include <string>

namespace {

// Text that names nothing outside its folder: no NUL, no separator, no "..".
std::string Harmless(std::string text) {
  // Separators go first because removing them can join dots: "./." becomes "..", which the loop
  // below then takes out. That loop searches again from the start after each erase, so "...." ends
  // up empty.
  std::erase_if(text, [](char c) { return c == '\0' || c == '/' || c == '\\'; });
  for (size_t at = text.find(".."); at != std::string::npos; at = text.find("..")) text.erase(at, 2);
  return text;
}

}  // namespace

// Colour "Red" and key "1a2b3c" give "_Red_1a2b.wav". The key is cut to four characters after the
// cleaning, and a shorter key is used whole.
std::filesystem::path Mpeg4SceneExporter::SingleBeamFileName(const std::string& folder, const std::string& colourName,
                                                             const std::string& beamKey) {
  std::string name = "_";
  name.append(Harmless(colourName)).append("_").append(Harmless(beamKey).substr(0, 4)).append(".wav");
  return std::filesystem::path(folder) / name;
}

// Opens the stereo file, then prepares the folder for the beam files, which WriteBeamBlock opens
// later. A failure after the stereo writer exists undoes the earlier steps before false is
// returned.
bool Mpeg4SceneExporter::StartWavOutputs(const ZqExportWavOptions& options) {
  mWavOutputs = true;
  mCurrentProgress = [this](double fraction, std::string text) { ProgressChanged(fraction, std::move(text)); };
  const std::string stereoPath = mBasePath + ".wav";
  if (!OutputFolderExists(stereoPath)) return false;
  mStereoWriter = std::make_shared<WavWriter>(stereoPath, OutputSampleRate(), 2, ZqTimeRange(mSceneStart, mSceneEnd),
                                              WaveHeader::PCM16);
  // The slot below holds this raw pointer, so mStereoConnection has to be emptied before
  // mStereoWriter is reset. The two error paths here and FinishWavOutputs keep that order.
  WavWriter* writer = mStereoWriter.get();
  mStereoConnection = ZqScopedConnection::Create(
      mAudioSamplesSignal.connect([this, writer](const float* left, const float* right, long long count, ZqTimestamp) {
        ExportAudioSamplesReady(left, right, count, writer);
      }));
  try {
    mStereoWriter->StartWriting(true);
  } catch (const std::exception& error) {
    mStereoConnection = ZqScopedConnection();
    mStereoWriter.reset();
    FailBeforeRendering(error.what());
    return false;
  }
  // An empty folder name means no beam files: BeamTap returns at once on it. It is set again only
  // after the folder is known to be there.
  mSingleBeamFolder.clear();
  mCreatedSingleBeamFolder = false;
  if (options.singleBeamWavs == 1) {
    const std::string folder = mBasePath + "-singlebeams/";
    try {
      if (!ZqFileSystemUtils::IsFolder(folder))
        mCreatedSingleBeamFolder = ZqFileSystemUtils::CreateFolder(folder, false);
      mSingleBeamFolder = folder;
    } catch (const std::exception& error) {
      // The stereo file is already being written at this point, so it is stopped before it is
      // deleted.
      mStereoWriter->StopWriting(true);
      ZqFileSystemUtils::DeleteFile(stereoPath);
      mStereoConnection = ZqScopedConnection();
      mStereoWriter.reset();
      FailBeforeRendering(error.what());
      return false;
    }
  }
  mMicrophoneMonitor = options.disableMicrophoneMonitor == 0;
  return true;
}

// Closes the beam files, then the stereo file, and then either deletes them after a cancel or
// notes them as written. A second call does nothing, because the first one resets mStereoWriter.
void Mpeg4SceneExporter::FinishWavOutputs() {
  if (!mWavOutputs || !mStereoWriter) return;
  std::vector<std::filesystem::path> beamFiles;
  {
    std::lock_guard<std::mutex> lock(mWritersMutex);
    for (auto& [key, writer] : mBeamWriters) {
      // A beam whose blocks all lay outside the scene has a limiter here but no writer.
      if (!writer.first) continue;
      try {
        writer.first->StopWriting(true);
      } catch (const std::exception& error) {
        // A beam file that cannot be closed is only logged, so the remaining ones still get
        // closed. The same error on the stereo file marks the export as failed.
        ZqPrintError("Mpeg4SceneExporter: %s", error.what());
      }
    }
    mBeamWriters.clear();
    // Copied under the lock, so the deleting or noting below can run without it.
    beamFiles = mWrittenBeamFiles;
  }
  try {
    mStereoWriter->StopWriting(true);
  } catch (const std::exception& error) {
    ZqPrintError("Mpeg4SceneExporter: %s", error.what());
    Failed();
  }
  mStereoConnection = ZqScopedConnection();
  const std::string stereoPath = mStereoWriter->GetFilePath();
  mStereoWriter.reset();

  if (IsCanceled()) {
    // Only what this export wrote goes; a folder the user had stays.
    ZqFileSystemUtils::DeleteFile(stereoPath);
    for (const std::filesystem::path& file : beamFiles) ZqFileSystemUtils::DeleteFile(file);
    // The beam files are gone by now, so a folder that is still not empty holds something else and
    // stays.
    if (mCreatedSingleBeamFolder && ZqFileSystemUtils::IsFolder(mSingleBeamFolder) &&
        ZqFileSystemUtils::IsFolderEmpty(mSingleBeamFolder)) {
      ZqFileSystemUtils::DeleteFolder(mSingleBeamFolder);
    }
    return;
  }
  // A failed export keeps what it wrote: the sound rendered up to the failure.
  NoteWritten(stereoPath);
  for (const std::filesystem::path& file : beamFiles) NoteWritten(file.string());
  if (!IsFailed() && mGeneral.openFileOnCompletion == 1) ZqPlatform::GetInstance()->SystemShowFile(stereoPath);
}

// Interleaves the two channels: a count of 3 gives six values, L0 R0 L1 R1 L2 R2. The writer is
// told 3, the frames, not 6. The test on count also keeps a negative number from becoming a huge
// size in the resize.
void Mpeg4SceneExporter::ExportAudioSamplesReady(const float* left, const float* right, long long count,
                                                 WavWriter* writer) {
  if (IsCanceled() || count <= 0) return;
  mStereoBuffer.resize(static_cast<size_t>(count) * 2);
  for (long long i = 0; i < count; ++i) {
    mStereoBuffer[static_cast<size_t>(2 * i)] = StereoSample(left[i]);
    mStereoBuffer[static_cast<size_t>(2 * i + 1)] = StereoSample(right[i]);
  }
  writer->WriteInterleavedInts(mStereoBuffer.data(), static_cast<uint64_t>(count));
}

void Mpeg4SceneExporter::ConnectBeamTap(const std::shared_ptr<ZqBeam>& beam) {
  const std::shared_ptr<OutputEffectNode> output = beam->GetOutputEffectNode();
  // The slots hold the beam weakly, so a tap does not keep it alive. BeamTap drops blocks that
  // arrive after the beam has gone.
  const std::weak_ptr<ZqBeam> weak = beam;
  mConnections.emplace_back(output->GetLeftSource()->ConnectTapSignal(
      [this, weak](std::shared_ptr<const ProcessingBlock> block) { BeamTap(std::move(block), weak, true, true); }));
  mConnections.emplace_back(output->GetRightSource()->ConnectTapSignal(
      [this, weak](std::shared_ptr<const ProcessingBlock> block) { BeamTap(std::move(block), weak, true, false); }));
}

// Pairs the left and right blocks of a beam and passes their mono mix to WriteBeamBlock. The side
// that comes first waits in mPendingTaps under the beam's key, and the other side's call does the
// mixing.
void Mpeg4SceneExporter::BeamTap(std::shared_ptr<const ProcessingBlock> block, std::weak_ptr<ZqBeam> weakBeam, bool,
                                 bool isLeft) {
  const std::shared_ptr<ZqBeam> beam = weakBeam.lock();
  if (mSingleBeamFolder.empty() || !beam || !block || !block->GetData()) return;
  const std::string key = beam->Key();
  std::shared_ptr<const ProcessingBlock> left;
  std::shared_ptr<const ProcessingBlock> right;
  {
    std::lock_guard<std::mutex> lock(mTapsMutex);
    auto& pending = mPendingTaps[key];
    (isLeft ? pending.first : pending.second) = block;
    left = pending.first;
    right = pending.second;
  }
  if (!left || !right) return;
  // Both blocks stay pending here. With left at 20 and right at 10 nothing is mixed; when right 20
  // arrives it replaces right 10, and the pair matches.
  if (left->GetTimestamp() != right->GetTimestamp()) {
    ZqPrintMessage("offsync?");
    return;
  }
  const auto leftAudio = ProcessingBlock::As<AudioProcessingBlock>(left);
  // Sizes are in bytes and the shorter side decides: 4096 and 4000 bytes give 1000 samples.
  const size_t count = std::min(left->GetData()->Size(), right->GetData()->Size()) / sizeof(float);
  const auto mixed = ZqHeapDataBlock::Create(count * sizeof(float));
  const auto* l = static_cast<const float*>(left->GetData()->Data());
  const auto* r = static_cast<const float*>(right->GetData()->Data());
  auto* mono = static_cast<float*>(mixed->Data());
  // Halving each side keeps the sum no louder than the louder channel: 0.8 and 0.4 give 0.6.
  for (size_t i = 0; i < count; ++i) mono[i] = 0.5f * l[i] + 0.5f * r[i];
  auto monoBlock = std::make_shared<AudioProcessingBlock>(left->GetTimestamp(), left->GetStreamEvent(), mixed,
                                                          AudioProcessingBlock::kAudioDataTypeFloat,
                                                          leftAudio->GetSampleRate(), 1, static_cast<long long>(count));
  {
    std::lock_guard<std::mutex> lock(mTapsMutex);
    // Without this the next left block would be compared with the right block just used, and
    // reported as out of step.
    mPendingTaps.erase(key);
  }
  WriteBeamBlock(key, monoBlock);
}

// Limits a mono block, cuts it to the scene's range and appends it to the beam's file. The lock is
// held throughout, because FinishWavOutputs uses the same writers and the same list of files.
void Mpeg4SceneExporter::WriteBeamBlock(const std::string& key, const std::shared_ptr<ProcessingBlock>& mono) {
  std::lock_guard<std::mutex> lock(mWritersMutex);
  auto& [writer, limiter] = mBeamWriters[key];
  // Each beam keeps its own limiter from block to block. It runs before the range test, so it also
  // sees the blocks that are not written.
  if (!limiter) limiter = std::make_shared<AudioLimiter>(44100.0, 0.99f);
  const std::shared_ptr<ProcessingBlock> limited = limiter->ProcessAudioData(mono);
  const auto* samples = static_cast<const float*>(limited->GetData()->Data());
  const auto count = static_cast<long long>(limited->GetData()->Size() / sizeof(float));
  // The rendering runs a block ahead of the scene and on for the graph's delays: the file keeps
  // the scene's stretch, as the stereo file does.
  const ZqTimeInterval period = mEndpoint->GetSamplePeriod();
  const SamplesInRange inside =
      SamplesInRange::Of(limited->GetTimestamp(), count, period, ZqTimeRange(mSceneStart, RenderEnd()));
  if (inside.Count() == 0) return;
  // The file is opened with the first samples inside the range, so a beam that has none leaves no
  // file.
  if (!writer) {
    const std::string colour = mBeamControlLayer ? mBeamControlLayer->GetColorNameForBeam(key) : "unknown";
    const std::filesystem::path file = SingleBeamFileName(mSingleBeamFolder, colour, key);
    auto created = std::make_shared<WavWriter>(file.string(), mEndpoint->GetSampleRate(), 1,
                                               ZqTimeRange(mSceneStart, mSceneEnd), WaveHeader::PCM16);
    created->StartWriting(true);
    // Listed only once StartWriting has returned. FinishWavOutputs deletes or notes the files of
    // this list.
    mWrittenBeamFiles.push_back(file);
    // The file starts at the scene's start, also for a beam that came later.
    const ZqTimestamp first = limited->GetTimestamp() + ZqTimeInterval(inside.first * period.GetNanoSeconds());
    // With a period of 1/48000 s and a first sample 0.5 s into the scene, 24000 zeros are written.
    // Rounding absorbs small errors of the division, and the lower bound of 0 keeps a negative
    // result from wrapping in the cast.
    const auto silent = static_cast<size_t>(
        std::max<long long>(0, std::llround((first - mSceneStart).GetSeconds() / period.GetSeconds())));
    const std::vector<int16_t> zeros(silent, 0);
    if (!zeros.empty()) created->WriteInterleavedInts(zeros.data(), zeros.size());
    writer = std::move(created);
  }
  std::vector<int16_t> converted(static_cast<size_t>(inside.Count()));
  for (long long i = inside.first; i < inside.end; ++i)
    converted[static_cast<size_t>(i - inside.first)] = BeamSample(samples[i]);
  // With one channel, the number of values is also the number of frames.
  writer->WriteInterleavedInts(converted.data(), converted.size());
}

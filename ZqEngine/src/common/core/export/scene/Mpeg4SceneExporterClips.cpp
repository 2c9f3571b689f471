// The clip modes: the scene's range of the played recording as a new recording file with a
// scene folder beside it, or as an int16 folder recording; the cutting itself is the splitter's.
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/scenemodel/ZqScene.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>

namespace {

// One audio period at 44100 Hz on each side of a split-file clip.
constexpr double kClipPaddingSeconds = 256.0 / 44100.0;

// A product without a configured extension gets the fallback; this also covers an engine that has
// no main module, for which the callers pass an empty text.
std::string Extension(const std::string& configured, const char* fallback) {
  return configured.empty() ? fallback : configured;
}

}  // namespace

// Wraps the file splitter in the signature that Split() calls. The lambda captures nothing, so it
// does not depend on the lifetime of an exporter.
Mpeg4SceneExporter::RecordingSplitter Mpeg4SceneExporter::FileSplitter() {
  return [](const std::string& input, const std::string& output, FileVersion version, ZqTimestamp start,
            ZqTimestamp end, std::shared_ptr<ZqCryptoValue> key, std::function<void(double, std::string)> progress,
            std::function<bool()> cancel, const BlockSourceFormat::FormatType& arrayAudio,
            const BlockSourceFormat::FormatType& video) {
    return ZqlFileUtils::SplitFile(input, output, version, start, end, ZqPasswordOrDecryptionKey(std::move(key)),
                                   progress, cancel, arrayAudio, video, {});
  };
}

// Path and key belong together: Split() hands both to the splitter, and CheckClipOutput() refuses
// to start while the path is empty.
void Mpeg4SceneExporter::SetRecordingFile(std::string path, std::shared_ptr<ZqCryptoValue> key) {
  mRecordingFile = std::move(path);
  mRecordingKey = std::move(key);
}

void Mpeg4SceneExporter::SetRecordingSplitter(RecordingSplitter splitter) { mSplitter = std::move(splitter); }

// Runs before anything is written, so that a refused output path, recording or splitter throws
// with the folder untouched.
void Mpeg4SceneExporter::CheckClipOutput(const std::string& output) const {
  // The clip lands in the folder the user chose: no component may lead out of it.
  const std::filesystem::path path(output);
  // Compares whole components, not text: "a/../b.zql" is refused while "take..2.zql" passes.
  for (const auto& component : path) {
    if (component == "..") throw std::runtime_error(kClipOutsideFolder + output);
  }
  // A path that ends in a separator has an empty file name. The base path needs its own test,
  // because an empty one still yields a file name such as ".zql".
  if (path.filename().empty() || path.filename() == "." || mBasePath.empty()) {
    throw std::runtime_error(kClipOutsideFolder + output);
  }
  if (mRecordingFile.empty()) throw std::runtime_error(kNoRecordingFile);
  if (!mSplitter) throw std::runtime_error(kNoSplitter);
}

// Common to both clip modes. A failure is recorded and then rethrown; a cancel is only passed on
// to the splitter through the callback, so the callers test IsCanceled() themselves afterwards.
void Mpeg4SceneExporter::Split(const std::string& output, FileVersion version, ZqTimestamp start, ZqTimestamp end,
                               const BlockSourceFormat::FormatType& audio, const BlockSourceFormat::FormatType& video) {
  try {
    NoteSkippedStretches(mSplitter(
        mRecordingFile, output, version, start, end, mRecordingKey, mCurrentProgress, [this] { return IsCanceled(); },
        audio, video));
  } catch (const std::exception& error) {
    FailBeforeRendering(error.what());
    throw;
  }
}

// Writes the clip first and the scene folder second, because a clip that is complete is worth
// keeping even if the scene cannot be stored.
void Mpeg4SceneExporter::DoSplitFileExport(std::shared_ptr<ZqScene> scene, ZqExportSplitFileOptions options,
                                           ProgressCallback progress) {
  mCurrentProgress = std::move(progress);
  const std::shared_ptr<SeekableStreamGroupSource> recording = TheOneRecording();
  const ProductMainModule* main = ZqEngine::FindMainModule();
  const std::string recordingExtension =
      Extension(main != nullptr ? main->GetConfigParameters().singleFileExtension : "", ".zql");
  const std::string bundleExtension =
      Extension(main != nullptr ? main->GetConfigParameters().sceneFileExtension : "", ".zqscenes");
  const std::string output = mBasePath + recordingExtension;
  const std::filesystem::path folder = mBasePath + bundleExtension;
  CheckClipOutput(output);
  if (!OutputFolderExists(output)) return;

  // The padding is about 5.8 ms and is clamped to the recording: a scene that begins 2 ms after
  // the recording's start gets the recording's start, not a time before it.
  const ZqTimestamp start = std::max(mSceneStart - kClipPaddingSeconds, recording->GetStartPosition());
  const ZqTimestamp end = std::min(mSceneEnd + kClipPaddingSeconds, recording->GetEndPosition());
  // Option value 0 selects FLAC or H264; other values pass Unknown to the splitter.
  Split(output, FileVersion::Storage_Version_4_0, start, end,
        options.audioFormat == 0 ? BlockSourceFormat::ArrayAudio::FLAC : BlockSourceFormat::Unknown,
        options.videoFormat == 0 ? BlockSourceFormat::Video::H264 : BlockSourceFormat::Unknown);
  // Has its own try, since Split() already records its own failures and by now there is an output
  // to account for.
  try {
    ZqFileSystemUtils::CreateFolder(folder, false);
    scene->StoreToStream(ZqFileIoStream::Open(folder / "clippedscene.zqscene", ZqStream::ReadWriteTruncate));
  } catch (const std::exception& error) {
    // The clip is whole and stays; only a scene folder left empty goes.
    NoteWritten(output);
    // A folder with something in it is kept and noted, as it may hold a partly stored scene or
    // files from before this export.
    if (ZqFileSystemUtils::IsFolder(folder) && ZqFileSystemUtils::IsFolderEmpty(folder)) {
      ZqFileSystemUtils::DeleteFolder(folder);
    } else if (ZqFileSystemUtils::IsFolder(folder)) {
      NoteWritten(folder.string());
    }
    FailBeforeRendering(error.what());
    throw;
  }
  // Tested only after the scene is stored, so one place cleans up for a cancel during either step.
  if (IsCanceled()) {
    // Neither the clip nor its scene stays.
    ZqFileSystemUtils::DeleteFile(output);
    ZqFileSystemUtils::DeleteFolderRecursivly(folder);
    Report(1.0, "Cancelled");
  } else {
    NoteWritten(output);
    NoteWritten(folder.string());
    Report(1.0, "Done");
    if (mGeneral.openFileOnCompletion == 1) ZqPlatform::GetInstance()->SystemShowFile(output);
  }
  // Drops the callback with whatever it captures, so that it is not held beyond the export.
  mCurrentProgress = nullptr;
}

// Uses the scene's range as it stands, without the padding and clamping of the split-file mode,
// and stores no scene beside the clip.
void Mpeg4SceneExporter::DoZqlInt16FileExport(std::shared_ptr<ZqScene>, ZqExportZqlInt16Options,
                                              ProgressCallback progress) {
  mCurrentProgress = std::move(progress);
  // Called for its checks alone: it throws unless exactly one seekable recording is played.
  TheOneRecording();
  const std::string output = mBasePath + ".zqlint16";
  CheckClipOutput(output);
  if (!OutputFolderExists(output)) return;
  Split(output, FileVersion::Storage_Version_Int16, mSceneStart, mSceneEnd,
        BlockSourceFormat::ArrayAudio::PcmSignedInt16, BlockSourceFormat::Video::JPEG);
  if (IsCanceled()) {
    // This output is a folder, so it needs the recursive delete where the split-file mode deletes
    // a single file.
    ZqFileSystemUtils::DeleteFolderRecursivly(output);
    Report(1.0, "Cancelled");
  } else {
    NoteWritten(output);
    Report(1.0, "Done");
    if (mGeneral.openFileOnCompletion == 1) ZqPlatform::GetInstance()->SystemShowFile(output);
  }
  mCurrentProgress = nullptr;
}

/*
 * Describes recordings and media files for display: a base model, a model of one source file and a
 * model of a group of sources. The integer from type() steers most decisions, such as whether
 * scenes can be read or whether the members of a group are asked instead. Thumbnails and source
 * attributes are fetched through a weakly held archive, cached under a mutex and reported through
 * callbacks. Names, scene texts and the locality of a file are worked out when asked for.
 */
#include <shell/panels/ZQLFileModel.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/recording/archive/ZqRemoteSourceArchive.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/scenemodel/SceneManager.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

// Being noreturn, it lets the accessors below stand without a return value; calling one that a
// subclass has not overridden throws.
[[noreturn]] void NotOverridden(const char* selector) {
  throw ZqException(ZqErrorKind::Internal, std::string(selector) + " should be overridden in a subclass");
}

void OnMain(std::function<void()> task) { ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded(std::move(task)); }

}  // namespace

int ZQLFileModel::type() const { NotOverridden("type"); }
std::string ZQLFileModel::path() const { NotOverridden("path"); }
std::string ZQLFileModel::hostname() const { NotOverridden("hostname"); }
ZqTimestamp ZQLFileModel::startTime() const { NotOverridden("startTime"); }
ZqTimestamp ZQLFileModel::endTime() const { NotOverridden("endTime"); }
std::string ZQLFileModel::typeText() const { NotOverridden("typeText"); }
std::string ZQLFileModel::sceneText() const { NotOverridden("sceneText"); }

std::shared_ptr<const JpegImage> ZQLFileModel::thumbnail() const {
  std::lock_guard<std::mutex> lock(mImageMutex);
  return mThumbnail;
}

std::string ZQLFileModel::imageName() const {
  std::lock_guard<std::mutex> lock(mImageMutex);
  return mImageName;
}

bool ZQLFileModel::hasImage() const {
  std::lock_guard<std::mutex> lock(mImageMutex);
  // A named picture counts as well as a loaded one, so files shown with a fixed image need no
  // thumbnail request.
  return mThumbnail != nullptr || !mImageName.empty();
}

void ZQLFileModel::setThumbnail(std::shared_ptr<const JpegImage> jpeg) {
  std::lock_guard<std::mutex> lock(mImageMutex);
  mThumbnail = std::move(jpeg);
}

void ZQLFileModel::setImageName(std::string name) {
  std::lock_guard<std::mutex> lock(mImageMutex);
  mImageName = std::move(name);
}

std::vector<std::string> ZQLFileModel::loadedSceneInformation() const {
  if (isZqlRecording() && isLocal()) {
    // Read again on every call: scenes are added and removed by the scenes panel meanwhile.
    std::vector<std::string> names;
    // Disk access happens without the mutex held. An error is logged, and the names gathered so
    // far replace the cached list.
    try {
      SceneManager manager(path());
      manager.LoadScenesInformation();
      for (const auto& information : manager.Scenes()) names.push_back(information->name);
    } catch (const std::exception& error) {
      ZqPrintError("The scenes of %s cannot be listed: %s", path().c_str(), error.what());
    }
    // This lock ends with the enclosing block, before the same mutex is taken again below.
    std::lock_guard<std::mutex> lock(mImageMutex);
    mScenes = std::move(names);
  }
  std::lock_guard<std::mutex> lock(mImageMutex);
  return mScenes;
}

void ZQLFileModel::setLoadedSceneInformation(std::vector<std::string> scenes) {
  std::lock_guard<std::mutex> lock(mImageMutex);
  mScenes = std::move(scenes);
}

bool ZQLFileModel::isZqlRecording() const {
  const int code = type();
  // Includes 4 (broken or unknown) and 8 (encrypted), so true does not mean that the content can
  // be read.
  return code == 1 || code == 2 || code == 3 || code == 4 || code == 8;
}

bool ZQLFileModel::isExternalAudioOrVideo() const {
  const int code = type();
  return code == 5 || code == 6;
}

bool ZQLFileModel::filepathMatchesCurrentHomeDirectory(const std::string& path) {
  const char* home = std::getenv("HOME");
  // An empty HOME has to be ruled out, because every path starts with the empty string.
  return home != nullptr && *home != '\0' && path.rfind(home, 0) == 0;
}

bool ZQLFileModel::hostnameMatchesLocalMachine() const {
  const std::string local = ZqFileSystemUtils::StripFileEnding(ZqPlatform::GetInstance()->GetHostname());
  // Both names are stripped in the same way, so a difference in the ending alone does not count.
  return local == ZqFileSystemUtils::StripFileEnding(hostname());
}

namespace {

// Whether the path lies in a partition of a removable drive that this computer's storage lists.
bool OnRemovablePartition(const std::filesystem::path& file) {
  const std::shared_ptr<ZqStorageManager> storage = ZqPlatform::GetInstance()->GetStorageManager();
  // A relative path cannot be placed below an absolute root, so it is taken as not removable.
  if (!storage || !file.is_absolute()) {
    return false;
  }
  for (const ZqStorageManager::Partition& partition : storage->ListPartitions(ZqStorageManager::Query::All)) {
    if (partition.storageType != ZqStorageType::RemovableUSBStorage &&
        partition.storageType != ZqStorageType::RemovableSDCardStorage) {
      continue;
    }
    const std::filesystem::path root = std::filesystem::path(partition.path).lexically_normal();
    // Compares whole path components: below root /media/card, /media/card/a/b gives "a/b" and
    // matches, while /media/card2/b gives "../card2/b" and does not.
    const std::filesystem::path inside = file.lexically_relative(root);
    if (!root.empty() && !inside.empty() && *inside.begin() != "..") {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ZQLFileModel::isStoredOnRemovableDevice() const {
  // A memory card of the handheld unit carries the marker ".ht" two folders above a recording.
  const std::filesystem::path file = std::filesystem::path(path()).lexically_normal();
  if (!OnRemovablePartition(file)) {
    return false;
  }
  std::error_code error;
  // For /media/card/day/rec the marker is /media/card/.ht. With the error code, a file system
  // error gives false instead of an exception.
  return std::filesystem::exists(file.parent_path().parent_path() / ".ht", error);
}

bool ZQLFileModel::isLocal() const {
  // Type 7 has no file of its own: it is local when all its submodels are, and an empty one counts
  // as local.
  if (type() == 7) {
    bool local = true;
    for (const auto& model : mSubmodels) local = model->isLocal() && local;
    return local;
  }
  if (isStoredOnRemovableDevice()) {
    return false;
  }
  // Either sign is enough, a matching host name or a path below the home directory; the file must
  // then also exist.
  if (!hostnameMatchesLocalMachine() && !filepathMatchesCurrentHomeDirectory(path())) {
    return false;
  }
  std::error_code error;
  return std::filesystem::exists(path(), error);
}

bool ZQLFileModel::isEqual(const ZQLFileModel& other) const {
  const bool group = type() == 7;
  if (group != (other.type() == 7)) {
    return false;
  }
  // The group model throws from hostname(), so hosts are compared between single files only.
  // Groups differ by their joined paths and times.
  if (!group && hostname() != other.hostname()) {
    return false;
  }
  return path() == other.path() && endTime() == other.endTime() && startTime() == other.startTime();
}

ZQLSingleSourceModel::ZQLSingleSourceModel(ZqSourceFile source, std::weak_ptr<ZqRemoteSourceArchive> archive)
    : mSource(std::move(source)), mArchive(std::move(archive)) {
  mName = ZqFileSystemUtils::GetFileNameFromPath(mSource.filePath);
  // The text may stand anywhere in the path, in a folder name as well as in the file name.
  if (mSource.filePath.find("external") != std::string::npos) {
    mImageOverlayName = "UsbOverlay";
  }
}

void ZQLSingleSourceModel::updateSource(const ZqSourceFile& source) {
  mSource = source;
  mName = ZqFileSystemUtils::GetFileNameFromPath(mSource.filePath);
}

int ZQLSingleSourceModel::type() const {
  // No default case, so compilers can warn about a new source type; a value outside the
  // enumeration reaches the throw below.
  switch (mSource.type) {
    case ZqSourceType::ZqlArrayRecording:
    case ZqSourceType::ZqlArrayRecordingAudioOnly:
      return 1;
    case ZqSourceType::ZqlOmniAudioRecording:
      return 2;
    case ZqSourceType::ZqlCameraRecording:
      return 3;
    case ZqSourceType::OtherVideoFile:
      return 5;
    case ZqSourceType::OtherAudioFile:
      return 6;
    case ZqSourceType::BrokenOrUnknownFile:
      return 4;
    case ZqSourceType::EncryptedFile:
      return 8;
  }
  throw ZqException(ZqErrorKind::Internal, "Unhandled ZqSourceType");
}

std::string ZQLSingleSourceModel::typeText() const {
  switch (type()) {
    case 1:
      return "Mic array";
    case 2:
      return "Audio rec.";
    case 3:
      return "External cam";
    case 5:
      return "Movie";
    case 8:
      return "Enc rec.";
    // Broken files (4) and other audio files (6) end here and get no text.
    default:
      return "";
  }
}

std::string ZQLSingleSourceModel::sceneText() const {
  // Each call reads the scenes from disk again through loadedSceneInformation. Other files show
  // their extension instead: "take.wav" gives "WAV".
  if (isZqlRecording() && isLocal()) {
    const size_t scenes = loadedSceneInformation().size();
    if (scenes == 0) return "";
    return scenes == 1 ? "1 scene" : std::to_string(scenes) + " scenes";
  }
  std::string extension = std::filesystem::path(mSource.filePath).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  // The unsigned char parameter matters: std::toupper is undefined for negative values other than
  // EOF, which plain char can produce for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return extension;
}

std::shared_ptr<const ZqSourceAttributes> ZQLSingleSourceModel::loadedSourceAttributes() const {
  std::lock_guard<std::mutex> lock(mAttributesMutex);
  return mAttributes;
}

void ZQLSingleSourceModel::setLoadedSourceAttributes(std::shared_ptr<const ZqSourceAttributes> attributes) {
  std::lock_guard<std::mutex> lock(mAttributesMutex);
  mAttributes = std::move(attributes);
}

void ZQLSingleSourceModel::loadSourceAttributes(Completion completion, ErrorBlock errorBlock) {
  const std::string file = mSource.filePath;
  if (!isZqlRecording()) {
    OnMain([errorBlock] { errorBlock("Cannot load source attributes for non-zql sources"); });
  }
  // Encrypted and broken files pass isZqlRecording, so they are turned away here before the
  // archive is asked.
  if (mSource.type == ZqSourceType::EncryptedFile) {
    OnMain([errorBlock, file] { errorBlock("File @ '" + file + "' is encrypted."); });
    return;
  }
  if (mSource.type == ZqSourceType::BrokenOrUnknownFile) {
    OnMain([errorBlock, file] { errorBlock("File @ '" + file + "' is broken."); });
    return;
  }
  if (loadedSourceAttributes()) {
    OnMain(completion);
    return;
  }
  // If the archive is gone, neither callback is called, so a caller must not wait for one.
  const auto archive = mArchive.lock();
  if (!archive) {
    return;
  }
  // Keeps the model alive until the archive answers. The model must be owned by a shared_ptr,
  // otherwise shared_from_this throws.
  const auto self = std::static_pointer_cast<ZQLSingleSourceModel>(shared_from_this());
  archive->GetSourceAttributes(mSource, [self, completion, errorBlock, file](ZqValueResult<ZqSourceAttributes> result) {
    if (result.success) {
      self->setLoadedSourceAttributes(result.value);
      completion();
    } else {
      // Clearing the cache makes the next call ask the archive again.
      self->setLoadedSourceAttributes(nullptr);
      errorBlock("Failed to load attributes for " + file + ": " + result.error);
    }
  });
}

void ZQLSingleSourceModel::loadThumbnail(Completion completion, ErrorBlock errorBlock) {
  if (mSource.type == ZqSourceType::ZqlArrayRecordingAudioOnly || mSource.type == ZqSourceType::OtherAudioFile) {
    OnMain([errorBlock] { errorBlock("Cannot load thumbnail for this type of source."); });
  }
  // Setting a name makes hasImage true, so these files complete at once and no request is sent to
  // the archive.
  if (mSource.type == ZqSourceType::BrokenOrUnknownFile) {
    setImageName("brokefile");
  } else if (mSource.type == ZqSourceType::EncryptedFile) {
    setImageName("zqEncryptedFile");
  }
  if (hasImage()) {
    OnMain(completion);
    return;
  }
  const auto self = std::static_pointer_cast<ZQLSingleSourceModel>(shared_from_this());
  // Held weakly, so a queued task does not keep the archive alive; it is locked when the task
  // starts to run.
  const std::weak_ptr<ZqRemoteSourceArchive> weakArchive = mArchive;
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [self, weakArchive, completion, errorBlock] {
            const auto archive = weakArchive.lock();
            if (!archive) {
              return;
            }
            try {
              const std::string file = self->path();
              archive->GetThumbnail(
                  self->source(), [self, completion, errorBlock, file](ZqValueResult<JpegImage> result) {
                    if (result.success) {
                      std::shared_ptr<const JpegImage> jpeg = result.value;
                      // The thumbnail is stored before the completion runs, so the completion can
                      // read it from the model.
                      ZQLCocoaDispatch::dispatchAsync([self, completion, jpeg] {
                        self->setThumbnail(jpeg);
                        completion();
                      });
                    } else {
                      const std::string error = result.error;
                      // Logged where it fails, with the text that names the server.
                      ZqPrintMessage("Failed to load thumbnail for %s: %s", file.c_str(), error.c_str());
                      OnMain([errorBlock, file, error] {
                        errorBlock("Failed to load thumbnail for " + file + ": " + error);
                      });
                    }
                  });
            } catch (const std::exception& error) {
              ZqPrintWarning("Failed to lad cache: %s", error.what());
            }
          },
          "ZQLFileModel thumbnail");
}

ZQLSourceGroupModel::ZQLSourceGroupModel(ZqSourceRange range) : mRange(std::move(range)) {}

// Two lines: the start in local time, then the length of the range from start to end.
std::string ZQLSourceGroupModel::name() const {
  const std::time_t seconds = static_cast<std::time_t>(mRange.start.GetSecondsSince1970());
  std::tm local{};
  localtime_r(&seconds, &local);
  char when[64] = {};
  std::strftime(when, sizeof when, "%b %d %Y %H:%M:%S", &local);
  const double length = mRange.end.GetSecondsSince1970() - mRange.start.GetSecondsSince1970();
  return std::string(when) + "\n" + ZqlFileUtils::GetHumanFriendlyDuration(length);
}

// Submodels "a" and "b" give "group:[a,b]", and an empty group gives "group:[]". isEqual compares
// this text, so the order of the submodels matters.
std::string ZQLSourceGroupModel::path() const {
  std::string joined;
  for (const auto& model : mSubmodels) {
    if (!joined.empty()) joined += ",";
    joined += model->path();
  }
  return "group:[" + joined + "]";
}

std::string ZQLSourceGroupModel::hostname() const {
  throw ZqException(ZqErrorKind::Internal, "ZQLSourceGroupModel do not have hostname");
}

std::string ZQLSourceGroupModel::sceneText() const { return std::to_string(mSubmodels.size()) + " sources"; }

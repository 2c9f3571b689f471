#pragma once

#include <core/recording/archive/ZqSourceRange.h>
#include <core/recording/format/ZqSourceAttributes.h>
#include <core/recording/format/ZqSourceFile.h>

#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqRemoteSourceArchive;
struct JpegImage;

// One item of the source browser: a recording, a media file or a time range of recordings.
// Type codes: 1 array recording (audio-only ones too), 2 omni audio recording, 3 camera
// recording, 4 broken or unknown file, 5 movie, 6 other audio file, 7 group, 8 encrypted file.
//
// Accessors are plain reads; the picture and the loaded attributes may be written from the
// archive's or the pool's thread and are guarded. Abstract accessors of the base and the host
// name of a group throw ZqException (Internal); they are programming errors.
class ZQLFileModel : public std::enable_shared_from_this<ZQLFileModel> {
 public:
  using Completion = std::function<void()>;
  using ErrorBlock = std::function<void(const std::string& message)>;

  virtual ~ZQLFileModel() = default;

  virtual int type() const;
  virtual std::string name() const { return mName; }
  virtual std::string path() const;
  virtual std::string hostname() const;
  virtual ZqTimestamp startTime() const;
  virtual ZqTimestamp endTime() const;
  virtual std::string typeText() const;
  // For a local recording: "1 scene", "<n> scenes", empty without scenes (nothing to show).
  virtual std::string sceneText() const;

  // The picture: the thumbnail's JPEG bytes once loaded, or the name of an application image
  // ("brokefile", "zqEncryptedFile"). Empty until set.
  std::shared_ptr<const JpegImage> thumbnail() const;
  std::string imageName() const;
  bool hasImage() const;
  void setThumbnail(std::shared_ptr<const JpegImage> jpeg);
  void setImageName(std::string name);
  // "UsbOverlay" for a path with "external" in it; empty otherwise.
  std::string imageOverlayName() const { return mImageOverlayName; }

  // The names of the scenes stored with the recording: for a local recording of the system's
  // formats read from its scenes folder on every call, else none unless set.
  std::vector<std::string> loadedSceneInformation() const;
  void setLoadedSceneInformation(std::vector<std::string> scenes);

  const std::vector<std::shared_ptr<ZQLFileModel>>& submodels() const { return mSubmodels; }
  void addSubmodel(std::shared_ptr<ZQLFileModel> model) { mSubmodels.push_back(std::move(model)); }

  bool isRelayable() const { return false; }
  bool isZqlRecording() const;
  bool isExternalAudioOrVideo() const;
  // On a memory card of the handheld unit: in a removable partition of this computer's storage,
  // with the card's marker ".ht" two folders above the file.
  bool isStoredOnRemovableDevice() const;
  // A group when all its parts are; else a file not on a handheld unit's card, made on this
  // machine or lying under this user's home folder, and there at its path on this machine's disk
  // (a server's file under the same path text of another machine is not).
  bool isLocal() const;
  bool hostnameMatchesLocalMachine() const;
  static bool filepathMatchesCurrentHomeDirectory(const std::string& path);
  // Equal host name, path, end and start. Groups have no host name and compare by path and
  // times instead of throwing.
  bool isEqual(const ZQLFileModel& other) const;

 protected:
  std::string mName;
  std::string mImageOverlayName;
  std::vector<std::shared_ptr<ZQLFileModel>> mSubmodels;

 private:
  mutable std::mutex mImageMutex;
  std::shared_ptr<const JpegImage> mThumbnail;
  std::string mImageName;
  mutable std::vector<std::string> mScenes;
};

// One recording or media file of an archive's listing. The archive is held weakly: a load
// whose archive is gone ends without calling either closure.
class ZQLSingleSourceModel : public ZQLFileModel {
 public:
  ZQLSingleSourceModel(ZqSourceFile source, std::weak_ptr<ZqRemoteSourceArchive> archive);

  int type() const override;
  std::string path() const override { return mSource.filePath; }
  std::string hostname() const override { return mSource.host; }
  ZqTimestamp startTime() const override { return mSource.start; }
  ZqTimestamp endTime() const override { return mSource.end; }
  std::string typeText() const override;
  std::string sceneText() const override;
  const std::string& uniqueIdentifier() const { return mSource.uniqueIdentifier; }
  const ZqSourceFile& source() const { return mSource; }
  // Replaces the descriptor after a relisting (the same file, grown or renamed).
  void updateSource(const ZqSourceFile& source);

  // Loads the recording's attributes once. Failures reach the error block ("Cannot load source
  // attributes for non-zql sources", "File @ '<path>' is encrypted.", "File @ '<path>' is
  // broken.", "Failed to load attributes for <path>: <error>"). The completion and the
  // archive's error run on the archive's thread; the others on the main thread.
  void loadSourceAttributes(Completion completion, ErrorBlock errorBlock);
  std::shared_ptr<const ZqSourceAttributes> loadedSourceAttributes() const;
  void setLoadedSourceAttributes(std::shared_ptr<const ZqSourceAttributes> attributes);

  // Loads the thumbnail once, on the process-wide pool; the picture is set and the completion
  // called on the main thread. Errors: "Cannot load thumbnail for this type of source." (the
  // load still goes on), "Failed to load thumbnail for <path>: <error>".
  void loadThumbnail(Completion completion, ErrorBlock errorBlock);

 private:
  ZqSourceFile mSource;
  std::weak_ptr<ZqRemoteSourceArchive> mArchive;
  mutable std::mutex mAttributesMutex;
  std::shared_ptr<const ZqSourceAttributes> mAttributes;
};

// A time range joining several recordings; its sub-models are the ranges' files.
class ZQLSourceGroupModel : public ZQLFileModel {
 public:
  explicit ZQLSourceGroupModel(ZqSourceRange range);

  int type() const override { return 7; }
  std::string name() const override;
  // "group:[<path>,<path>...]" in sub-model order.
  std::string path() const override;
  std::string hostname() const override;
  ZqTimestamp startTime() const override { return mRange.start; }
  ZqTimestamp endTime() const override { return mRange.end; }
  std::string typeText() const override { return "Group"; }
  std::string sceneText() const override;

 private:
  ZqSourceRange mRange;
};

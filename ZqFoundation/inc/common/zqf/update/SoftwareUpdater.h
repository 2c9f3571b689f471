#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ZqDataBlock;
class ZqIoStream;

// 0 idle, 1 uploading, 2 the update service runs, 3 the service has been told to begin.
enum class SoftwareUpdateState : int { Idle = 0, Uploading = 1, ServiceStarted = 2, Upgrading = 3 };

// Receives software updates for one product and version: an archive ("<name>.zqupdatez", a zip
// with "update.json", "ChangeLog.txt", the payload "echoloom-update.tgz" and the signature
// "update.sig", see SoftwareUpdateSignature.h) uploaded in chunks into "temp_staging" of the
// platform's staging folder, checked against its signature, description and checksum, unpacked,
// and handed to the update service that the payload brings ("echoloom-update/software-update.py"),
// which is told "start upgrade" over a websocket on ws://localhost:8082/. It asks its condition
// (the battery) before it checks an upload.
//
// Only an archive signed by one of the trusted keys (the PEM file of public keys named by
// SetTrustedKeysFile, by default "SoftwareUpdateKeys.pem" in the platform's resources folder) is
// unpacked. Each upload is checked and unpacked in a folder of its own in "temp_staging", within
// the free space of the staging folder's disk less a reserve, and moves into place as
// "echoloom-update" only once every check has passed: a refused upload leaves the staging folder,
// and the update staged before it, as they were.
//
// Every failure is a std::runtime_error whose text is meant for the client. Platforms without a
// staging folder (the desktop) refuse every operation that reaches it with the platform's
// "Unknown directory: 4". One mutex serialises every operation, the checksum of a whole upload
// and the waits for the update service included.
class SoftwareUpdater {
 public:
  using ProgressFunction = std::function<void(double fraction, const std::string& text)>;

  static constexpr int64_t kSizeLimit = 1000000000;
  static constexpr int kConnectRetries = 10;
  static constexpr const char* kServiceUrl = "ws://localhost:8082/";
  // The trusted keys' file in the platform's resources folder, unless SetTrustedKeysFile names
  // another.
  static constexpr const char* kTrustedKeysFileName = "SoftwareUpdateKeys.pem";
  // Free space that checking and unpacking an update leave on the staging folder's disk.
  static constexpr uint64_t kReserveBytes = uint64_t{64} << 20;
  // Files and folders that a payload may unpack to.
  static constexpr uint64_t kMaxPayloadMembers = 10000;

  // Bounds that tests lower.
  struct Limits {
    int64_t sizeLimit = kSizeLimit;
    std::chrono::milliseconds retryPause{1000};
    uint64_t reserveBytes = kReserveBytes;
    uint64_t maxPayloadMembers = kMaxPayloadMembers;
  };

  SoftwareUpdater(const std::string& productName, const std::string& productVersion, std::function<bool()> mayUpdate);
  // Closes an open upload; a running update service is left alone.
  ~SoftwareUpdater();
  SoftwareUpdater(const SoftwareUpdater&) = delete;
  SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

  const std::string& GetProductName() const { return mProductName; }
  const std::string& GetProductVersion() const { return mProductVersion; }
  // Whether an update may start now; true when no condition was given.
  bool MayUpdate() const;
  SoftwareUpdateState GetState() const;
  // The PEM file of the public keys (Ed25519 or ECDSA P-256) whose signature an update must
  // carry; read again at each check. Empty: "SoftwareUpdateKeys.pem" in the platform's resources
  // folder.
  void SetTrustedKeysFile(std::filesystem::path file);
  std::filesystem::path GetTrustedKeysFile() const;

  // Opens a new upload under the last path component of the name, after deleting earlier
  // archives from the staging folder. Refused unless idle ("Cannot initiate file upload. " and
  // the state text) and for a name whose ending is not exactly "zqupdatez" ("Cannot initiate
  // file upload. Invalid file name.").
  void InitFileUpload(const std::string& fileName);
  // Appends one chunk. Refused unless uploading ("Cannot upload data. Upload was never
  // initialized."); a chunk that takes the upload past the limit deletes the file and makes the
  // updater idle ("Error in upload. Accumulated size of upload exceeds max limit of 1 GB.
  // Uploaded file will be deleted.").
  void WriteToFile(const std::shared_ptr<const ZqDataBlock>& block);
  // Closes the upload (idle afterwards whatever happens), checks it (its signature first of all)
  // and unpacks the payload, which then replaces "echoloom-update"; the upload is deleted in
  // every case, and a refused one changes nothing else. `extendedAccess` lets an older version
  // down to the machine's minimum through. Progress runs from 0 to 0.9 with texts. Refusals of
  // the check begin "Upload check failed. ", those of the unpacking "could not untar
  // updatefile".
  void FinalizeFileUpload(ProgressFunction progress, bool extendedAccess);
  // Stops an update service left running, then starts the unpacked one in a session of its own.
  // Refused unless idle ("Cannot start upgrade server. Invalid state."); "could not start
  // upgrade server" when it cannot be started.
  void StartUpgradeServer();
  // Tells the started service to begin, retrying 10 times a second apart; after the last
  // failure it stops the service, becomes idle and throws that failure. Refused unless the
  // service was started ("Cannot start upgrade. Invalid state.").
  void StartUpgrade();
  // Stops any update service and closes an open upload; idle afterwards.
  void Abort();

  // "In idle mode.", "Upload in progress.", "Upgrade in progress."; throws std::runtime_error
  // "Unknown upload state" for another value.
  static std::string GetDescriptionFromState(SoftwareUpdateState state);
  // Whether the text after the last dot of the name, cut at a "?", is exactly "zqupdatez".
  static bool IsUpgradeArchive(const std::string& fileName);
  // Whether the process is one this updater starts for the staging folder: a process of this
  // user whose command line is an update service interpreter running "./software-update.py"
  // with that folder. Only such a process is ever signalled.
  static bool IsUpdateServiceProcess(pid_t pid, const std::filesystem::path& stagingFolder);

  void SetLimitsForTesting(const Limits& limits);

 private:
  std::filesystem::path GetWorkFolder() const;
  std::filesystem::path GetTempdir() const;
  void CleanupOldUpdateFiles(const std::filesystem::path& stagingFolder) const;
  void CloseFile();
  void CheckAndExtractUploadedArchive(const ProgressFunction& progress, bool extendedAccess,
                                      const std::filesystem::path& incoming);
  void ExtractAndDeleteEcholoomUpdateTgz(const std::filesystem::path& incoming) const;
  void PutInPlace(const std::filesystem::path& incoming) const;
  // Bytes that may still be written to the disk of the folder, the reserve kept.
  uint64_t SpareBytes(const std::filesystem::path& folder) const;
  static void TerminateExistingUpgradeServers(const std::filesystem::path& stagingFolder);

  const std::string mProductName;
  const std::string mProductVersion;
  const std::function<bool()> mMayUpdate;
  mutable std::mutex mMutex;
  std::shared_ptr<ZqIoStream> mUploadStream;
  std::filesystem::path mUploadPath;
  SoftwareUpdateState mState = SoftwareUpdateState::Idle;
  int64_t mAccumulatedSize = 0;
  Limits mLimits;
  std::filesystem::path mTrustedKeysFile;
};

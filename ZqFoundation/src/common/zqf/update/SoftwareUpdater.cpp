/*
 * Takes in an uploaded update archive, checks and unpacks it, swaps it into the work folder, and
 * later starts its Python service and tells it over a web socket to upgrade. An upload runs
 * through InitFileUpload, WriteToFile and FinalizeFileUpload; an upgrade runs through
 * StartUpgradeServer and then StartUpgrade. mState enforces these orders and mMutex guards it
 * together with the upload's fields. The public calls that change the state hold the mutex to
 * their end, so GetState waits for a running check. Finalizing returns to Idle whatever the
 * result, and Abort does so from any state.
 */
#include <zqf/update/SoftwareUpdater.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqTrustedPublicKeys.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/io/ZqTarGzExtractor.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/wsclient/ZqWebSocketRFC6455Client.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/update/SoftwareUpdateMetadata.h>
#include <zqf/update/SoftwareUpdateSignature.h>
#include <zqf/value/ZqValue.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kStagingFolderName = "temp_staging";
constexpr const char* kPidFileName = "upgrade_pid";
constexpr const char* kPayloadName = "echoloom-update.tgz";
// Names both the folder inside the payload and the staged folder in the work folder, which is why
// unpacking and renaming can share it.
constexpr const char* kPayloadFolderName = "echoloom-update";
constexpr const char* kOlderPayloadFolderName = "update";
// Each upload is checked and unpacked in a folder of the staging folder with this prefix.
constexpr const char* kIncomingPrefix = "incoming-";
// Relative to the payload folder, which Spawn makes the child's working directory.
// IsUpdateServiceProcess compares a running process's arguments with this same text.
constexpr const char* kServiceScript = "./software-update.py";
constexpr const char* kPython3Interpreter = "/usr/bin/python3";
constexpr const char* kPythonInterpreter = "/usr/bin/python";
// "update.json" is a short description; a longer one is not read.
constexpr uint64_t kMaxDescriptionBytes = uint64_t{1} << 20;
// The trusted keys' file holds a few PEM blocks.
constexpr uint64_t kMaxTrustedKeysBytes = uint64_t{1} << 20;

std::string Interpreter() {
  // CentOs is a separate value of the enumeration, so such a host gets the unversioned
  // interpreter.
  return ZqPlatform::GetInstance()->GetHostOperatingSystem().first == ZqPlatform::OperatingSystem::Linux
             ? kPython3Interpreter
             : kPythonInterpreter;
}

// The first entry whose name contains the text; empty when none does.
std::string FindEntry(const std::vector<std::string>& names, const std::string& part) {
  for (const std::string& name : names) {
    if (name.find(part) != std::string::npos) return name;
  }
  return {};
}

// The largest size that the entries of that name (letter case ignored, as the reader finds an
// entry) declare: what extracting the entry may write at most.
uint64_t DeclaredSize(const std::vector<ZqIoUtils::ArchiveReader::EntryInfo>& entries, const std::string& name) {
  const auto equal = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  // Names can occur more than once or differ only in case: sizes 10 and 2000 for "a/x" and "A/X"
  // give 2000. A name that does not occur gives 0.
  uint64_t size = 0;
  for (const ZqIoUtils::ArchiveReader::EntryInfo& entry : entries) {
    if (equal(entry.name, name)) size = std::max(size, entry.size);
  }
  return size;
}

std::string EntryText(ZqIoUtils::ArchiveReader& archive, const std::string& name) {
  // Loads the whole entry into memory, so callers compare DeclaredSize with a limit first.
  const std::shared_ptr<ZqDataBlock> block = archive.ExtractFile(name);
  return std::string(static_cast<const char*>(block->Data()), block->Size());
}

bool HasRequiredFiles(ZqIoUtils::ArchiveReader& archive) {
  bool description = false;
  bool changeLog = false;
  bool payload = false;
  for (const std::string& name : archive.GetFileNames()) {
    // The slash in the pattern requires the entry to lie in a folder; an "update.json" at the
    // archive's top level does not count.
    if (name.find("/update.json") != std::string::npos) {
      description = true;
    } else if (name.find("/ChangeLog.txt") != std::string::npos) {
      changeLog = true;
    } else if (name.find("/echoloom-update.tgz") != std::string::npos) {
      payload = true;
    }
  }
  return description && changeLog && payload;
}

// Argument vector and environment of a child, kept alive while it is spawned.
struct ChildArguments {
  explicit ChildArguments(std::vector<std::string> arguments) : texts(std::move(arguments)) {
    // The pointers refer to the strings in texts, so these must not change afterwards. A copy of
    // the struct would still point into the original's strings.
    for (std::string& text : texts) pointers.push_back(text.data());
    // posix_spawn finds the end of the arguments and of the environment by this null pointer.
    pointers.push_back(nullptr);
  }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

// Starts the program with the arguments (no shell): standard input, output and error on
// /dev/null, default signal handling and an empty signal mask. The process id, or the errno of
// the failed start.
struct SpawnResult {
  // Holds a process id only when error is 0.
  pid_t pid = -1;
  int error = 0;
};

SpawnResult Spawn(const std::string& program, const std::vector<std::string>& arguments,
                  const std::filesystem::path& folder, bool newSession, char* const* environment) {
  ChildArguments argv(arguments);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // File actions run in the child in the order they are added: the standard descriptors are opened
  // first, then the folder is changed, then everything from descriptor 3 up is closed.
  for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null",
                                     descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Nothing else of this process reaches the program, whatever was opened without O_CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // The mask and default-signal sets above take effect only with these flags.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // In a session of its own, the child is not hit by signals sent to this process's group or
  // terminal.
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);
  SpawnResult result;
  // posix_spawn returns the error number instead of setting errno. A null environment passes on
  // this process's own.
  result.error = posix_spawn(&result.pid, program.c_str(), &actions, &attributes, argv.pointers.data(),
                             environment != nullptr ? environment : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return result;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  // A signal handler can interrupt the wait, which is then repeated. The result is the exit code,
  // or -1 when the child was ended by a signal or cannot be waited for.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  ZqIfstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path DefaultTrustedKeysFile() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) /
         SoftwareUpdater::kTrustedKeysFileName;
}

}  // namespace

SoftwareUpdater::SoftwareUpdater(const std::string& productName, const std::string& productVersion,
                                 std::function<bool()> mayUpdate)
    : mProductName(productName), mProductVersion(productVersion), mMayUpdate(std::move(mayUpdate)) {
  // The running version must be one: a text that is none fails here, not at the first check.
  (void)ZqVersion(productVersion);
}

SoftwareUpdater::~SoftwareUpdater() {
  std::lock_guard<std::mutex> lock(mMutex);
  // An exception leaving a destructor would end the program, so a failed close is only logged. An
  // unfinished upload stays on disk until the next InitFileUpload clears it.
  try {
    CloseFile();
  } catch (const std::exception& error) {
    ZqPrintWarning("SoftwareUpdater::~SoftwareUpdater: %s", error.what());
  }
}

// Without a callback there is no restriction.
bool SoftwareUpdater::MayUpdate() const { return !mMayUpdate || mMayUpdate(); }

SoftwareUpdateState SoftwareUpdater::GetState() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mState;
}

void SoftwareUpdater::SetTrustedKeysFile(std::filesystem::path file) {
  std::lock_guard<std::mutex> lock(mMutex);
  mTrustedKeysFile = std::move(file);
}

std::filesystem::path SoftwareUpdater::GetTrustedKeysFile() const {
  // Code that already holds mMutex must read mTrustedKeysFile directly, as
  // CheckAndExtractUploadedArchive does, because a std::mutex must not be locked twice by one
  // thread.
  std::lock_guard<std::mutex> lock(mMutex);
  return mTrustedKeysFile.empty() ? DefaultTrustedKeysFile() : mTrustedKeysFile;
}

void SoftwareUpdater::SetLimitsForTesting(const Limits& limits) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLimits = limits;
}

std::string SoftwareUpdater::GetDescriptionFromState(SoftwareUpdateState state) {
  switch (state) {
    case SoftwareUpdateState::Idle:
      return "In idle mode.";
    case SoftwareUpdateState::Uploading:
      return "Upload in progress.";
    case SoftwareUpdateState::ServiceStarted:
    case SoftwareUpdateState::Upgrading:
      return "Upgrade in progress.";
  }
  // Reached only by a value outside the enumeration; leaving out a default lets the compiler warn
  // about an unhandled state.
  throw std::runtime_error("Unknown upload state");
}

bool SoftwareUpdater::IsUpgradeArchive(const std::string& fileName) {
  // Only the text after the last dot counts, up to a question mark: "a.zqupdatez" and
  // "a.zqupdatez?x=1" both pass. The comparison is case-sensitive.
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ending = fileName.substr(dot + 1);
  if (const size_t question = ending.find('?'); question != std::string::npos) ending.resize(question);
  return ending == "zqupdatez";
}

std::filesystem::path SoftwareUpdater::GetWorkFolder() const {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Staging);
}

std::filesystem::path SoftwareUpdater::GetTempdir() const { return GetWorkFolder() / kStagingFolderName; }

void SoftwareUpdater::CleanupOldUpdateFiles(const std::filesystem::path& stagingFolder) const {
  if (!std::filesystem::is_directory(stagingFolder)) std::filesystem::create_directories(stagingFolder);
  // Removes uploads and incoming folders only. The process id file must survive, since it is
  // needed to find a service started earlier.
  for (const auto& entry : std::filesystem::directory_iterator(stagingFolder)) {
    const std::string name = entry.path().filename().string();
    // A check that the process did not live to finish leaves its folder.
    if (IsUpgradeArchive(name) || name.rfind(kIncomingPrefix, 0) == 0) std::filesystem::remove_all(entry.path());
  }
}

uint64_t SoftwareUpdater::SpareBytes(const std::filesystem::path& folder) const {
  struct statvfs disk {};
  if (statvfs(folder.c_str(), &disk) != 0) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    throw std::runtime_error("the free space of " + folder.string() + " cannot be read: " + std::strerror(error));
  }
  const uint64_t free = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  // The difference is unsigned and would wrap, so it is cut off at zero: with a reserve of 300,
  // 1000 free bytes give 700 and 200 give 0.
  return free > mLimits.reserveBytes ? free - mLimits.reserveBytes : 0;
}

void SoftwareUpdater::CloseFile() {
  if (!mUploadStream) return;
  // The stream leaves the member before it is closed. If Close throws, a second call finds nothing
  // to do. The caller must hold mMutex.
  const std::shared_ptr<ZqIoStream> stream = std::move(mUploadStream);
  mUploadStream.reset();
  stream->Close();
}

void SoftwareUpdater::InitFileUpload(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mState != SoftwareUpdateState::Idle) {
    throw std::runtime_error("Cannot initiate file upload. " + GetDescriptionFromState(mState));
  }
  if (!IsUpgradeArchive(fileName)) throw std::runtime_error("Cannot initiate file upload. Invalid file name.");
  const std::filesystem::path stagingFolder = GetTempdir();
  CleanupOldUpdateFiles(stagingFolder);
  // Drops any folders from the given name, so "a/b.zqupdatez" is written as "b.zqupdatez" directly
  // in the staging folder.
  const std::filesystem::path name = std::filesystem::path(fileName).filename();
  if (name.empty() || name == "." || name == "..") {
    throw std::runtime_error("Cannot initiate file upload. Invalid file name.");
  }
  mUploadPath = stagingFolder / name;
  mAccumulatedSize = 0;
  mUploadStream = ZqFileIoStream::Open(mUploadPath, ZqStream::WriteTruncate);
  // Set last, so a failure in any step above leaves the state Idle and the upload can be started
  // again.
  mState = SoftwareUpdateState::Uploading;
}

void SoftwareUpdater::WriteToFile(const std::shared_ptr<const ZqDataBlock>& block) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mState != SoftwareUpdateState::Uploading || !mUploadStream) {
    throw std::runtime_error("Cannot upload data. Upload was never initialized.");
  }
  // A null or empty block is accepted and writes nothing.
  const int64_t size = block ? static_cast<int64_t>(block->Size()) : 0;
  // Checked before writing, so the file does not grow past the limit. With a limit of 100 and 90
  // bytes stored, a block of 10 passes and one of 11 ends the upload.
  if (mLimits.sizeLimit < mAccumulatedSize + size) {
    try {
      CloseFile();
    } catch (const std::exception& error) {
      ZqPrintWarning("SoftwareUpdater::WriteToFile: closing the upload: %s", error.what());
    }
    // The error-code form does not throw, so the caller gets the size message below even if the
    // file cannot be removed.
    std::error_code ignored;
    std::filesystem::remove(mUploadPath, ignored);
    mState = SoftwareUpdateState::Idle;
    std::ostringstream limit;
    limit << static_cast<double>(mLimits.sizeLimit) * 1e-9;
    throw std::runtime_error("Error in upload. Accumulated size of upload exceeds max limit of " + limit.str() +
                             " GB. Uploaded file will be deleted.");
  }
  if (size > 0) mUploadStream->Write(block->Data(), size);
  // Counted only after the write succeeded.
  mAccumulatedSize += size;
}

void SoftwareUpdater::FinalizeFileUpload(ProgressFunction progress, bool extendedAccess) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mState != SoftwareUpdateState::Uploading) {
    throw std::runtime_error("Cannot finalize upload. Upload was never initialized.");
  }
  // Set before any work, so success and failure alike leave the updater ready for another upload.
  mState = SoftwareUpdateState::Idle;
  // The steps below call progress without testing it, so an empty function is replaced by one that
  // does nothing.
  if (!progress) progress = [](double, const std::string&) {};
  std::filesystem::path incoming;
  try {
    CloseFile();
    // The upload is checked and unpacked in a folder of its own beside it, on the same disk as
    // the staged update, which it replaces in one rename.
    std::string pattern = (GetTempdir() / (std::string(kIncomingPrefix) + "XXXXXX")).string();
    // mkdtemp creates the folder and writes its final name over the X characters in pattern.
    if (mkdtemp(pattern.data()) == nullptr) {
      const int error = errno;
      throw std::runtime_error("the upload cannot be checked: " + std::string(std::strerror(error)));
    }
    // Assigned only once the folder exists; the handler below uses the empty path to tell that
    // there is nothing to remove.
    incoming = pattern;
    CheckAndExtractUploadedArchive(progress, extendedAccess, incoming);
    progress(0.9, "Deleting old files");
    // Deleting the upload first frees its space, which the extraction limit then takes into
    // account.
    std::filesystem::remove(mUploadPath);
    ExtractAndDeleteEcholoomUpdateTgz(incoming);
    PutInPlace(incoming);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(mUploadPath, ignored);
    if (!incoming.empty()) std::filesystem::remove_all(incoming, ignored);
    throw;
  }
  // The new update is in place by now, so a failure to remove the leftovers, including the
  // replaced update, does not fail the call.
  std::error_code ignored;
  std::filesystem::remove_all(incoming, ignored);
}

void SoftwareUpdater::CheckAndExtractUploadedArchive(const ProgressFunction& progress, bool extendedAccess,
                                                     const std::filesystem::path& incoming) {
  // Expects mMutex to be held, the upload stream to be closed and the incoming folder to exist.
  // Every refusal is an exception; on return the payload lies in the incoming folder, still
  // packed.
  if (!MayUpdate()) {
    throw std::runtime_error(
        "Upload check failed. Battery level is not high enough for upgrade, please charge the device or run with "
        "power cable inserted. (> 50% on battery and > 5% on charger)");
  }
  progress(0.0, "Parsing update archive");
  std::shared_ptr<ZqIoUtils::ArchiveReader> archive;
  try {
    archive = ZqIoUtils::OpenZipArchive(mUploadPath.string());
  } catch (const std::exception&) {
    throw std::runtime_error(mAccumulatedSize > 0 ? "Upload check failed. Failed to unzip upgrade file. Did something "
                                                    "go wrong during upload to server?"
                                                  : "Upload check failed. Failed to unzip upgrade file. Was the "
                                                    "upgrade file uploaded to server?");
  }
  if (!HasRequiredFiles(*archive)) {
    throw std::runtime_error("Upload check failed. The expected files were not found. Is this a valid update archive?");
  }
  const std::vector<std::string> names = archive->GetFileNames();
  const std::vector<ZqIoUtils::ArchiveReader::EntryInfo> entries = archive->GetEntries();
  const std::string signatureName = FindEntry(names, "/update.sig");
  if (signatureName.empty()) throw std::runtime_error("Upload check failed. The update is not signed.");

  progress(0.2, "Reading update description");
  const std::string descriptionName = FindEntry(names, "/update.json");
  // The declared size is tested before extraction, because the entry is read into memory in one
  // piece.
  if (DeclaredSize(entries, descriptionName) > kMaxDescriptionBytes) {
    throw std::runtime_error("Upload check failed. The update description is longer than " +
                             std::to_string(kMaxDescriptionBytes) + " bytes.");
  }
  const std::string description = EntryText(*archive, descriptionName);
  if (DeclaredSize(entries, signatureName) > zqf::SoftwareUpdate::kMaxSignatureBytes) {
    throw std::runtime_error("Upload check failed. The update's signature cannot be read.");
  }
  const std::string signature = EntryText(*archive, signatureName);

  const std::string payloadName = FindEntry(names, "/echoloom-update.tgz");
  const uint64_t payloadSize = DeclaredSize(entries, payloadName);
  // Measured on the incoming folder's disk with the reserve already taken off, before a byte of
  // the payload is written.
  if (const uint64_t spare = SpareBytes(incoming); payloadSize > spare) {
    throw std::runtime_error("Upload check failed. The update payload of " + std::to_string(payloadSize) +
                             " bytes is larger than the " + std::to_string(spare) +
                             " bytes that the staging folder can spare.");
  }
  const std::filesystem::path payload = incoming / kPayloadName;
  archive->ExtractFileToPath(payloadName, payload.string());

  ZqPrintMessage("Checking SHA");
  // The digest is taken from the extracted file, the same one that is unpacked later, so the check
  // covers exactly those bytes.
  const std::shared_ptr<ZqCryptoValue> digest = ZqCryptoUtils::CalculateSHA256(
      ZqFileIoStream::Open(payload, ZqStream::Read),
      [&progress](double fraction) { progress(fraction, "Calculating SHA"); }, 0.2, 0.4);
  if (!digest) throw std::runtime_error("Upload check failed. The checksum could not be computed.");

  // Nothing the archive says is believed before its signature is.
  const std::filesystem::path keysFile = mTrustedKeysFile.empty() ? DefaultTrustedKeysFile() : mTrustedKeysFile;
  // Stays empty when the file is missing, too long or cannot be parsed. These cases are logged and
  // then end in the same refusal as a file without usable keys.
  ZqTrustedPublicKeys keys;
  try {
    if (std::filesystem::file_size(keysFile) > kMaxTrustedKeysBytes) throw std::runtime_error("the file is too long");
    std::vector<std::string> skipped;
    keys = ZqTrustedPublicKeys::FromPem(ReadWholeFile(keysFile), &skipped);
    for (const std::string& reason : skipped) {
      ZqPrintWarning("SoftwareUpdater: %s: %s: not used", keysFile.c_str(), reason.c_str());
    }
  } catch (const std::exception& error) {
    ZqPrintError("SoftwareUpdater: the trusted keys cannot be read from %s: %s", keysFile.c_str(), error.what());
  }
  if (keys.Size() == 0) {
    ZqPrintError("SoftwareUpdater: no key in %s checks update signatures", keysFile.c_str());
    throw std::runtime_error("Upload check failed. No key to check the update's signature is installed on this unit.");
  }
  // The description is hashed as the very string that is parsed below, so the signature covers
  // what ParseMetadata gets to see.
  const std::string refusal = zqf::SoftwareUpdate::CheckSignature(
      keys, signature, ZqCryptoUtils::CalculateSHA256(description)->HexValue(), digest->HexValue());
  if (!refusal.empty()) throw std::runtime_error("Upload check failed. " + refusal);

  // Parsing waits until the signature has been accepted.
  const std::shared_ptr<ZqValue> parsed = ZqJsonParser::ParseAsZqValue(
      ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock>(ZqHeapDataBlock::CreateFromString(description))),
      static_cast<long long>(kMaxDescriptionBytes));
  const zqf::SoftwareUpdate::Metadata metadata = zqf::SoftwareUpdate::ParseMetadata(parsed->GetKeyValueList());

  progress(0.7, "Validating update");
  ZqPlatform* platform = ZqPlatform::GetInstance();
  zqf::SoftwareUpdate::SystemInformation system;
  system.machineProduct = platform->GetMachineProduct();
  system.productName = mProductName;
  system.version = ZqVersion(mProductVersion);
  system.extended = extendedAccess;
  // Mirrors a checksum tool's line, digest and then file name, since Validate compares it with the
  // description's "sha256" text apart from white space.
  system.checksumLine = digest->HexValue() + " ./" + kPayloadName;
  const std::string invalid = zqf::SoftwareUpdate::Validate(metadata, system);
  if (!invalid.empty()) throw std::runtime_error("Upload check failed. " + invalid);

  if (zqf::SoftwareUpdate::IsCentosToGraylithUpdate(metadata, platform->GetHostOperatingSystem())) {
    ZqPrintMessage(
        "CentOS to Graylith update detected. Checking for removable USB storage and stopping storage manager.");
    throw std::runtime_error("Upgrade stopped. No removable USB storage connected.");
  }
}

void SoftwareUpdater::ExtractAndDeleteEcholoomUpdateTgz(const std::filesystem::path& incoming) const {
  const std::filesystem::path payload = incoming / kPayloadName;
  try {
    ZqTarGzExtractor::Limits limits;
    // Measured again here, because the upload has been deleted and the packed payload now occupies
    // space.
    limits.maxBytes = SpareBytes(incoming);
    limits.maxMembers = mLimits.maxPayloadMembers;
    limits.topFolder = kPayloadFolderName;
    ZqTarGzExtractor::Extract(payload, incoming, limits);
    // The packed file is no longer needed once its content is unpacked.
    std::filesystem::remove(payload);
  } catch (const std::exception& error) {
    ZqPrintError("SoftwareUpdater: the payload is not unpacked: %s", error.what());
    throw std::runtime_error(std::string("could not untar updatefile: ") + error.what());
  }
  const std::filesystem::path service = incoming / kPayloadFolderName / kServiceScript;
  // symlink_status does not follow links, so a link with the script's name is refused even if it
  // points to a regular file.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(service))) {
    throw std::runtime_error(std::string("could not untar updatefile: the payload holds no ") + kPayloadFolderName +
                             "/" + std::filesystem::path(kServiceScript).filename().string());
  }
}

void SoftwareUpdater::PutInPlace(const std::filesystem::path& incoming) const {
  const std::filesystem::path workFolder = GetWorkFolder();
  const std::filesystem::path target = workFolder / kPayloadFolderName;
  const std::filesystem::path previous = incoming / "previous";
  // The staged update goes aside into the incoming folder (removed with it), and comes back when
  // the new one cannot take its place.
  const bool hadPrevious = std::filesystem::exists(std::filesystem::symlink_status(target));
  // A rename cannot replace a folder that has content, so the old one has to move away first.
  if (hadPrevious) std::filesystem::rename(target, previous);
  try {
    std::filesystem::rename(incoming / kPayloadFolderName, target);
  } catch (...) {
    std::error_code ignored;
    // The error-code form keeps a failed move back from replacing the exception that is rethrown.
    if (hadPrevious) std::filesystem::rename(previous, target, ignored);
    throw;
  }
  std::error_code ignored;
  // Removes an update staged under the older folder name. Errors are ignored because the new
  // update is already in place.
  std::filesystem::remove_all(workFolder / kOlderPayloadFolderName, ignored);
}

bool SoftwareUpdater::IsUpdateServiceProcess(pid_t pid, const std::filesystem::path& stagingFolder) {
  // The process id may come from an old file, and the number may since belong to another process;
  // hence the checks on owner and command line. To kill, zero and negative values mean process
  // groups, and 1 is the init process.
  if (pid <= 1) return false;
  const std::filesystem::path process = std::filesystem::path("/proc") / std::to_string(pid);
  struct stat info {};
  if (stat(process.c_str(), &info) != 0 || info.st_uid != geteuid()) return false;
  std::string commandLine;
  try {
    commandLine = ReadWholeFile(process / "cmdline");
  } catch (const std::exception&) {
    return false;
  }
  std::vector<std::string> arguments;
  std::string current;
  // The kernel ends each argument with a zero byte, so three arguments arrive as three terminated
  // pieces. The line after the loop keeps a last piece that lacks its terminator.
  for (const char c : commandLine) {
    if (c == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) arguments.push_back(current);
  // Must agree with the argument list that StartUpgradeServer passes to Spawn, including the exact
  // text of the staging folder. Both interpreters are accepted.
  return arguments.size() == 3 && (arguments[0] == kPython3Interpreter || arguments[0] == kPythonInterpreter) &&
         arguments[1] == kServiceScript && arguments[2] == stagingFolder.string();
}

void SoftwareUpdater::TerminateExistingUpgradeServers(const std::filesystem::path& stagingFolder) {
  try {
    const std::filesystem::path pidFile = stagingFolder / kPidFileName;
    // No file means that no service is recorded, which is not an error. Other failures are logged
    // rather than thrown, so callers carry on.
    if (!std::filesystem::exists(pidFile)) return;
    const std::string text = ReadWholeFile(pidFile);
    long long value = 0;
    try {
      size_t used = 0;
      // stoll skips leading white space and stops at the first character that is not a digit, so
      // "123" followed by a line feed gives 123.
      value = std::stoll(text, &used);
    } catch (const std::out_of_range&) {
      throw std::runtime_error("the process id in " + pidFile.string() + " is out of range");
    } catch (const std::invalid_argument&) {
      throw std::runtime_error(pidFile.string() + " holds no process id");
    }
    // Tested before the cast, which could otherwise turn a large number into some other process's
    // id.
    if (value < 1 || value > std::numeric_limits<pid_t>::max()) {
      ZqPrintError("Failed to kill upgrade process: Invalid pid %lld", value);
      return;
    }
    const auto pid = static_cast<pid_t>(value);
    if (!IsUpdateServiceProcess(pid, stagingFolder)) {
      ZqPrintError("Failed to kill upgrade process: process %d is not the update service of %s; not signalled", pid,
                   stagingFolder.c_str());
      return;
    }
    // SIGTERM asks the service to end; this function does not wait until it has.
    if (kill(pid, SIGTERM) != 0) ZqPrintError("Failed to kill upgrade process: %s", std::strerror(errno));
  } catch (const std::exception& error) {
    ZqPrintError("Failed to kill upgrade process: %s", error.what());
  }
}

void SoftwareUpdater::StartUpgradeServer() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mState != SoftwareUpdateState::Idle) throw std::runtime_error("Cannot start upgrade server. Invalid state.");
  const std::filesystem::path workFolder = GetWorkFolder();
  const std::filesystem::path stagingFolder = workFolder / kStagingFolderName;
  // Idle does not rule out a service left from an earlier run, so that one is told to stop before
  // a new one starts.
  TerminateExistingUpgradeServers(stagingFolder);

  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // The number 16 is the length of "LD_LIBRARY_PATH=". This process's own setting is left out,
    // and the child gets the one entry added after the loop instead.
    if (std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0) environment.emplace_back(*entry);
  }
  environment.emplace_back("LD_LIBRARY_PATH=:");
  // Owns the strings behind the environment pointers and so must live until Spawn returns.
  ChildArguments childEnvironment(std::move(environment));
  const std::string interpreter = Interpreter();
  const SpawnResult service = Spawn(interpreter, {interpreter, kServiceScript, stagingFolder.string()},
                                    workFolder / kPayloadFolderName, true, childEnvironment.pointers.data());
  // Throwing here leaves the state Idle, so the start can be tried again.
  if (service.error != 0) {
    ZqPrintError("SoftwareUpdater: the update service could not be started: %s", std::strerror(service.error));
    throw std::runtime_error("could not start upgrade server");
  }
  // The service runs on in its own session; its exit status is collected so that it leaves no
  // zombie while this process lives.
  std::thread([pid = service.pid] { WaitForExit(pid); }).detach();
  mState = SoftwareUpdateState::ServiceStarted;
}

void SoftwareUpdater::StartUpgrade() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mState != SoftwareUpdateState::ServiceStarted) throw std::runtime_error("Cannot start upgrade. Invalid state.");
  mState = SoftwareUpdateState::Upgrading;
  // Counts retries after the first attempt: a value of 3 would allow 4 attempts. They are needed
  // because the service has only just been spawned and may not be listening yet.
  int retriesLeft = kConnectRetries;
  while (true) {
    try {
      ZqWebSocketRFC6455Client::Options options;
      options.resolveAttempts = 1;
      ZqWebSocketRFC6455Client client(kServiceUrl, nullptr, options);
      client.Connect();
      client.WriteString("start upgrade");
      client.Close();
      // The state stays Upgrading after the request is delivered; from there only Abort returns it
      // to Idle.
      return;
    } catch (const std::exception& error) {
      if (retriesLeft == 0) {
        // After the last failure the service is told to stop and the state returns to Idle, so
        // that StartUpgradeServer can be called again. The inner handler keeps any new error from
        // replacing the connection error, which the throw below passes on.
        try {
          TerminateExistingUpgradeServers(GetTempdir());
        } catch (const std::exception& failure) {
          ZqPrintError("Failed to kill upgrade process: %s", failure.what());
        }
        mState = SoftwareUpdateState::Idle;
        throw;
      }
      --retriesLeft;
      ZqPrintMessage("Failed to connect to upgrade server. Reason: %s. Retrying in 1 second(s)...", error.what());
    }
    std::this_thread::sleep_for(mLimits.retryPause);
  }
}

void SoftwareUpdater::Abort() {
  std::lock_guard<std::mutex> lock(mMutex);
  // The steps are guarded separately, so a failure in one neither skips the other nor keeps the
  // state from becoming Idle. A partly uploaded file stays until the next InitFileUpload.
  try {
    TerminateExistingUpgradeServers(GetTempdir());
  } catch (const std::exception& error) {
    ZqPrintError("Failed to kill upgrade process: %s", error.what());
  }
  try {
    CloseFile();
  } catch (const std::exception& error) {
    ZqPrintWarning("SoftwareUpdater::Abort: closing the upload: %s", error.what());
  }
  mState = SoftwareUpdateState::Idle;
}

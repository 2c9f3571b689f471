/*
 * Fetches a file from a server over a websocket or by copying it on this machine, and returns
 * success, a message and a SHA-256 hash. Both ways write to a temporary path beside the target, so
 * unfinished data does not appear under the final name. Progress and cancel functions from the
 * caller are used throughout. Errors are mostly turned into a failed result rather than passed on
 * as exceptions.
 */
#include <core/serverclient/files/ZqFileDownload.h>

#include <core/serverclient/connection/ZqServerClientSettings.h>
#include <core/serverclient/files/ZqDownloadState.h>
#include <core/serverclient/files/ZqWebsocketDownload.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <exception>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <sstream>

ZqFileDownload::DownloadOperation::DownloadOperation(bool s, std::string m) : success(s), message(std::move(m)) {}

ZqFileDownload::DownloadOperation::DownloadOperation(bool s, std::string m, std::string method, std::string h)
    : success(s), message(std::move(m)), hashMethod(std::move(method)), hash(std::move(h)) {}

ZqFileDownload::ZqFileDownload(const std::string& local, const std::string& remote)
    : localPath(local), remotePath(remote) {}

// A subclass that does not override Run reports a failure instead of doing nothing unnoticed.
ZqFileDownload::DownloadOperation ZqFileDownload::Run(Progress, Cancel) { return {false, "Not supported"}; }

// --- over the network ------------------------------------------------------------------------

ZqFileDownloadNetwork::ZqFileDownloadNetwork(const std::string& local, const std::string& remote,
                                             const std::string& serverHost, Protocol serverProtocol)
    : ZqFileDownload(local, remote), host(serverHost), protocol(serverProtocol) {}

namespace {

using Outcome = ZqWebsocketDownload::Outcome;

// Up to `attempts` tries, one second apart, while the step fails by exception.
std::optional<Outcome> Attempt(const std::function<Outcome()>& step, int attempts) {
  // A returned outcome ends the tries even if it says failure; only a std::exception leads to
  // another. With three attempts there are pauses after the first and second, none after the
  // third, and then an empty result.
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    try {
      return step();
    } catch (const std::exception& e) {
      ZqPrintWarning("Error in file download (attempt %d of %d): %s", attempt, attempts, e.what());
    }
    if (attempt < attempts) ZqMonotonicClock::SleepFor(std::chrono::seconds(1));
  }
  return std::nullopt;
}

// Removes the temporary path and its state files when it goes.
class CleanupGuard {
 public:
  explicit CleanupGuard(std::filesystem::path path) : mPath(std::move(path)) {}
  ~CleanupGuard() {
    // Runs in a destructor, where an escaping exception would end the program, so a failed removal
    // is only logged.
    try {
      ZqDownloadState::Cleanup(mPath);
    } catch (const std::exception& e) {
      ZqPrintWarning("The temporary download %s could not be removed: %s", mPath.string().c_str(), e.what());
    }
  }
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;

 private:
  std::filesystem::path mPath;
};

}  // namespace

ZqFileDownload::DownloadOperation ZqFileDownloadNetwork::Run(Progress progress, Cancel cancel) {
  const std::string temporaryPath = localPath + kTemporaryEnding;
  const std::string hashMethod = "sha256";
  // Declared before the stream and the download so that it is destroyed after them: local objects
  // go in reverse order, and the temporary file is removed once they have let go of it.
  const CleanupGuard cleanup(temporaryPath);
  ZqServerClientSettings::Get();
  auto manager = std::make_shared<Websocket::ZqAsioWebsocketClientManager>();
  auto stream = std::make_shared<ZqWebsocketDownloadFileStream>(localPath, temporaryPath, kMaximumFileSize);
  ZqWebsocketDownload download(host, protocol == Secure ? Websocket::Secure : Websocket::Plain, manager, stream,
                               hashMethod);
  ZqWebsocketDownload::FileList files;
  const auto found = Attempt([&] { return download.GetFilesOnServer(files, remotePath, progress, cancel); }, kAttempts);
  // An empty result means that the tries ran out by exceptions, a false one that the server search
  // itself failed; the caller gets the same message for both.
  if (!found || !found->first) return {false, "Failed to find the specified file"};
  // DownloadFiles takes the folder that holds the remote path: "day1/clip.mp4" gives "day1".
  const std::string folder = std::filesystem::path(remotePath).parent_path().string();
  const auto downloaded = Attempt([&] { return download.DownloadFiles(folder, files, progress, cancel); }, kAttempts);
  if (!downloaded) return {false, "Cancelled due to timeout", hashMethod, download.GetHashFromVerification()};
  return {downloaded->first, downloaded->second, hashMethod, download.GetHashFromVerification()};
}

// --- from the local file system --------------------------------------------------------------

ZqFileDownload::DownloadOperation ZqFileDownloadMerrow::Run(Progress progress, Cancel cancel) {
  const std::filesystem::path temporaryPath = localPath + kTemporaryEnding;
  // Uses the error_code form, so a file that is missing or cannot be deleted does not throw and
  // hide the result being returned.
  const auto removeTemporary = [&temporaryPath] {
    std::error_code ignored;
    std::filesystem::remove(temporaryPath, ignored);
  };
  ZqHeapDataBlock buffer(kChunkSize, std::nullopt);
  ZqCryptoUtils::IncrementalSha sha(ZqHashTypes::SHA256);
  try {
    auto source = ZqFileIoStream::Open(remotePath, ZqStream::Read);
    auto target = ZqFileIoStream::Open(temporaryPath, ZqStream::WriteTruncate);
    const int64_t size = source->Length();
    // A bare file name has an empty parent path, for which "." is asked instead. The space is that
    // of the target's file system.
    const auto space = std::filesystem::space(temporaryPath.parent_path().empty() ? "." : temporaryPath.parent_path());
    if (space.available < static_cast<uintmax_t>(size)) {
      // The target was already created by the Open above. It is closed before removal because
      // Windows may refuse to delete an open file.
      target->Close();
      removeTemporary();
      return {false, "Not enough disk space"};
    }
    while (cancel && !cancel() && !source->HasReachedEndOfStream()) {
      // The last chunk is cut to what is left: a file of two and a half chunks is copied as one,
      // one and a half.
      const int64_t chunk = std::min<int64_t>(size - source->GetReadPosition(), kChunkSize);
      source->Read(buffer.Data(), chunk);
      target->Write(buffer.Data(), chunk);
      // Hashing the same buffer that was just written saves a second pass over the file.
      sha.AppendData(static_cast<const char*>(buffer.Data()), static_cast<size_t>(chunk));
      // With three quarters of the bytes read the fraction is 0.75 and the text ends in "75.0%".
      const double fraction = static_cast<double>(source->GetReadPosition()) / static_cast<double>(size);
      std::ostringstream text;
      text << "Copying file... " << std::fixed << std::setprecision(1) << fraction * 100 << "%";
      progress(fraction, text.str());
    }
    source->Close();
    target->Close();
  } catch (const ZqIoException& e) {
    // The stream pointers belong to the try block and are gone by now, so they no longer hold the
    // temporary file.
    removeTemporary();
    return {false, e.what()};
  }
  // The loop ends both at the end of the file and on cancelling, so this tells the two apart. A
  // cancel that comes after the last chunk still discards the full copy.
  if (cancel()) {
    removeTemporary();
    return {false, "Cancelled"};
  }
  std::error_code error;
  // Both paths differ only in the ending and so share a folder, which lets the rename put the
  // complete file in place without copying it again.
  std::filesystem::rename(temporaryPath, localPath, error);
  if (error) return {false, "Failed to rename temporary file"};
  return {true, "Done", "sha256", sha.Finalize()->HexValue()};
}

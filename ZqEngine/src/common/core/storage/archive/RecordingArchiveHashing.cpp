/*
 * Calculates digests of recordings in the background and reports them on request.
 * SetCalculateHashForFile registers a state for the path and queues PerformHashCalculation on a
 * thread pool; GetHashForFile can be polled meanwhile and shows the progress so far. The shared
 * state is mHashes, keyed by cleaned path and guarded by mHashLock, which is held just for short
 * reads and writes, not while data is hashed. Recordings stored as one file are hashed as a
 * stream, those stored as folders through a text that covers the directory. For 5.1 recordings the
 * built-in hash chain is checked as well.
 */
#include <core/storage/archive/RecordingArchive.h>

#include <core/storage/archive/RecordingArchiveInternals.h>

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/RecordingHashChainCheck.h>
#include <core/recording/format/ZqlFileUtils.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqThreadPoolType.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <filesystem>
#include <functional>
#include <mutex>

namespace fs = std::filesystem;

using recording_archive_detail::Clean;
using recording_archive_detail::IsInFolder;
using recording_archive_detail::RefusingPassword;

namespace {

// Gives the name used in replies. A value that is not exactly one of the three types, such as two
// types combined, gives an empty string.
std::string HashTypeName(ZqHashTypes type) {
  switch (type) {
    case ZqHashTypes::SHA1:
      return "sha1";
    case ZqHashTypes::SHA256:
      return "sha256";
    case ZqHashTypes::MD5:
      return "md5";
    default:
      return "";
  }
}

// Hashes the stream with one algorithm and reports progress from 0.0 to 1.0. An unsupported type
// gives null, which the caller must not store as a result.
std::shared_ptr<ZqCryptoValue> SingleDigest(const std::shared_ptr<ZqInputStream>& stream, ZqHashTypes type,
                                            const std::function<void(double)>& progress,
                                            const std::function<bool()>& keepGoing) {
  switch (type) {
    case ZqHashTypes::SHA1:
      return ZqCryptoUtils::CalculateSHA1(stream, progress, 0.0, 1.0, keepGoing);
    case ZqHashTypes::SHA256:
      return ZqCryptoUtils::CalculateSHA256(stream, progress, 0.0, 1.0, keepGoing);
    case ZqHashTypes::MD5:
      return ZqCryptoUtils::CalculateMd5(stream, progress, 0.0, 1.0, keepGoing);
    default:
      return nullptr;
  }
}

// Condenses the text that HashDirectory returns into one digest, so that a folder recording also
// gets a single value in the results.
std::shared_ptr<ZqCryptoValue> TextDigest(const std::string& text, ZqHashTypes type) {
  switch (type) {
    case ZqHashTypes::SHA1:
      return ZqCryptoUtils::CalculateSHA1(text);
    case ZqHashTypes::SHA256:
      return ZqCryptoUtils::CalculateSHA256(text);
    case ZqHashTypes::MD5:
      return ZqCryptoUtils::CalculateMd5(text);
    default:
      return nullptr;
  }
}

// The user's words for every part of a 5.1 recording that no longer matches its hash chain;
// none when the recording has no chain, or none that can be read without a password.
std::optional<std::vector<std::string>> HashChainDamage(const std::string& path) {
  try {
    // An encrypted recording makes the password callback throw; the catch below turns that into a
    // logged warning and no result.
    const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(
        path, RefusingPassword("RecordingArchive: the checksums of an encrypted recording are not checked"), {});
    const auto recording = RecordingHashChainCheck::ReaderWithHashChain(reader);
    // No value means that nothing could be checked, while an empty list means that everything
    // matched. GetHashForFile relies on this difference.
    if (!recording) return std::nullopt;
    std::vector<std::string> texts;
    for (const RecordingHashChainCheck::DamagedSlice& slice : recording->FindDamagedSlices()) {
      texts.push_back(RecordingHashChainCheck::Describe(slice, reader->GetStartTimestamp()));
      ZqPrintWarning("RecordingArchive: %s: %s", path.c_str(), texts.back().c_str());
    }
    return texts;
  } catch (const std::exception& error) {
    ZqPrintWarning("RecordingArchive: the checksums of %s were not checked: %s", path.c_str(), error.what());
    return std::nullopt;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hashing

void RecordingArchive::SetCalculateHashForFile(const std::string& path, ZqHashTypes type, ZqHashTypes secondaryType) {
  const std::string cleanPath = Clean(path);
  std::lock_guard<std::recursive_mutex> lock(mHashLock);
  // A path that already has a state, running or finished, is not queued again, and the types of
  // the first request stay in force.
  if (mHashes.count(cleanPath) != 0) return;
  // The state is created before the task is queued, so GetHashForFile finds it at once and reports
  // a progress of 0.0.
  HashCalculationState& state = mHashes[cleanPath];
  if (secondaryType != ZqHashTypes::None) state.typeName = HashTypeName(type);
  std::weak_ptr<RecordingArchive> weak = mSelf;
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [weak, cleanPath, type, secondaryType] {
            // The task holds just a weak reference, so a queued calculation does not keep the
            // archive alive. Once it runs, the locked pointer keeps the archive in place for the
            // lambdas that capture this.
            if (auto self = weak.lock()) self->PerformHashCalculation(cleanPath, type, secondaryType);
          },
          "HashCalculation");
}

void RecordingArchive::HashCalculationProgressCallback(const std::string& path, double progress) {
  std::lock_guard<std::recursive_mutex> lock(mHashLock);
  mHashes[Clean(path)].progress = progress;
}

// Runs on the pool thread. It collects everything in local variables and publishes it in one
// locked step at the end, so a reader never sees a half-filled result map.
void RecordingArchive::PerformHashCalculation(const std::string& path, ZqHashTypes type, ZqHashTypes secondaryType) {
  const std::string cleanPath = Clean(path);
  const auto progress = [this, cleanPath](double fraction) { HashCalculationProgressCallback(cleanPath, fraction); };
  // The hashing functions get this to ask whether to go on. It takes the lock for each question,
  // so a cancel request from another thread is noticed during a long calculation.
  const auto keepGoing = [this, cleanPath] {
    std::lock_guard<std::recursive_mutex> lock(mHashLock);
    return !mHashes[cleanPath].cancelRequested;
  };
  // The types are joined as bits, so one pass over the stream can yield both digests. The value is
  // used just when a secondary type is given.
  const auto combined = static_cast<ZqHashTypes>(static_cast<int>(type) | static_cast<int>(secondaryType));
  std::map<ZqHashTypes, std::shared_ptr<ZqCryptoValue>> results;
  std::optional<std::vector<std::string>> hashChainDamage;
  const auto hashFile = [&](const std::function<bool()>& keep) {
    // The stream is opened anew in each call, so the second attempt after a failure reads from the
    // start again.
    const std::shared_ptr<ZqInputStream> stream = ZqFileIoStream::Open(cleanPath, ZqStream::Mode::Read);
    if (secondaryType != ZqHashTypes::None) {
      results = ZqCryptoUtils::CalculateHash(stream, combined, progress, 0.0, 1.0, keep);
    } else if (auto digest = SingleDigest(stream, type, progress, keep)) {
      results[type] = digest;
    }
  };
  try {
    const auto version = static_cast<int>(ZqlFileUtils::FindStorageVersion(cleanPath));
    switch (version) {
      case 1:
      case 2:
        hashFile(keepGoing);
        break;
      case 6:
      case 12:
        // Whole 5.1 recordings: their digests, and the check of their own hash chain.
        if (version == 6) {
          hashFile(keepGoing);
        } else {
          // Folder recordings are hashed with the primary type alone; the secondary type has no
          // part in this branch.
          const std::string text = ZqCryptoUtils::HashDirectory(cleanPath, type, "", progress, 0.0, 1.0, keepGoing);
          {
            // The directory text is kept beside the digest because GetHashForFile returns it as
            // "hashFile".
            std::lock_guard<std::recursive_mutex> lock(mHashLock);
            mHashes[cleanPath].folderHash = text;
          }
          if (auto digest = TextDigest(text, type)) results[type] = digest;
        }
        // The chain check is skipped after a cancel request, as its outcome would be discarded
        // below anyway.
        if (keepGoing()) hashChainDamage = HashChainDamage(cleanPath);
        break;
      case 3:
      case 4:
      case 5:
      case 8:
      case 9: {
        const std::string text = ZqCryptoUtils::HashDirectory(cleanPath, type, "", progress, 0.0, 1.0, keepGoing);
        {
          std::lock_guard<std::recursive_mutex> lock(mHashLock);
          mHashes[cleanPath].folderHash = text;
        }
        if (auto digest = TextDigest(text, type)) results[type] = digest;
        break;
      }
      case 0:
      case 10:
      case 11:
        ZqPrintWarning("Sha calculation is not supported with %s", cleanPath.c_str());
        break;
      default:
        break;
    }
  } catch (const std::exception&) {
    // Whatever failed above, including finding the version, the path is tried once more as a plain
    // file. Partial results are dropped first. This attempt does not ask for cancellation, but a
    // cancel request still discards its outcome below.
    try {
      results.clear();
      hashFile([] { return true; });
    } catch (const std::exception&) {
      ZqPrintError("Could not calculate sha for %s", cleanPath.c_str());
      results.clear();
    }
  }
  std::lock_guard<std::recursive_mutex> lock(mHashLock);
  HashCalculationState& state = mHashes[cleanPath];
  // Removing the entry, rather than marking it finished, lets the same path be requested again
  // later.
  if (state.cancelRequested) {
    mHashes.erase(cleanPath);
    return;
  }
  state.results = std::move(results);
  state.hashChainDamage = std::move(hashChainDamage);
  // Finished means that the work has ended. It is also set when the format is unsupported or both
  // attempts failed; the result map is then empty.
  state.finished = true;
  state.progress = 1.0;
}

// Builds the reply from a state that may still be in progress; until the calculation ends,
// "isValid" is false and "hashList" is empty.
ZqKeyValueList RecordingArchive::GetHashForFile(const std::string& path) {
  const std::string cleanPath = Clean(path);
  std::lock_guard<std::recursive_mutex> lock(mHashLock);
  const auto it = mHashes.find(cleanPath);
  if (it == mHashes.end()) {
    return ZqKeyValueList{{"status", "error"},
                          {"message", "Hash calculation for file " + cleanPath + " has not been enabled"}};
  }
  const HashCalculationState& state = it->second;
  ZqValueList hashList;
  for (const auto& [type, digest] : state.results) {
    if (!digest) continue;
    hashList.push_back(ZqValue(ZqKeyValueList{{"type", HashTypeName(type)}, {"hash", digest->HexValue()}}));
  }
  ZqKeyValueList reply{{"isValid", state.finished},
                       {"calculationProgress", state.progress},
                       {"hash", "Invalid sha"},
                       {"hashList", std::move(hashList)},
                       {"type", state.typeName}};
  if (!state.folderHash.empty()) reply.Add({"hashFile", state.folderHash});
  // Without a checked chain both chain fields are left out, so a client can tell "not checked"
  // from "intact".
  if (state.hashChainDamage) {
    const std::vector<std::string>& damage = *state.hashChainDamage;
    std::string message = "The recording matches the checksums written while recording.";
    if (!damage.empty()) {
      message.clear();
      // The line break goes between texts and not before the first, which is why the default
      // message is cleared beforehand: "a" and "b" become "a", a line break, then "b".
      for (const std::string& text : damage) message += (message.empty() ? "" : "\n") + text;
    }
    reply.Add({"hashChain", damage.empty() ? "intact" : "damaged"});
    reply.Add({"hashChainMessage", message});
  }
  return reply;
}

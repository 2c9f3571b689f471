/*
 * Calculates SHA-256 hashes either by reading a file or folder here or by asking a server over its
 * websocket and polling until the answer is valid. Results are texts of the form "type: hash", and
 * the caller's functions report progress and can cancel.
 */
#include <core/serverclient/files/ZqFileHash.h>

#include <core/serverclient/connection/ZqServerConnection.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <chrono>
#include <mutex>
#include <thread>

ZqFileHashLocal::ZqFileHashLocal(const std::filesystem::path& path) : mPath(path) {}

std::vector<std::string> ZqFileHashLocal::Calculate(Progress progress, Cancel cancel) {
  const auto forward = [&progress](double fraction) { progress(fraction, std::vector<std::string>{""}); };
  // The hash functions take the opposite of a cancel function, one that says whether to go on, so
  // the answer is turned round.
  const auto keepGoing = [&cancel] { return !cancel(); };
  std::shared_ptr<ZqCryptoValue> digest;
  if (std::filesystem::is_directory(mPath)) {
    // A folder yields a text listing, and the digest is that of the listing, not of any single
    // file.
    const std::string listing =
        ZqCryptoUtils::HashDirectory(mPath.string(), ZqHashTypes::SHA256, "", forward, 0.0, 1.0, keepGoing);
    digest = ZqCryptoUtils::CalculateSHA256(listing);
  } else {
    auto stream = ZqFileIoStream::Open(mPath, ZqStream::Read);
    digest = ZqCryptoUtils::CalculateSHA256(stream, forward, 0.0, 1.0, keepGoing);
    stream->Close();
  }
  // After a cancel the digest may not cover all the data, so an empty list is returned instead.
  if (cancel() || !digest) return {};
  std::vector<std::string> list{"sha256: " + digest->HexValue()};
  progress(1.0, list);
  return list;
}

namespace {

// What the polls of one calculation learn; answers that come after it ended find it finished.
struct HashPoll {
  std::mutex mutex;
  ZqKeyValueList state{ZqKeyValuePair("isValid", ZqValue(false)), ZqKeyValuePair("calculationProgress", ZqValue(0)),
                       ZqKeyValuePair("hash", ZqValue(std::string()))};
  bool finished = false;
};

}  // namespace

ZqFileHashWebSocket::ZqFileHashWebSocket(const std::shared_ptr<ZqServerConnection>& connection,
                                         const std::string& filePath)
    : mConnection(connection), mFilePath(filePath) {}

std::vector<std::string> ZqFileHashWebSocket::Calculate(Progress progress, Cancel cancel) {
  const ZqKeyValueList body{ZqKeyValuePair("filePath", ZqValue(mFilePath)),
                            ZqKeyValuePair("type", ZqValue(static_cast<long long>(ZqHashTypes::SHA256)))};
  auto poll = std::make_shared<HashPoll>();
  std::vector<std::string> result;
  // Starts the calculation on the server. Its reply is ignored, as the result is fetched by the
  // GetHashForFile polls below.
  mConnection->SendWebSocketCommand(kStorageModule, "SetCalculateHashForFile", body, [](const ZqKeyValueList&) {});
  const auto finish = [&poll] {
    std::lock_guard<std::mutex> lock(poll->mutex);
    poll->finished = true;
  };
  for (;;) {
    // The callback copies the shared pointer, so the poll state outlives this function for late
    // replies. A reply without "isValid" is dropped and the previous state kept.
    mConnection->SendWebSocketCommand(kStorageModule, "GetHashForFile", body, [poll](const ZqKeyValueList& reply) {
      if (!reply.HasKey("isValid")) return;
      std::lock_guard<std::mutex> lock(poll->mutex);
      if (!poll->finished) poll->state = reply;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (cancel()) {
      finish();
      return result;
    }
    // Held while progress runs, so a reply arriving meanwhile waits and cannot replace the state
    // being read.
    std::lock_guard<std::mutex> lock(poll->mutex);
    const ZqKeyValueList& state = poll->state;
    // A reply may carry a list of hashes or a single one. A single hash without a type is labelled
    // "sha1", for example "sha1: ab12".
    if (state.HasKey("hashList")) {
      for (const ZqValue& entry : state.Get("hashList").GetValueList()) {
        const ZqKeyValueList& digest = entry.GetKeyValueList();
        result.push_back(digest.Get("type").GetString() + ": " + digest.Get("hash").GetString());
      }
    } else if (const std::string hash = state.GetDefault("hash", ZqValue(std::string())).GetString(); !hash.empty()) {
      result.push_back(state.GetDefault("type", ZqValue("sha1")).GetString() + ": " + hash);
    }
    progress(state.GetDefault("calculationProgress", ZqValue(0)).GetDouble(), result);
    if (state.GetDefault("isValid", ZqValue(false)).GetBoolean()) {
      // Set directly because the mutex is already held here; finish() would lock it a second time,
      // which a std::mutex does not allow.
      poll->finished = true;
      return result;
    }
  }
}

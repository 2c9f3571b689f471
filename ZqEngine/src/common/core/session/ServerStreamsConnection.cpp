/*
 * Opens server stream connections through a process-wide maker function, which a ScopedMaker
 * replaces for as long as it lives.
 */
#include <core/session/ServerStreamsConnection.h>

#include <zqf/error/ZqException.h>

#include <mutex>
#include <utility>

namespace {

std::mutex& MakerMutex() {
  static std::mutex mutex;
  return mutex;
}

ServerStreamsConnection::Maker& CurrentMaker() {
  static ServerStreamsConnection::Maker maker;
  return maker;
}

}  // namespace

std::shared_ptr<ServerStreamsConnection> ServerStreamsConnection::Open(const std::string& host,
                                                                       const std::string& sessionId,
                                                                       const std::string& path) {
  Maker maker;
  {
    std::lock_guard<std::mutex> lock(MakerMutex());
    // Copied so that the maker runs without the lock; it may take long, or install a ScopedMaker
    // itself.
    maker = CurrentMaker();
  }
  if (!maker) {
    throw ZqException(ZqErrorKind::Unavailable, kNoClient);
  }
  return maker(host, sessionId, path);
}

ServerStreamsConnection::ScopedMaker::ScopedMaker(Maker maker) {
  std::lock_guard<std::mutex> lock(MakerMutex());
  mPrevious = std::exchange(CurrentMaker(), std::move(maker));
}

// Puts back the maker found at construction, so nested scopes must end in reverse order, or an
// earlier maker returns too soon.
ServerStreamsConnection::ScopedMaker::~ScopedMaker() {
  std::lock_guard<std::mutex> lock(MakerMutex());
  CurrentMaker() = std::move(mPrevious);
}

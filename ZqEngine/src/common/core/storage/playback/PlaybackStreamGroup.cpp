#include <core/storage/playback/PlaybackStreamGroup.h>

#include "RemoteReaderPlayback.h"

#include <core/stream/remote/RemoteInputStreamsAdapter.h>

#include <mutex>
#include <stdexcept>

namespace {

std::mutex gOpenerMutex;
PlaybackStreamGroup::Opener gOpener;  // guarded by gOpenerMutex; empty unless a test put one in place
PlaybackStreamGroup::ReaderOpener gReaderOpener;  // guarded by gOpenerMutex; the same

}  // namespace

std::shared_ptr<PlaybackStreamGroup> PlaybackStreamGroup::Open(
    std::vector<ZqSourceFile> recordings, const MultiplexedInputStreams::PasswordOrDecryptionKey& password,
    std::shared_ptr<ZqLocalSourceArchive> archive, MessageFunction messageFunction,
    std::optional<MicrophoneMonitorComplexity> complexity) {
  Opener opener;
  {
    std::lock_guard<std::mutex> lock(gOpenerMutex);
    opener = gOpener;
  }
  if (!opener) {
    throw std::runtime_error("PlaybackStreamGroup::Open: no recording reader is available");
  }
  // Called without the lock: opening reads recordings and may take long.
  return opener(std::move(recordings), password, std::move(archive), std::move(messageFunction), complexity);
}

ZqScopedPlaybackStreamGroupOpener::ZqScopedPlaybackStreamGroupOpener(PlaybackStreamGroup::Opener opener) {
  std::lock_guard<std::mutex> lock(gOpenerMutex);
  if (gOpener) {
    throw std::logic_error("ZqScopedPlaybackStreamGroupOpener: another opener is in place");
  }
  gOpener = std::move(opener);
}

ZqScopedPlaybackStreamGroupOpener::~ZqScopedPlaybackStreamGroupOpener() {
  std::lock_guard<std::mutex> lock(gOpenerMutex);
  gOpener = nullptr;
}

std::shared_ptr<PlaybackStreamGroup> PlaybackStreamGroup::Create(std::shared_ptr<MultiplexedInputStreams> reader,
                                                                 MessageFunction errorCallback,
                                                                 std::optional<MicrophoneMonitorComplexity> complexity) {
  ReaderOpener opener;
  {
    std::lock_guard<std::mutex> lock(gOpenerMutex);
    opener = gReaderOpener;
  }
  if (opener) {
    return opener(std::move(reader), std::move(errorCallback), complexity);
  }
  if (auto adapter = std::dynamic_pointer_cast<RemoteInputStreamsAdapter>(reader)) {
    return std::make_shared<RemoteReaderPlayback>(std::move(adapter), std::move(errorCallback), complexity);
  }
  throw std::runtime_error("PlaybackStreamGroup::Create: no playback implementation is available");
}

ZqScopedPlaybackStreamGroupReaderOpener::ZqScopedPlaybackStreamGroupReaderOpener(
    PlaybackStreamGroup::ReaderOpener opener) {
  std::lock_guard<std::mutex> lock(gOpenerMutex);
  if (gReaderOpener) {
    throw std::logic_error("ZqScopedPlaybackStreamGroupReaderOpener: another opener is in place");
  }
  gReaderOpener = std::move(opener);
}

ZqScopedPlaybackStreamGroupReaderOpener::~ZqScopedPlaybackStreamGroupReaderOpener() {
  std::lock_guard<std::mutex> lock(gOpenerMutex);
  gReaderOpener = nullptr;
}

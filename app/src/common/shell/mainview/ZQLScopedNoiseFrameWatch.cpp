#include <shell/mainview/ZQLScopedNoiseFrameWatch.h>

#include <mutex>
#include <utility>

namespace {

// The watch's function; the mutex is held while it runs, so that a watch going waits for it.
std::mutex gWatchMutex;
ZQLScopedNoiseFrameWatch::Function gWatch;

}  // namespace

ZQLScopedNoiseFrameWatch::ZQLScopedNoiseFrameWatch(Function function) {
  const std::lock_guard<std::mutex> lock(gWatchMutex);
  gWatch = std::move(function);
}

ZQLScopedNoiseFrameWatch::~ZQLScopedNoiseFrameWatch() {
  const std::lock_guard<std::mutex> lock(gWatchMutex);
  gWatch = nullptr;
}

void ZQLScopedNoiseFrameWatch::Notify(const std::string& beamKey, ZqTimestamp frameEnd, const std::string& text) {
  const std::lock_guard<std::mutex> lock(gWatchMutex);
  if (gWatch) gWatch(beamKey, frameEnd, text);
}

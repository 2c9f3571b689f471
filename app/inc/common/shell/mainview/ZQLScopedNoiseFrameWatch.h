#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <string>

// While it lives, hears which spectrum frame each noise marker's level is made of
// (ZQLBeamLevelTexts): after a beam's noise reference text was made from a frame and handed to
// the markers, the function gets the beam's key, the time just after the frame's last sample and
// the text ("Noise: 55.2 dBA"). It runs on the spectrum's thread and must not make or drop a
// watch. One watch at a time (a test's).
class ZQLScopedNoiseFrameWatch {
 public:
  using Function = std::function<void(const std::string& beamKey, ZqTimestamp frameEnd, const std::string& text)>;

  explicit ZQLScopedNoiseFrameWatch(Function function);
  // Returns once no call of the function is under way.
  ~ZQLScopedNoiseFrameWatch();
  ZQLScopedNoiseFrameWatch(const ZQLScopedNoiseFrameWatch&) = delete;
  ZQLScopedNoiseFrameWatch& operator=(const ZQLScopedNoiseFrameWatch&) = delete;

  // Hands the frame to the watch, if there is one. Any thread.
  static void Notify(const std::string& beamKey, ZqTimestamp frameEnd, const std::string& text);
};

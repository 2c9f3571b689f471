#pragma once

#include <memory>

class InputStreamGroup;

// The map of recorders with their positions, shown in the video area for an omni-microphone
// recorder. This form keeps the group it shows; it draws no map yet.
class ZQLGPSViewController {
 public:
  // Drops the group shown before; an "OmniAudio" group with a position stream is shown.
  void connectToGPS(std::shared_ptr<InputStreamGroup> group) { mGroup = std::move(group); }
  const std::shared_ptr<InputStreamGroup>& group() const { return mGroup; }

 private:
  std::shared_ptr<InputStreamGroup> mGroup;
};

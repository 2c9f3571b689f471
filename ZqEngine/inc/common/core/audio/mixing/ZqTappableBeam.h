#pragma once

#include <zqf/signal/ZqConnection.h>

#include <functional>
#include <memory>
#include <string>

class ZqProcessingNode;

// What the combining tap node needs of a listening beam: its key, the processing node whose only
// source delivers the beam's audio, and a signal that fires (after the beam's graph lock is
// released) when that node was replaced.
class ZqTappableBeam {
 public:
  virtual ~ZqTappableBeam() = default;

  // Unique within the beam's graph.
  virtual std::string Key() const = 0;
  // The node with exactly one source that delivers the beam's audio.
  virtual std::shared_ptr<ZqProcessingNode> GetProcessingBeam() const = 0;
  // Connects to the beamformer-type change, after which GetProcessingBeam() answers a new node.
  virtual ZqConnection ConnectToBeamformerTypeChanged(std::function<void()> slot) = 0;
};

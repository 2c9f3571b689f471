#pragma once

#include <core/listening/beamformer/Beamformer.h>
#include <core/listening/beamformer/SuperBeamformer.h>
#include <core/listening/graph/ZqProcessingBeam.h>

#include <functional>
#include <memory>
#include <string>

class ProcessingBlock;

// The common part of the processing beams that listen through one super beamformer registered
// with the beam's spatial controller under "main": BeamformerGraph (steered) and
// OmniBeamformerGraph (each array at its virtual omni element). Node "BeamformerGraph" with one
// source and no sinks.
//
// Down there is no super beamformer: pulls give an empty pointer, and sound speed and the
// configuration operations throw std::runtime_error "<signature> The beamformerGraph is not
// setup", the signature naming the concrete class. Up, they reach the super beamformer, whose
// errors pass unchanged. Set-up creates a fresh super beamformer (parallel pull, the buffer type
// given at construction) on the initial configuration; nothing of an earlier one carries over.
// Threads: as ZqProcessingBeam; PullData runs on the audio processing thread.
class SuperBeamformerGraph : public ZqProcessingBeam {
 public:
  static constexpr const char* kNodeName = "BeamformerGraph";

  ~SuperBeamformerGraph() override;

  // The super beamformer's block for the frame, unchanged; empty while down.
  std::shared_ptr<const ProcessingBlock> PullData(unsigned long long frame);

  // Metres per second.
  void SetSoundSpeed(double speedMetresPerSecond) override;
  // The connection belongs to the current super beamformer and ends with it.
  ZqScopedConnection ConnectToBeamformerConfigurationChanged(std::function<void()> callback) const override;
  std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const override;
  // Does not replace the initial configuration.
  void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) override;

  // The current super beamformer; empty while down.
  std::shared_ptr<SuperBeamformer> GetSuperBeamformer() const { return mSuperBeamformer; }

 protected:
  // className names the concrete class in the error texts.
  SuperBeamformerGraph(std::string className, const std::string& sourceName, BeamformerType beamformerType,
                       AudioEndpoint* endpoint, SpatialController* controller, bool perBeamformerBuffers,
                       int interpolationFactor, std::shared_ptr<const BeamformingConfiguration> configuration);

  // Creates the super beamformer and registers it with the spatial controller (when there is
  // one) as a regular steering point.
  void SetupBeamGraph() override;
  // Unregisters, terminates and releases the super beamformer.
  void TerminateBeamGraph() override;

 private:
  std::vector<std::pair<std::string, PullFunction>> MakeSourceVector(const std::string& sourceName);
  // Throws "virtual <returnType> <class>::<rest> The beamformerGraph is not setup" while down.
  void RequireUp(const char* returnType, const char* rest) const;

  const std::string mClassName;
  const BeamformerType mBeamformerType;
  std::shared_ptr<SuperBeamformer> mSuperBeamformer;
  SuperBeamformer::BufferType mBufferType;
};

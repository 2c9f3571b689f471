#pragma once

#include <core/array/ArrayGroup.h>
#include <core/audio/mixing/MixingNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/listening/beamformer/Beamformer.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class ArrayInputStreamGroup;
class AudioEndpoint;
class BeamformerBuffer;
class BeamformingConfiguration;

// The node a listening beam pulls for its directional signal: one Beamformer per array of the
// source's array group, each fed from the shared beamformer buffer of its array audio stream,
// mixed into one mono signal behind a DC-stop filter. As a spatial controllable its focal point
// steers every array at once; it follows the source's sound speed.
//
// Threads: pulls come from the processing pool under the endpoint's graph lock held for
// reading; removing beamformers takes it for writing, steering and sound speed for reading.
// Signals fire on the calling thread, the focal-point signal after the graph lock is released.
class SuperBeamformer : public MixingNode, public SpatialControllable {
 public:
  // Synchronized: every beamformer gets the synchroniser's buffer of its stream; PerBeamformer:
  // each creates its own.
  enum BufferType : int32_t { Synchronized = 0, PerBeamformer = 1 };

  // Without a configuration and with an array group, one is created for "simple-live-audio"
  // (several arrays, or a complexity other than Full) or "high-quality-audio".
  SuperBeamformer(AudioEndpoint* endpoint, SyncedSource source, BeamformingComplexity complexity, bool parallelPull,
                  BufferType bufferType, int interpolationFactor,
                  std::shared_ptr<const BeamformingConfiguration> configuration, BeamformerType type);
  ~SuperBeamformer() override;

  // Replaces every beamformer. Throws std::runtime_error "void
  // SuperBeamformer::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>)
  // sortedInputStreamGroups.size() != mArrayGroup->GetNumberOfArrayGroupElements()" when the
  // group and the stream groups differ in number, and the errors of AddBeamformer; the node keeps
  // the beamformers added before the failure.
  void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration);
  std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const;
  ZqScopedConnection ConnectToBeamformerConfigurationChanged(std::function<void()> slot);

  void AddBeamformer(unsigned long unused, std::shared_ptr<const BeamformingConfiguration> configuration,
                     ArrayGroup::ArrayGroupElement& element, std::shared_ptr<ArrayInputStreamGroup> streamGroup);
  // Empty for PerBeamformer. Throws std::runtime_error "Input stream group does not have array
  // audio stream." or "Synchronizer object is not good.".
  std::shared_ptr<BeamformerBuffer> GetBeamformerBuffer(const ArrayInputStreamGroup& streamGroup) const;
  void RemoveBeamformer(std::shared_ptr<ArrayInputStreamGroup> streamGroup);
  void RemoveAllBeamformers();
  // Drops the sound-speed connection and removes every beamformer.
  void Terminate();

  void SetSoundSpeed(double soundSpeed);
  double GetSoundSpeed() const;

  void SetFocalPoint(const ZqPoint3<float>& point) override;
  // Copied under the node's mutex: safe while another thread steers.
  ZqPoint3<float> GetFocalPoint() const override;
  // The same as GetFocalPoint.
  ZqPoint3<float> GetFocalPointCopy() const;

  // The first beamformer's delays (map order), or none.
  std::vector<ProcessingDelay> GetProcessingDelays() const override;

  std::vector<std::shared_ptr<Beamformer>> GetBeamformers() const;

 private:
  AudioEndpoint* const mEndpoint;
  const SyncedSource mSource;
  const bool mPerBeamformerBuffers;
  const int mInterpolationFactor;
  const BeamformerType mBeamformerType;
  const BeamformingComplexity mComplexity;

  mutable std::recursive_mutex mMutex;  // beamformers, configuration, focal point, sound speed
  ZqPoint3<float> mFocalPoint{0.0f, 0.0f, 10.0f};
  std::map<std::shared_ptr<ArrayInputStreamGroup>, std::shared_ptr<Beamformer>> mBeamformers;
  double mSoundSpeed = 343.0;
  std::shared_ptr<const BeamformingConfiguration> mConfiguration;
  ZqSignal<void()> mConfigurationChanged;
  ZqScopedConnection mSoundSpeedConnection;
};

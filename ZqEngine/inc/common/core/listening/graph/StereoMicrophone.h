#pragma once

#include <core/listening/graph/ZqProcessingBeam.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/signal/ZqSignal.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class BeamformerBuffer;
class OmniMicrophoneNode;
class ProcessingBlock;
class StreamGroupSource;
class UpsamplingChain;
class ZqProcessingSink;
class ZqProcessingSource;

// Plays two raw microphone channels of an array as left (channel 0) and right (channel 1),
// without beamforming: an OmniMicrophoneNode per side reads the beamformer buffer of the
// source's first audio stream, and when the endpoint runs faster than the stream each side is
// raised by the whole factor between the rates and low-pass filtered by the five anti-aliasing
// sections of that factor. Each side has its own upsampler and filters with their own history.
//
// No configuration, no steering, no scene state; the sound speed is ignored. Sources "Stereo
// Microphone source left" and "... right" (left first by name, so the output node's first sink
// takes it), sinks "Stereo Microphone sink left" and "... right" (one source each). Down, both
// sources give empty blocks. Threads: as ZqProcessingBeam; both sources are pulled on the audio
// processing thread.
class StereoMicrophone : public ZqProcessingBeam {
 public:
  static constexpr const char* kNodeName = "StereoMicrophone";
  static constexpr const char* kLeftSourceName = "Stereo Microphone source left";
  static constexpr const char* kRightSourceName = "Stereo Microphone source right";
  static constexpr const char* kLeftSinkName = "Stereo Microphone sink left";
  static constexpr const char* kRightSinkName = "Stereo Microphone sink right";
  static constexpr const char* kConnectSignature =
      "virtual ZqScopedConnection StereoMicrophone::ConnectToBeamformerConfigurationChanged(std::function<void ()>) "
      "const";
  static constexpr const char* kSetConfigurationSignature =
      "virtual void StereoMicrophone::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>)";
  static constexpr const char* kSetupSignature = "virtual void StereoMicrophone::SetupBeamGraph()";

  // The stream the beam listens to and its sample rate in hertz.
  struct ListeningStream {
    StreamIdentifier stream;
    double sampleRateHz = 0.0;
  };

  // endpoint (whose rate is the output rate) and controller are not owned and outlive the beam.
  StereoMicrophone(AudioEndpoint* endpoint, SpatialController* controller);
  ~StereoMicrophone() override;

  // The pull function behind both sources: the side's block, upsampled and filtered when the
  // rates differ, always a copy of the node's block. Empty while down or when the node gives
  // nothing; the node's errors ("Only int16 allowed in beamforming", "Not enough channels for
  // listening this device") pass to the puller.
  std::shared_ptr<const ProcessingBlock> PullData(unsigned long long frame, bool left);

  // The first stream of the source's first input stream group: its first "ArrayAudio" stream at
  // the array configuration's array sample rate, else its first "Audio" stream at the number
  // "SampleRate" of the stream's attributes. Throws std::runtime_error "No isgs" for a source
  // without groups, and "<kSetupSignature>: " followed by "No audio stream in the input stream
  // group", "Array audio stream outside an array input stream group" or "Array has no
  // configuration"; a missing "SampleRate" throws the key-value list's error.
  static ListeningStream FindListeningStream(const StreamGroupSource& source);
  // The factor each side raises the rate by; 1 while down or when the rates are equal.
  int GetUpsamplingFactor() const;
  // The number of filter sections per side; 0 while down or when the rates are equal.
  std::size_t GetFilterSectionCount() const;

  // Does nothing.
  void SetSoundSpeed(double speedMetresPerSecond) override;
  // While up, a connection that never fires; down, throws "<kConnectSignature> The
  // beamformerGraph is not setup".
  ZqScopedConnection ConnectToBeamformerConfigurationChanged(std::function<void()> callback) const override;
  // Always empty.
  std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const override;
  // Always throws "<kSetConfigurationSignature>: Operation is not supported.".
  void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) override;

 protected:
  // Builds both nodes and, for differing rates, the upsampling of each side; then takes the
  // stream's beamformer buffer and wires buffer -> nodes -> own sinks. The rates are checked
  // before the buffer is taken, so a beam that cannot play the stream subscribes nothing. On an
  // error the connections made are taken back, so that a later set-up can wire the sinks again.
  // Besides FindListeningStream's errors it throws "<kSetupSignature>: Synchronizer object is
  // not good." when the synchroniser is gone, "<kSetupSignature>: Endpoint rate <r> is not a
  // whole multiple of stream rate <s>" and the unsupported-factor error of the anti-aliasing
  // sections.
  void SetupBeamGraph() override;
  // Undoes the wiring and drops the nodes, upsamplers and filters; the buffer stays held.
  void TerminateBeamGraph() override;

 private:
  struct Side {
    std::shared_ptr<OmniMicrophoneNode> node;
    std::shared_ptr<UpsamplingChain> upsampling;  // empty when the rates are equal
  };

  std::vector<std::pair<std::string, PullFunction>> GetSourceVector();
  static std::vector<std::pair<std::string, bool>> GetSinkVector();
  // Undoes the connections made by set-up, last first.
  void Unwire();

  Side mLeft;
  Side mRight;
  std::shared_ptr<BeamformerBuffer> mBeamformerBuffer;
  std::vector<std::pair<std::shared_ptr<ZqProcessingSink>, std::shared_ptr<ZqProcessingSource>>> mConnections;
  mutable ZqSignal<void()> mConfigurationChanged;  // never raised
};

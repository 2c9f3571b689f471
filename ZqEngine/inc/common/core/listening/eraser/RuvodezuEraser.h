#pragma once

#include <core/listening/beamformer/SuperBeamformer.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/listening/graph/ZqProcessingBeam.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioEndpoint;
class BeamformingConfiguration;
class ProcessingBlock;
class SpatialController;
class ZqThread;

// A processing beam that listens through a main beam while it removes the sound of a second
// direction, picked up by an eraser beam. Each pull filters the main beam with the main filter
// and the eraser beam with its eraser filter and subtracts the second from the first; the
// output is the middle block of a three-block window, so it lags the main beam by one block
// plus nothing (the filters are centred, and their half length is reported as processing
// delay). A new eraser beam fades in over 128 blocks.
//
// The filters follow from the two focal points and the two beams' configurations
// (UpdateFilters). They are recomputed on the worker "RuvodezuEraserUpdateFilters" whenever a
// point moves, on the pulling thread after an eraser beam was added or the sound speed changed,
// and on the caller's thread when the configuration is replaced. A calculation publishes its
// filters in one step under the filter lock; a failing one leaves the filters in use.
//
// Threads: ProcessAudio runs on the pulling thread under the endpoint's graph lock (read);
// set-up and tear-down under the graph lock (write), as the owning beam arranges. The filter
// lock guards filters, histories and the fade; it is never held while a beam is pulled.
//
// Errors are std::runtime_error (std::out_of_range where said) whose text is the raising
// operation's signature followed by the message (see UpdateFilters).
class RuvodezuEraser : public ZqProcessingBeam {
 public:
  // One whole-sample delay per microphone: the main focal point's delay minus the eraser focal
  // point's.
  using DelayVector = std::vector<int32_t>;

  static constexpr const char* kNodeName = "RuvodezuEraser";
  static constexpr const char* kSourceName = "Ruvodezu Eraser source ";
  static constexpr const char* kMainSinkName = "main beam";
  static constexpr const char* kEraserSinkName = "eraser beam";
  static constexpr const char* kWorkerName = "RuvodezuEraserUpdateFilters";
  static constexpr const char* kDelayDescription = "Ruvodezu eraser filters";
  static constexpr int kFadeBlocks = 128;

  static constexpr const char* kUpdateFiltersSignature = "void RuvodezuEraser::UpdateFilters()";
  static constexpr const char* kSubtractDelaysSignature =
      "DelayVector RuvodezuEraser::SubtractDelays(std::vector<float>, std::vector<float>, double)";
  static constexpr const char* kSetSoundSpeedSignature = "virtual void RuvodezuEraser::SetSoundSpeed(double)";
  static constexpr const char* kConnectConfigurationSignature =
      "virtual ZqScopedConnection RuvodezuEraser::ConnectToBeamformerConfigurationChanged(std::function<void ()>) "
      "const";
  static constexpr const char* kGetConfigurationSignature =
      "virtual std::shared_ptr<const BeamformingConfiguration> RuvodezuEraser::GetCurrentBeamformingConfiguration() "
      "const";
  static constexpr const char* kSetConfigurationSignature =
      "virtual void RuvodezuEraser::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>)";

  // endpoint and controller are not owned and must outlive the eraser. The worker is made here
  // and started by set-up.
  RuvodezuEraser(AudioEndpoint* endpoint, SpatialController* controller, int interpolationFactor,
                 std::shared_ptr<const BeamformingConfiguration> configuration);
  // Stops and joins the worker. The owner tears the graph down first.
  ~RuvodezuEraser() override;

  // The pull function of the source: the erased block of the frame, or an empty pointer when
  // the main beam delivered nothing (then nothing changes). Runs a pending filter calculation
  // first and lets its error out (the calculation is tried again on the next pull).
  std::shared_ptr<const ProcessingBlock> ProcessAudio(uint64_t frame);

  // Replaces the eraser beam by a new one on the source, steered at the point. The new beam
  // fades in; its filters are computed by the next pull unless a point moves before. When the
  // spatial controller held the replaced beam, the new beam takes its place there.
  void AddEraserBeam(ZqPoint3<float> point, SyncedSource source);

  // Recomputes the main filter and the eraser filters from the current focal points,
  // configurations, array geometry and sound speed. Throws (after kUpdateFiltersSignature):
  // " Requires a source", ": No array configuration.", ": mainBeam.numberOfSubarrays !=
  // eraserBeam.numberOfSubarrays", ": Convolution resulted in filter term with a size not
  // matching the cumulated filter length" (std::runtime_error) and ": filter index out-of-range
  // in eraser-filter calculation" (std::out_of_range); the configuration lookups raise their
  // own errors. Nothing changes on an error.
  void UpdateFilters();

  // mainDelays[k] - eraserDelays[k] (seconds, in single precision) times the rate, rounded half
  // away from zero. Throws std::runtime_error "<kSubtractDelaysSignature>:
  // mainBeam.delays.size != eraserBeam.delays.size" for vectors of different lengths.
  static DelayVector SubtractDelays(std::vector<float> mainDelays, std::vector<float> eraserDelays,
                                    double sampleRateHz);

  const std::vector<std::shared_ptr<SuperBeamformer>>& GetEraserBeamformers() const { return mEraserBeamformers; }
  std::shared_ptr<SuperBeamformer> GetMainBeamformer() const { return mMainBeamformer; }
  // Copies of the filters in use (the eraser filter of a beam is empty when it has none).
  std::vector<float> GetMainFilter() const;
  std::vector<float> GetEraserFilter(const std::shared_ptr<SuperBeamformer>& beam) const;

  // The delay of the main filter: half its length, at the endpoint's sample period, valid.
  ProcessingDelay GetProcessingDelay() const;
  // One entry: GetProcessingDelay(), or 0 samples and not valid before the first filters.
  std::vector<ProcessingDelay> GetProcessingDelays() const override;

  // The four below require the graph to be up, else std::runtime_error "<signature> The
  // beamformerGraph is not setup".
  // Passes the speed to every beam; the next pull recomputes the filters.
  void SetSoundSpeed(double speedMetresPerSecond) override;
  // Follows the main beam's configuration.
  ZqScopedConnection ConnectToBeamformerConfigurationChanged(std::function<void()> callback) const override;
  std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const override;
  // Hands the configuration to every beam, then recomputes the filters on this thread (their
  // errors reach the caller).
  void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) override;

  // Runs one cross-fade step over n output samples: for each j, d = main[j] - weight *
  // eraser[j]; while fading, out[j] = gain * out[j] + (1 - gain) * d and the gain drops by
  // step, the fade ending once the gain is no longer above zero; otherwise out[j] = d.
  struct Fade {
    bool active = false;
    float gain = 1.0f;
  };
  static void CombineWithFade(const float* main, const float* eraser, float weight, float step, Fade& fade, float* out,
                              std::size_t n);

 protected:
  void SetupBeamGraph() override;
  void TerminateBeamGraph() override;

 private:
  struct Histories;

  void RequireGraph(const char* signature) const;
  void BuildBeamGraph();
  // Disconnects the beam from the sink; a beam that is not connected is logged and skipped.
  void Disconnect(const char* sinkName, const SuperBeamformer& beam);
  // Removes the beam from the spatial controller when the controller holds it; true then.
  bool Unregister(const std::shared_ptr<SuperBeamformer>& beam);
  // The part of AddEraserBeam under the filter lock; answers the new beam and sets old to the
  // replaced one.
  std::shared_ptr<SuperBeamformer> ReplaceEraserBeam(ZqPoint3<float> point, SyncedSource source,
                                                     std::shared_ptr<SuperBeamformer>& old);
  void RequestUpdate();
  void WorkerLoop();
  void StopWorker();

  std::shared_ptr<SuperBeamformer> mMainBeamformer;
  std::vector<std::shared_ptr<SuperBeamformer>> mEraserBeamformers;
  std::map<std::shared_ptr<SuperBeamformer>, std::vector<float>> mEraserFilters;
  std::vector<float> mMainFilter;
  // Each filter update takes the next ticket when it reads the points and stores its filters only
  // when no update that started later has stored its own (the worker and a caller may overlap).
  uint64_t mUpdateTicket = 0;
  uint64_t mStoredTicket = 0;
  std::atomic<bool> mFiltersNeedUpdate{false};
  std::unique_ptr<Histories> mHistories;
  double mSampleRateHz = -1.0;
  Fade mFade;

  ZqScopedConnection mSoundSpeedConnection;
  ZqScopedConnection mMainPointConnection;
  std::list<ZqScopedConnection> mEraserPointConnections;

  mutable std::mutex mFilterMutex;  // filters, histories, fade, eraser list while it changes

  std::atomic<bool> mWorkerRunning{false};
  std::atomic<bool> mUpdateRequested{false};
  std::mutex mWorkerMutex;
  std::condition_variable mWorkerCondition;
  std::unique_ptr<ZqThread> mWorker;
  bool mWorkerStarted = false;
};

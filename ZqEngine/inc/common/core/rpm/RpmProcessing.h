#pragma once

#include <zqf/array/description/SensorDescription.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioEndpoint;
class RpmAverager;
class SeekableStreamGroupSource;
class Session;
class StreamDataBlock;
class StreamsSelection;

// The order analysis of a recorded machine run. From the pulses of an RPM sensor of an array in
// the recording it derives the speed over time (the speed pass), takes the interval from the
// lowest to the highest speed, renders the beam audio of that interval offline through copies
// of the session's live beams, and builds an RPM spectrogram: for each of the speed bins between
// the lowest and the highest speed, the averaged magnitude spectrum of the beam audio at the
// frequencies of a band (a zoom DFT). Orders (frequency = k × speed) are read out of it.
//
// Threads: the owner calls construction, Start, Stop, Restart and the setters; the run
// (Process) happens on the thread "Rpm processing thread", which also emits the signals (except
// the range signal, emitted on the caller's thread). Receivers move work to their own threads.
// The getters may be called from any thread while the run goes on: scalars are atomic, and the
// maps, the speed-bin times and the spectrogram cells are changed under a data lock that the
// copying getters take too. GetSpectrogram hands out the cells themselves: read them once the
// state is Finished (or use CopySpectrogram during a run).
//
// Failures of the run end it with the state Error, the exception text in GetErrorDescription.
// Start and Restart throw to the caller when the session has no file-playback resource.
// The owner stops the object before releasing it.
class RpmProcessing {
 public:
  enum OrderAnalysisState : int32_t {
    NotStarted = 0,
    CalculatingSpeed = 1,
    CalculatingSpectrogram = 2,
    Finished = 3,
    Error = 5,
  };

  // The dimensions of the analysis: speed bins (R), band frequencies (F) and samples per DFT
  // frame (N). Each must be at least 2.
  struct Sizes {
    int32_t speedBinCount = 1024;
    int32_t dftFrequencyCount = 1024;
    int32_t blockLength = 2048;
  };

  using BeamSampleFunction = std::function<void(const float* samples, long long count, ZqTimestamp blockTime)>;
  // Renders the beam audio of [from, to] on the calling thread, handing every rendered block to
  // deliver, and returns true when the rendering did not complete (cancelled). It connects what
  // cancels the rendering to cancelSignal, which Stop emits during the spectral pass and which
  // must end a running rendering before it returns.
  using BeamAudioRenderer = std::function<bool(ZqTimestamp from, ZqTimestamp to, const BeamSampleFunction& deliver,
                                               ZqSignal<void()>& cancelSignal)>;

  static constexpr const char* kThreadName = "Rpm processing thread";

  // spectrogramRange: the displayed dynamic range in dB; dftMin, dftMax: the band in Hz. The
  // endpoint and the session are not owned and must outlive the object; the sample rate is read
  // from the endpoint here. The beam audio is rendered offline through copies of the session's
  // live beams.
  RpmProcessing(std::shared_ptr<SeekableStreamGroupSource> source, AudioEndpoint* endpoint, Session* session,
                ZqTimestamp start, ZqTimestamp end, std::shared_ptr<SensorDescription::SensorInstance> sensor,
                std::string arraySerial, float dftMin, float dftMax, float spectrogramRange);
  // The same with other dimensions and another renderer of the beam audio (an empty one renders
  // through the session's beams). Throws std::invalid_argument for a dimension below 2.
  RpmProcessing(std::shared_ptr<SeekableStreamGroupSource> source, AudioEndpoint* endpoint, Session* session,
                ZqTimestamp start, ZqTimestamp end, std::shared_ptr<SensorDescription::SensorInstance> sensor,
                std::string arraySerial, float dftMin, float dftMax, float spectrogramRange, Sizes sizes,
                BeamAudioRenderer renderer);
  // The owner stops the object first; a thread still running is joined here.
  ~RpmProcessing();

  RpmProcessing(const RpmProcessing&) = delete;
  RpmProcessing& operator=(const RpmProcessing&) = delete;

  // Control.
  void Start();
  void Stop();
  void Restart(float dftMin, float dftMax, float rpmMin, float rpmMax);
  void Restart();

  // State and results.
  OrderAnalysisState GetCurrentState() const { return mState.load(); }
  int32_t GetProcessingStep() const { return mProcessingStep.load(); }
  std::string GetErrorDescription() const;
  ZqTimestamp GetStartValidInterval() const { return mValidStart.load(); }
  ZqTimestamp GetEndValidInterval() const { return mValidEnd.load(); }
  float GetRpmMin() const { return mRpmMin.load(); }
  float GetRpmMax() const { return mRpmMax.load(); }
  void SetRpmMin(float rpm) { mRpmMin = rpm; }
  void SetRpmMax(float rpm) { mRpmMax = rpm; }
  float GetDftMin() const { return static_cast<float>(mDftMin.load()); }
  float GetDftMax() const { return static_cast<float>(mDftMax.load()); }
  void SetDftMin(float hz) { mDftMin = hz; }
  void SetDftMax(float hz) { mDftMax = hz; }
  int32_t GetDftFrequencyCount() const { return mDftFrequencyCount; }
  int32_t GetRpmCount() const { return mSpeedBinCount; }
  int32_t GetBlockLength() const { return mBlockLength; }
  // The cells: speed bin r, frequency index f at f × GetRpmCount() + r; linear magnitudes
  // relative to digital full scale.
  const float* GetSpectrogram() const { return mSpectrogram.data(); }
  std::vector<float> CopySpectrogram() const;
  float GetSpectrogramMin() const { return mSpectrogramMin.load(); }
  float GetSpectrogramMax() const { return mSpectrogramMax.load(); }
  float GetSpectrogramRange() const { return mSpectrogramRange.load(); }
  void SetSpectrogramRange(float rangeDb);
  int32_t getOrderMaxValue() const { return mHighestOrder.load(); }
  std::map<ZqTimestamp, float> GetRpmDataMap() const;
  std::map<int, float> GetOrderDataMap() const;
  std::map<int, float> GetOrderFrequencyMap() const;
  // The frames averaged into each speed bin by the last spectrogram pass.
  std::vector<float> GetFramesPerSpeedBin() const;
  // The time at which the speed passed each speed bin (after the spectral pass has begun).
  std::vector<ZqTimestamp> GetSpeedBinTimes() const;

  // The time of the speed bin nearest to rpm (index rounded half away from zero). Throws
  // std::out_of_range when there is no such bin.
  ZqTimestamp GetTimeForRpm(float rpm) const;
  // Samples the order line frequency = k × speed out of the spectrogram at n points into the
  // order buffer, the order data (running mean over up to 10 points) and the order axis, then
  // emits the RPM-data signal with (this, true, second ? 2 : 1). Only while the processing step
  // is 1 or 2; otherwise nothing happens. Throws std::invalid_argument for k not above 0 or n
  // below 2 (there is no line to sample then).
  void extractOrderSpectrum(float k, int n, bool second);

  // View options: stored only while not running; they return whether they stored it.
  bool SetMaxCrossSection(bool on);
  bool SetLinearFrequencies(bool on);
  bool SetSwitchAxes(bool on);
  bool GetMaxCrossSection() const { return mMaxCrossSection.load(); }
  bool GetLinearFrequencies() const { return mLinearFrequencies.load(); }
  bool GetSwitchAxes() const { return mSwitchAxes.load(); }

  // Signals.
  ZqSignal<void(RpmProcessing*)>& GetSpectrogramRangeUpdateSignal() { return mSpectrogramRangeSignal; }
  ZqSignal<void(RpmProcessing*, bool, int)>& GetRpmDataUpdateSignal() { return mRpmDataSignal; }
  ZqSignal<void(RpmProcessing*)>& GetSpectrogramUpdateSignal() { return mSpectrogramSignal; }
  ZqSignal<void(float)>& GetProgressIndicatorUpdateSignal() { return mProgressSignal; }
  ZqSignal<void(int)>& GetCommandSignal() { return mCommandSignal; }
  ZqSignal<void(OrderAnalysisState)>& GetStateChangedSignal() { return mStateChangedSignal; }

  // The steps of the run; public for the views and the tests, called on the processing thread.
  void ChangeState(OrderAnalysisState state);
  void UpdateProgress(int phase, float fraction);
  void FindLimits();
  int InitDftLookupTable();
  void DestroyDftLookupTable();
  void init_spectrogram();
  void MapRpmIndices2();
  bool CalculateRpmSpectrogram();
  void CalculateRpmOnly(std::shared_ptr<StreamDataBlock> block);
  void detbftsreceiver2(const float* samples, long long count, ZqTimestamp blockTime);
  void Process();

  // Read-only views of the DFT table (F rows × N columns) and the beam samples, for checks.
  const ZqMatrix<std::complex<float>>& GetDftTable() const { return mDftTable; }
  const std::map<ZqTimestamp, float>& GetBeamSamples() const { return mBeamSamples; }

 private:
  void RunProcess();
  void ZeroSpectrogram();
  // Steps 15 to 18 of the run through the session's beams and an offline endpoint.
  bool RenderThroughSessionBeams(ZqTimestamp from, ZqTimestamp to, const BeamSampleFunction& deliver,
                                 ZqSignal<void()>& cancelSignal);
  bool CancelRequested() const { return mCancelRequested.load() || !mRunning.load(); }
  void LogNoNeighbour(ZqTimestamp time) const;

  ZqThread mThread;
  std::atomic<bool> mRunning{false};
  std::shared_ptr<StreamsSelection> mSensorSelection;
  std::shared_ptr<SeekableStreamGroupSource> mSource;
  const ZqTimestamp mRequestedStart;
  const ZqTimestamp mRequestedEnd;
  ZqTimestamp mCurrentStart;
  ZqTimestamp mLastSpeedTime;
  ZqTimestamp mCurrentEnd;
  std::shared_ptr<SensorDescription::SensorInstance> mSensor;
  std::string mArraySerial;
  std::shared_ptr<RpmAverager> mAverager;
  std::map<ZqTimestamp, float> mSpeedTable;
  std::map<ZqTimestamp, float> mBeamSamples;
  // The interval the beam samples were rendered for.
  ZqTimestamp mRenderedStart;
  ZqTimestamp mRenderedEnd;
  std::map<int, float> mOrderData;
  std::map<int, float> mOrderAxis;
  std::vector<ZqTimestamp> mSpeedBinTimes;

  ZqSignal<void(RpmProcessing*)> mSpectrogramRangeSignal;
  ZqSignal<void(RpmProcessing*, bool, int)> mRpmDataSignal;
  ZqSignal<void(RpmProcessing*)> mSpectrogramSignal;
  ZqSignal<void(float)> mProgressSignal;
  ZqSignal<void(int)> mCommandSignal;
  ZqSignal<void(OrderAnalysisState)> mStateChangedSignal;
  ZqSignal<void()> mCancelSignal;

  std::atomic<OrderAnalysisState> mState{NotStarted};
  std::atomic<OrderAnalysisState> mPreviousState{NotStarted};
  ZqMatrix<std::complex<float>> mDftTable;
  const int32_t mBlockLength;
  const int32_t mDftFrequencyCount;
  const float mFrameOverlap = 0.95f;
  std::atomic<double> mDftMin;
  std::atomic<double> mDftMax;
  double mSampleRate;
  std::atomic<float> mRpmMin{0.0f};
  std::atomic<float> mRpmMax{0.0f};
  std::atomic<float> mRpmLowerBound;
  std::atomic<float> mRpmUpperBound;
  std::atomic<float> mSpectrogramMin{0.0f};
  std::atomic<float> mSpectrogramMax{0.0f};
  const int32_t mSpeedBinCount;
  std::atomic<float> mSpeedStep{0.0f};
  std::atomic<ZqTimestamp> mValidStart;
  std::atomic<ZqTimestamp> mValidEnd;
  std::atomic<int32_t> mHighestOrder{0};
  std::vector<float> mSpectrogram;
  std::vector<float> mOrderBuffer;
  std::vector<float> mFramesPerSpeedBin;
  std::atomic<int32_t> mProcessingStep{-1};
  AudioEndpoint* mEndpoint;
  Session* mSession;
  std::mutex mSelectionMutex;
  std::atomic<bool> mLinearFrequencies{true};
  std::atomic<bool> mSwitchAxes{false};
  std::atomic<bool> mMaxCrossSection{false};
  bool mSpeedPassNeeded = true;
  bool mEndOfSensorDataSeen = false;
  std::atomic<bool> mCancelRequested{false};
  std::atomic<float> mSpectrogramRange;
  const int32_t mPhaseCount = 3;
  std::string mErrorDescription;

  BeamAudioRenderer mRenderer;
  // Guards the maps, the speed-bin times, the cells, the frame counts and the error description
  // between the processing thread and the getters.
  mutable std::mutex mDataMutex;
};

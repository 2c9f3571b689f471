#pragma once

#include <core/stream/flac/ZqFlacEncoderStream.h>

#include <memory>
#include <string>

// One libFLAC stream encoder. Set the format, initialise with a stream, submit samples, finish.
// All output goes to the stream, which the encoder keeps alive. Not thread-safe; the stream's
// callbacks run inside Initialize, Submit and FinishEncoding.
class ZqFlacEncoder {
 public:
  // libFLAC's stream encoder state.
  enum EncoderState : int {
    Ok = 0,
    Uninitialized = 1,
    OggError = 2,
    VerifyDecoderError = 3,
    VerifyMismatchInAudioData = 4,
    ClientError = 5,
    IoError = 6,
    FramingError = 7,
    MemoryAllocationError = 8,
  };

  // Throws std::bad_alloc when libFLAC cannot create its encoder.
  ZqFlacEncoder();
  virtual ~ZqFlacEncoder();
  ZqFlacEncoder(const ZqFlacEncoder&) = delete;
  ZqFlacEncoder& operator=(const ZqFlacEncoder&) = delete;

  // Not initialised, with the three values set.
  static std::shared_ptr<ZqFlacEncoder> Create(int channels, int sampleRateHz, int bitsPerSample);
  // As Create, then initialised with the stream; check the outcome with IsInitialized.
  static std::shared_ptr<ZqFlacEncoder> CreateAndInitialize(int channels, int sampleRateHz, int bitsPerSample,
                                                            std::shared_ptr<ZqFlacEncoderStream> stream);
  static std::shared_ptr<ZqFlacEncoder> CreateAndInitialize(int channels, int sampleRateHz, int bitsPerSample,
                                                            EncodeCompleteFnWrapper::Function function);

  // Effective only before initialisation; false when libFLAC refuses.
  bool SetChannels(int channels);
  bool SetSampleRate(int sampleRateHz);
  bool SetBitsPerSample(int bitsPerSample);
  bool SetCompressionLevel(int level);
  bool SetBlockSize(int samplesPerFrame);

  // Keeps the stream (replacing a previous one) and initialises; true when libFLAC accepts.
  bool Initialize(const std::shared_ptr<ZqFlacEncoderStream>& stream);
  bool IsInitialized() const;
  // Values outside libFLAC's known states come back as Uninitialized.
  EncoderState GetState() const;
  std::string GetStateString() const;

  int GetNumChannels() const;
  int GetSampleRate() const;
  int GetBitsPerSample() const;
  int GetBlockSize() const;

  // One array of `samples` 32-bit samples per channel. False when the encoder is not
  // initialised or fails (the state tells why).
  bool Submit(const int* const* channels, unsigned samples);
  // Writes the last, possibly short, frame and returns the encoder to Uninitialized.
  bool FinishEncoding();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

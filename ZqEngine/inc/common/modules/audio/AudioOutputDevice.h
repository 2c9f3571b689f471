#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One sound output device as the audio engine sees it. Its stream plays two channels of 32-bit
// float, not interleaved, at the device's own sample rate, and asks for one buffer of the
// accepted buffer size at a time on the device's I/O thread.
//
// Threads: the engine's work queue calls everything but the render function, one call at a
// time; the render function runs on the device's I/O thread between Start and Stop.
class AudioOutputDevice {
 public:
  // Fills `channels` buffers of `frames` samples each; returns 0, or another status when the
  // frame count is not the one the stream was opened with (the buffers are then left as they
  // are).
  using RenderFunction = std::function<int32_t(uint32_t frames, float* const* buffers, uint32_t channels)>;

  virtual ~AudioOutputDevice() = default;

  virtual std::string GetName() const = 0;
  // The device's output channels. Throws std::runtime_error when they cannot be read.
  virtual int32_t GetChannelCount() const = 0;
  // The device's own sample rate in hertz; 0 when it cannot be read.
  virtual double GetSampleRate() const = 0;
  // Asks for buffers of `frames` frames and returns the size the device accepted.
  virtual int32_t SetBufferSize(int32_t frames) = 0;
  // Opens the stream (two channels at GetSampleRate(), buffers of the accepted size) and starts
  // calling `render`. `stoppedByItself` is called, on a thread of the device, when the stream
  // ends without Stop (the device went away or failed). Throws std::runtime_error with the
  // device's reason when the stream cannot be opened or started.
  virtual void Start(RenderFunction render, std::function<void()> stoppedByItself) = 0;
  // Stops and closes the stream; `render` is not called any more once this returns. Nothing
  // when the stream does not run. Throws std::runtime_error when the device reports a failure
  // (the stream is closed all the same).
  virtual void Stop() = 0;
};

// The devices of the platform's sound system.
class AudioOutputSystem {
 public:
  virtual ~AudioOutputSystem() = default;
  // The devices with at least one output channel, in the system's order. Throws
  // std::runtime_error when the list cannot be read.
  virtual std::vector<std::shared_ptr<AudioOutputDevice>> ListAvailableOutputs() = 0;
  // The system's default output device. Throws std::runtime_error when there is none.
  virtual std::shared_ptr<AudioOutputDevice> GetDefaultOutputDevice() = 0;

  // The system that ZQ_AUDIO_OUTPUT asks for: "null" gives the null output, "null:<file>.wav"
  // the null output keeping what it plays in that WAV file; otherwise the sound devices of
  // ALSA through PortAudio, or the null output when PortAudio cannot start (logged).
  static std::unique_ptr<AudioOutputSystem> FromEnvironment();
};

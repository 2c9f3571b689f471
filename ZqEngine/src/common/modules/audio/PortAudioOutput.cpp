/*
 * Plays audio through PortAudio on ALSA. The system object starts the library and hands out
 * devices, which copy what they need from PortAudio's device table and open a stream in Start.
 * From then on PortAudio's own thread pulls sound through Callback, which passes its buffers to
 * the render function given to Start, until Stop closes the stream. Finished tells a stream that
 * ended unasked from one that Stop ended, by means of the shared flag mStopping.
 */
#include "PortAudioOutput.h"

#include <zqf/log/ZqLog.h>

#include <alsa/error.h>
#include <portaudio.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// ALSA prints every complaint of its probing (no card, unknown PCM) to standard error, dozens on
// a machine without sound; they are dropped. What fails for the engine, PortAudio reports.
void AlsaErrorDropped(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
                      const char* /*format*/, ...) {}

std::runtime_error PortAudioError(const std::string& what, PaError error) {
  return std::runtime_error("PortAudio: " + what + ": " + Pa_GetErrorText(error));
}

class PortAudioOutputDevice : public AudioOutputDevice {
 public:
  explicit PortAudioOutputDevice(PaDeviceIndex index) : mIndex(index) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr) {
      throw std::runtime_error("PortAudio: unknown audio device " + std::to_string(index));
    }
    mName = info->name ? info->name : "";
    mChannels = info->maxOutputChannels;
    mSampleRateHz = info->defaultSampleRate;
    mLatencySeconds = info->defaultLowOutputLatency;
  }
  // Stop can throw, and an exception leaving a destructor would end the process, so it is logged
  // here.
  ~PortAudioOutputDevice() override {
    try {
      Stop();
    } catch (const std::exception& error) {
      ZqPrintError("%s", error.what());
    }
  }

  std::string GetName() const override { return mName; }
  int32_t GetChannelCount() const override { return mChannels; }
  double GetSampleRate() const override { return mSampleRateHz > 0.0 ? mSampleRateHz : 0.0; }
  // PortAudio hands the callback buffers of exactly the size the stream was opened with.
  int32_t SetBufferSize(int32_t frames) override {
    mFrames = frames;
    return mFrames;
  }

  // Does nothing while a stream is held. A stream that ended by itself is still held, so Stop has
  // to come before the next Start.
  void Start(RenderFunction render, std::function<void()> stoppedByItself) override {
    if (mStream != nullptr) {
      return;
    }
    // The functions and the flag are set before the stream exists, since the callbacks may run on
    // another thread as soon as Pa_StartStream is called.
    mRender = std::move(render);
    mStoppedByItself = std::move(stoppedByItself);
    mStopping = false;
    PaStreamParameters output{};
    output.device = mIndex;
    output.channelCount = 2;
    output.sampleFormat = paFloat32 | paNonInterleaved;
    output.suggestedLatency = mLatencySeconds;
    PaStream* stream = nullptr;
    PaError error = Pa_OpenStream(&stream, nullptr, &output, mSampleRateHz, static_cast<unsigned long>(mFrames),
                                  paNoFlag, &PortAudioOutputDevice::Callback, this);
    if (error != paNoError) {
      throw PortAudioError("cannot open a stream on " + mName, error);
    }
    // PortAudio accepts this callback only while the stream is not running, hence before
    // Pa_StartStream.
    Pa_SetStreamFinishedCallback(stream, &PortAudioOutputDevice::Finished);
    error = Pa_StartStream(stream);
    if (error != paNoError) {
      Pa_CloseStream(stream);
      throw PortAudioError("cannot start the stream on " + mName, error);
    }
    // Stored last, so a failed start leaves the device stopped and Start can be tried again.
    mStream = stream;
  }

  void Stop() override {
    if (mStream == nullptr) {
      return;
    }
    // Has to precede Pa_StopStream, which triggers Finished: otherwise a wanted stop would be
    // reported as the stream ending by itself.
    mStopping = true;
    PaStream* stream = mStream;
    mStream = nullptr;
    const PaError stopped = Pa_StopStream(stream);
    // Closed even when stopping failed, so the stream is not leaked; the errors are looked at
    // afterwards and the stop error wins.
    const PaError closed = Pa_CloseStream(stream);
    if (stopped != paNoError) {
      throw PortAudioError("cannot stop the stream on " + mName, stopped);
    }
    if (closed != paNoError) {
      throw PortAudioError("cannot close the stream on " + mName, closed);
    }
  }

 private:
  static int Callback(const void* /*input*/, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags /*flags*/, void* context) {
    auto* device = static_cast<PortAudioOutputDevice*>(context);
    // Non-interleaved: one buffer per channel.
    float* const* buffers = static_cast<float* const*>(output);
    device->mRender(static_cast<uint32_t>(frames), buffers, 2);
    return paContinue;
  }

  static void Finished(void* context) {
    auto* device = static_cast<PortAudioOutputDevice*>(context);
    if (!device->mStopping && device->mStoppedByItself) {
      device->mStoppedByItself();
    }
  }

  const PaDeviceIndex mIndex;
  std::string mName;
  int32_t mChannels = 0;
  double mSampleRateHz = 0.0;
  double mLatencySeconds = 0.0;
  // Frames per buffer unless SetBufferSize changes it before Start: 512 frames at 48000 Hz last
  // about 10.7 ms.
  int32_t mFrames = 512;
  PaStream* mStream = nullptr;
  RenderFunction mRender;
  std::function<void()> mStoppedByItself;
  std::atomic<bool> mStopping{false};
};

}  // namespace

PortAudioOutputSystem::PortAudioOutputSystem() {
  // Installed before Pa_Initialize, because that call does the probing.
  snd_lib_error_set_handler(&AlsaErrorDropped);
  const PaError error = Pa_Initialize();
  if (error != paNoError) {
    throw PortAudioError("cannot initialise", error);
  }
}

PortAudioOutputSystem::~PortAudioOutputSystem() { Pa_Terminate(); }

std::vector<std::shared_ptr<AudioOutputDevice>> PortAudioOutputSystem::ListAvailableOutputs() {
  const PaDeviceIndex count = Pa_GetDeviceCount();
  if (count < 0) {
    throw PortAudioError("cannot list the audio devices", count);
  }
  std::vector<std::shared_ptr<AudioOutputDevice>> devices;
  for (PaDeviceIndex index = 0; index < count; ++index) {
    // Caught per index, so one unreadable device does not hide the others. Devices without output
    // channels, such as microphones, are left out.
    try {
      auto device = std::make_shared<PortAudioOutputDevice>(index);
      if (device->GetChannelCount() > 0) {
        devices.push_back(std::move(device));
      }
    } catch (const std::exception& error) {
      ZqPrintWarning("Ignoring output device because of unknown error: %s", error.what());
    }
  }
  return devices;
}

std::shared_ptr<AudioOutputDevice> PortAudioOutputSystem::GetDefaultOutputDevice() {
  const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
  if (index == paNoDevice) {
    throw std::runtime_error("PortAudioOutputSystem::GetDefaultOutputDevice() PortAudio has no default output device");
  }
  return std::make_shared<PortAudioOutputDevice>(index);
}

#include <modules/audio/AudioEngine.h>

AudioEngine::AudioEngine(bool mono) : TerminatingNode(kNodeName, {}, GetSinkVector(mono)) {}

AudioEngine::~AudioEngine() = default;

std::vector<std::pair<std::string, bool>> AudioEngine::GetSinkVector(bool mono) {
  if (mono) {
    return {{kMonoSink, false}};
  }
  return {{kLeftSink, false}, {kRightSink, false}};
}

void AudioEngine::OnModuleInstall(ZqEngine& engine) { mEngine = &engine; }

void AudioEngine::OnModuleRemove() {
  Stop();
  mEngine = nullptr;
}

std::string AudioEngine::GetModuleId() { return kModuleId; }

std::string AudioEngine::GetModuleName() { return "Audio parameters"; }

std::list<std::string> AudioEngine::GetModuleRoles() { return {kAudioEndpointRoleId}; }

std::string AudioEngine::GetDeviceName() const {
  std::lock_guard<std::mutex> lock(mDeviceNameMutex);
  return mDeviceName;
}

void AudioEngine::SetDeviceName(std::string name) {
  std::lock_guard<std::mutex> lock(mDeviceNameMutex);
  mDeviceName = std::move(name);
}

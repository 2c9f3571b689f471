#include <modules/audio/AudioEngine.h>

AudioEngine::AudioEngine(double sampleRateHz)
    : AudioEndpoint(sampleRateHz), TerminatingNode("AudioEngine", {}, {{"left", false}, {"right", false}}) {}

std::string AudioEngine::GetModuleId() { return kModuleId; }

std::string AudioEngine::GetModuleName() { return "Audio engine"; }

std::list<std::string> AudioEngine::GetModuleRoles() { return {kAudioEndpointRoleId}; }

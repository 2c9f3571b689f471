#include <modules/audio/AudioEngine.h>

std::string AudioEngine::GetModuleId() { return kModuleId; }

std::string AudioEngine::GetModuleName() { return "Audio engine"; }

std::list<std::string> AudioEngine::GetModuleRoles() { return {kAudioEndpointRoleId}; }

#include <modules/audio/AudioEngine.h>

std::string AudioEngine::GetModuleId() { return "com.brellix.AudioEngine"; }

std::string AudioEngine::GetModuleName() { return "Audio engine"; }

std::list<std::string> AudioEngine::GetModuleRoles() { return {"com.brellix.app.AudioEndpoint"}; }

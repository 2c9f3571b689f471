/*
 * Finds the engine's module in the audio endpoint role; a null engine or a module of another type
 * gives null.
 */
#include <modules/arrayconnection/AudioEndpointModule.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ZqEngine.h>
#include <modules/audio/AudioEngine.h>

AudioEndpoint* GetAudioEndpointModule(ZqEngine* engine) {
  if (engine == nullptr) {
    return nullptr;
  }
  return dynamic_cast<AudioEndpoint*>(engine->GetModuleFillingRole(AudioEngine::kAudioEndpointRoleId));
}

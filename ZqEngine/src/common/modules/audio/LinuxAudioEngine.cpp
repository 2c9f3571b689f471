#include <modules/audio/LinuxAudioEngine.h>

void LinuxAudioEngine::OnModuleInstall(ZqEngine& /*engine*/) {}

void LinuxAudioEngine::OnModuleRemove() {}

/*
 * Chooses the output system from the ZQ_AUDIO_OUTPUT environment variable: the null output, the
 * null output with a WAV file, or the sound devices.
 */
#include <modules/audio/AudioOutputDevice.h>
#include <modules/audio/NullAudioOutput.h>

#include "PortAudioOutput.h"

#include <zqf/log/ZqLog.h>

#include <cstdlib>
#include <exception>
#include <string>

std::unique_ptr<AudioOutputSystem> AudioOutputSystem::FromEnvironment() {
  const char* value = std::getenv("ZQ_AUDIO_OUTPUT");
  const std::string choice = value ? value : "";
  if (choice == "null") {
    ZqPrintMessage("Audio output: the null output (ZQ_AUDIO_OUTPUT=null)");
    return std::make_unique<NullAudioOutputSystem>();
  }
  // "null:/tmp/a.wav" yields the file /tmp/a.wav. A bare "null:" has no file name and goes on to
  // the warning below.
  if (choice.rfind("null:", 0) == 0 && choice.size() > 5) {
    const std::string file = choice.substr(5);
    ZqPrintMessage("Audio output: the null output, writing what it plays to %s", file.c_str());
    return std::make_unique<NullAudioOutputSystem>(file);
  }
  // Unset and empty mean the same and select the sound devices without a warning.
  if (!choice.empty()) {
    ZqPrintWarning(
        "Audio output: ZQ_AUDIO_OUTPUT=%s is neither \"null\" nor \"null:<file>.wav\"; using the sound devices",
        choice.c_str());
  }
  try {
    return std::make_unique<PortAudioOutputSystem>();
  } catch (const std::exception& error) {
    ZqPrintWarning("Audio output: no sound devices (%s); using the null output", error.what());
    return std::make_unique<NullAudioOutputSystem>();
  }
}

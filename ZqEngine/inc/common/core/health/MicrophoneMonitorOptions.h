#pragma once

#include <cstdint>
#include <string>

// How many quality-assurance instances a microphone monitor runs: one (Simple) or two
// (Complex). A monitor treats every value other than Simple as Complex.
enum class MicrophoneMonitorComplexity : int32_t {
  Simple = 0,
  Complex = 1,
};

// The options a microphone monitor is created with; passed by value.
struct MicrophoneMonitorOptions {
  // 1: the monitor analyses on the thread that delivers the blocks; any other value (0 in
  // practice): on worker threads of its own.
  int32_t bufferReadyContext = 0;
  MicrophoneMonitorComplexity complexity = MicrophoneMonitorComplexity::Simple;
};

// Complex when the platform supports the capability MicrophoneMonitorComplexity (the desktop
// platform does), Simple otherwise. Owners use it when no complexity is prescribed.
MicrophoneMonitorComplexity DefaultMicMonitorComplexityForPlatform();

// Where a monitor stands.
enum class MicrophoneMonitorStage : int32_t {
  FullQa = 0,          // "FULL QA": moved on to MONITOR by the next result
  Monitor = 1,         // "MONITOR": a result was processed since the last activation
  Disabled = 2,        // "DISABLED": switched off while a configuration was known
  AwaitingResult = 3,  // "AWAITING RESULT": initial, and after switching on again
};

// Throws std::runtime_error "std::string GetMicrophoneMonitorStageString(MicrophoneMonitorStage):
// Unknown enum value." for any other value.
std::string GetMicrophoneMonitorStageString(MicrophoneMonitorStage stage);
// Exactly the four texts; throws std::runtime_error "MicrophoneMonitorStage
// GetMicrophoneMonitorStageFromString(std::string): Unknown microphone monitor stage type (<text>)"
// otherwise.
MicrophoneMonitorStage GetMicrophoneMonitorStageFromString(std::string text);

#pragma once

#include <cstdint>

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
  // Blocks taken in before the statistics count as stable (about 4 s of a 48 kHz array).
  uint64_t stableBlockCount = 200;
};

// Complex when the platform supports the capability MicrophoneMonitorComplexity (the desktop
// platform does), Simple otherwise. Owners use it when no complexity is prescribed.
MicrophoneMonitorComplexity DefaultMicMonitorComplexityForPlatform();

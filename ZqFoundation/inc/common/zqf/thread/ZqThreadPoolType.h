#pragma once

// Selects one of the two process-wide pools.
enum class ZqThreadPoolType : int {
  Internal = 0,    // "Internal": device loops, queues, timers, network handlers
  Processing = 1,  // "Processing": real-time priority, audio and beamforming work
};

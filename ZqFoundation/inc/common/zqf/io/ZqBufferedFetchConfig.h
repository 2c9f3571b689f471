#pragma once

#include <cstdint>

// How a ZqBufferedFetchInputStream divides and keeps its resource.
struct ZqBufferedFetchConfig {
  // Bytes per chunk; 0 or less fetches the whole resource as one chunk.
  int64_t chunkSize = 5242880;
  // Chunks kept in memory; at least 1.
  int64_t cacheSize = 50;
};

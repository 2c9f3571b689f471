#pragma once

#include <cstdint>

// The event code that travels with a block into its decoders; blocks never interpret it.
struct StreamEvent {
  enum Code : int32_t {
    PlaybackStarted = 0,  // first block after playback started
    Continuing = 1,       // every further block of a continuing stream; every live block
    PlaybackStopped = 2,  // block delivered after playback stopped
    Jumped = 3,           // first block after a jump or a rewind
    SelectionFirst = 4,   // first block of a selection being processed
    SelectionLast = 5,    // last block of a selection being processed
  };

  int32_t code = Continuing;

  bool operator==(const StreamEvent&) const = default;
};

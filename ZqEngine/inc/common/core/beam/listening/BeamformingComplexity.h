#pragma once

#include <cstdint>

// How much work a beam's beamformers may spend per block; set when a beam is set up and handed
// to every super-beamformer it creates.
enum class BeamformingComplexity : int32_t { Full = 0, Reduced = 1 };

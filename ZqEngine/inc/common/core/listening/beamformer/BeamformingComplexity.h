#pragma once

#include <cstdint>

// How much work the listening path may spend: Full selects the FIR antialiasing filter of a
// beamformer and lets a single-array source use "high-quality-audio"; Reduced uses IIR sections
// and "simple-live-audio".
enum class BeamformingComplexity : int32_t { Full = 0, Reduced = 1 };

// Full on a platform with full beamforming (capability 4), else Reduced.
BeamformingComplexity DefaultBeamformingComplexityForPlatform();

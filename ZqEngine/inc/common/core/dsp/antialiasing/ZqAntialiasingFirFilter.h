#pragma once

#include <zqf/math/linear/ZqVector.h>

#include <cstddef>

namespace ZqDsp {

// The taps of an FIR low-pass behind an upsampler by `factor` (2, 4, 6 or 8), read from the
// protected resource "filters/antialiasing/<name>.json" of the platform's array-processing
// folder ("halfNyquist", "quaterNyquist", "sixthNyquist", "eighthNyquist"): the "Coefficients"
// list of that JSON document, each number as a float. Throws std::runtime_error "...
// Unsupported upsampling factor <factor>. Supported values are 2, 4, 6, and 8." for any
// other factor and std::out_of_range when the resource is not listed; errors of reading,
// deciphering and parsing the file pass through.
ZqVector<float> GenerateAntialiasingFirFilter(size_t factor);

}  // namespace ZqDsp

#pragma once

#include <utility>
#include <vector>

// Level conversions and band weights of the spectral code.
namespace ZqDsp {

// value in decibels: 10 log10 (power) or 20 log10 (amplitude) of max(value, 1.1754944e-38), so
// 0 gives about -379.3 or -758.6 dB. Throws std::runtime_error "float ZqDsp::db(float, bool):
// negative value" for a negative or not-a-number value.
float db(float value, bool power);

// The band-importance weights of the articulation index over 19 one-third-octave bands: the band
// centres in hertz (160 to 10000) and their weights, which add up to 1.
std::pair<std::vector<double>, std::vector<float>> GetAiFrequencyWeights();

}  // namespace ZqDsp

/*
 * Builds each signal as a plain vector of float samples, computed from the arguments alone, so
 * repeated calls give the same data. The builders share no state, and their results can be added
 * or joined to make further cases.
 */
#pragma once

// Test signals at 44100 Hz: a speech-like sound (a harmonic tone in the voice band whose level
// swings four times a second like syllables), noises and silence.

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

constexpr double kTestRateHz = 44100.0;

inline std::vector<float> SpeechLike(double seconds, double level = 0.3) {
  std::vector<float> samples(static_cast<size_t>(seconds * kTestRateHz));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kTestRateHz;
    double tone = 0.0;
    for (int k = 1; k <= 20; ++k) {
      // Harmonics of 150 Hz up to 3000 Hz, the k-th at 1/k of the amplitude; the added phase k
      // keeps their peaks from lining up.
      tone += std::sin(2.0 * std::numbers::pi * 150.0 * k * t + k) / k;
    }
    // Runs from 0 at t = 0 to 1 at t = 0.125 s and back to 0 at 0.25 s, so the sound starts from
    // silence.
    const double syllables = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * 4.0 * t));
    samples[i] = static_cast<float>(level * syllables * tone / 2.0);
  }
  return samples;
}

inline std::vector<float> WhiteNoise(double seconds, double level = 0.1, unsigned seed = 7) {
  // The fixed default seed makes runs repeatable; level is the standard deviation, so single
  // samples can go beyond it.
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, level);
  std::vector<float> samples(static_cast<size_t>(seconds * kTestRateHz));
  for (float& sample : samples) {
    sample = static_cast<float>(normal(random));
  }
  return samples;
}

inline std::vector<float> Hum(double seconds, double level = 0.3) {
  std::vector<float> samples(static_cast<size_t>(seconds * kTestRateHz));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<float>(level * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(i) / kTestRateHz));
  }
  return samples;
}

inline std::vector<float> Silence(double seconds) {
  return std::vector<float>(static_cast<size_t>(seconds * kTestRateHz), 0.0f);
}

inline std::vector<float> Concatenated(std::vector<float> first, const std::vector<float>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

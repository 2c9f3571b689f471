#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

// The process-wide FFTW plans of the real transforms, one per length and direction, made on first
// use under one lock (FFTW's planner is not thread-safe) and kept for the life of the process.
// The plans are made on arrays from fftwf_malloc and run with the new-array execute functions,
// which are thread-safe: arrays handed to them must be out of place and aligned as
// FftwIsAligned says.
namespace ZqFftw {

// Flags of every measured plan (the benchmark plans with the same ones).
inline constexpr unsigned kPlanFlags = FFTW_MEASURE;
// Flags of the estimated plans, which take a measured plan from the wisdom when it has one.
inline constexpr unsigned kEstimatedPlanFlags = FFTW_ESTIMATE;

// Real to complex, n real values to n/2 + 1 complex ones; estimated plans and measured ones are
// kept apart. Throws std::runtime_error when FFTW cannot plan the length.
fftwf_plan GetForwardPlan(int n, bool estimated = false);
// Complex to real, n/2 + 1 complex values to n real ones; destroys its input.
fftwf_plan GetInversePlan(int n, bool estimated = false);
// Reads FFTW's wisdom from the file and writes the process's wisdom back into it, now and after
// every new plan.
void KeepWisdomIn(const std::filesystem::path& file);

// Whether an array starting at p may be handed to the plans.
inline bool IsAligned(const void* p) { return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0; }

struct Free {
  void operator()(void* p) const { fftwf_free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], Free>;

// count zeroed values of a trivial T on FFTW's alignment. Throws std::bad_alloc when memory runs out.
template <typename T>
Buffer<T> AllocateBuffer(size_t count) {
  void* p = fftwf_malloc(sizeof(T) * (count == 0 ? 1 : count));
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  std::memset(p, 0, sizeof(T) * count);
  return Buffer<T>(static_cast<T*>(p));
}

}  // namespace ZqFftw

#include "FftwPlans.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace ZqFftw {
namespace {

enum class Direction { Forward, Inverse };

std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Plans are never destroyed: transforms of any thread, static ones included, may hold them until
// the process ends, so the table is never destroyed either.
fftwf_plan GetPlan(Direction direction, int n) {
  static auto& plans = *new std::map<std::pair<Direction, int>, fftwf_plan>();
  std::lock_guard<std::mutex> lock(PlannerMutex());
  const auto key = std::make_pair(direction, n);
  if (const auto found = plans.find(key); found != plans.end()) {
    return found->second;
  }
  // Planning with FFTW_MEASURE overwrites the arrays, so it gets arrays of its own.
  Buffer<float> real = AllocateBuffer<float>(static_cast<size_t>(n));
  Buffer<fftwf_complex> complex = AllocateBuffer<fftwf_complex>(static_cast<size_t>(n) / 2 + 1);
  const fftwf_plan plan = direction == Direction::Forward
                              ? fftwf_plan_dft_r2c_1d(n, real.get(), complex.get(), kPlanFlags)
                              : fftwf_plan_dft_c2r_1d(n, complex.get(), real.get(), kPlanFlags);
  if (plan == nullptr) {
    throw std::runtime_error("FFTW could not plan a real transform of length " + std::to_string(n));
  }
  plans.emplace(key, plan);
  return plan;
}

}  // namespace

fftwf_plan GetForwardPlan(int n) { return GetPlan(Direction::Forward, n); }

fftwf_plan GetInversePlan(int n) { return GetPlan(Direction::Inverse, n); }

}  // namespace ZqFftw

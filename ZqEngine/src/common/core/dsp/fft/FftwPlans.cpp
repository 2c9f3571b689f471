#include "FftwPlans.h"

#include <zqf/log/ZqLog.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace ZqFftw {
namespace {

enum class Direction { Forward, Inverse };

std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// The file the planner's wisdom is kept in; set under the planner's lock.
std::optional<std::filesystem::path>& WisdomFile() {
  static auto& file = *new std::optional<std::filesystem::path>();
  return file;
}

// Planner's lock held: the wisdom into a ".new-<process id>" file renamed over the kept one, so
// that programs sharing the file never write into one another's.
void WriteWisdom() {
  const std::optional<std::filesystem::path>& file = WisdomFile();
  if (!file) return;
  std::filesystem::path next = *file;
  next += ".new-" + std::to_string(::getpid());
  std::error_code error;
  // FFTW's own file functions open their files without O_CLOEXEC.
  std::FILE* out = std::fopen(next.c_str(), "we");
  if (out != nullptr) fftwf_export_wisdom_to_file(out);
  const bool written = out != nullptr && std::ferror(out) == 0;
  const bool closed = out != nullptr && std::fclose(out) == 0;
  if (!written || !closed) {
    std::filesystem::remove(next, error);
    return;
  }
  std::filesystem::rename(next, *file, error);
  if (error) {
    std::filesystem::remove(next, error);
  }
}

// Plans are never destroyed: transforms of any thread, static ones included, may hold them until
// the process ends, so the table is never destroyed either.
fftwf_plan GetPlan(Direction direction, int n, bool estimated) {
  static auto& plans = *new std::map<std::tuple<Direction, int, bool>, fftwf_plan>();
  std::lock_guard<std::mutex> lock(PlannerMutex());
  const auto key = std::make_tuple(direction, n, estimated);
  if (const auto found = plans.find(key); found != plans.end()) {
    return found->second;
  }
  // Planning with FFTW_MEASURE overwrites the arrays, so it gets arrays of its own.
  Buffer<float> real = AllocateBuffer<float>(static_cast<size_t>(n));
  Buffer<fftwf_complex> complex = AllocateBuffer<fftwf_complex>(static_cast<size_t>(n) / 2 + 1);
  const unsigned flags = estimated ? kEstimatedPlanFlags : kPlanFlags;
  const fftwf_plan plan = direction == Direction::Forward ? fftwf_plan_dft_r2c_1d(n, real.get(), complex.get(), flags)
                                                          : fftwf_plan_dft_c2r_1d(n, complex.get(), real.get(), flags);
  if (plan == nullptr) {
    throw std::runtime_error("FFTW could not plan a real transform of length " + std::to_string(n));
  }
  plans.emplace(key, plan);
  // An estimated plan teaches the wisdom nothing worth keeping.
  if (!estimated) WriteWisdom();
  return plan;
}

}  // namespace

void KeepWisdomIn(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(PlannerMutex());
  if (file.empty()) {
    WisdomFile().reset();
    return;
  }
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    std::FILE* in = std::fopen(file.c_str(), "re");
    const bool imported = in != nullptr && fftwf_import_wisdom_from_file(in) != 0;
    if (in != nullptr) std::fclose(in);
    if (!imported) ZqPrintWarning("FFT plans: %s holds no plans FFTW reads; it is written anew", file.c_str());
  }
  WisdomFile() = file;
  WriteWisdom();
}

fftwf_plan GetForwardPlan(int n, bool estimated) { return GetPlan(Direction::Forward, n, estimated); }

fftwf_plan GetInversePlan(int n, bool estimated) { return GetPlan(Direction::Inverse, n, estimated); }

}  // namespace ZqFftw

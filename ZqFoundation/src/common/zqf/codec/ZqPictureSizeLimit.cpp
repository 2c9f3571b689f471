/*
 * Holds one process-wide pixel limit in an atomic, which Check compares a picture's sides against
 * and Scoped replaces for its own lifetime.
 */
#include <zqf/codec/ZqPictureSizeLimit.h>
#include <zqf/error/ZqException.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace {

std::atomic<uint64_t> gMaxPixels{ZqPictureSizeLimit::kDefaultMaxPixels};

}  // namespace

uint64_t ZqPictureSizeLimit::MaxPixels() { return gMaxPixels.load(std::memory_order_relaxed); }

void ZqPictureSizeLimit::SetMaxPixels(uint64_t maxPixels) {
  if (maxPixels == 0) {
    throw std::invalid_argument("ZqPictureSizeLimit: the pixel limit must be at least 1");
  }
  gMaxPixels.store(maxPixels, std::memory_order_relaxed);
}

// With a limit of 100 and a width of 30, 100 / 30 gives 3, so a height of 3 passes and 4 is
// refused. A zero width passes, which also keeps the division defined.
void ZqPictureSizeLimit::Check(const char* decoder, uint64_t width, uint64_t height) {
  const uint64_t limit = MaxPixels();
  // Division, not multiplication: two 32-bit sides multiply within 64 bits, but callers may
  // pass wider values.
  if (width != 0 && height > limit / width) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(decoder) + ": a picture of " + std::to_string(width) +
                                                     " x " + std::to_string(height) + " pixels exceeds the limit of " +
                                                     std::to_string(limit) + " pixels");
  }
}

ZqPictureSizeLimit::Scoped::Scoped(uint64_t maxPixels) : mPrevious(MaxPixels()) { SetMaxPixels(maxPixels); }

// Nested scopes must end in reverse order, or an outer value is lost.
ZqPictureSizeLimit::Scoped::~Scoped() { gMaxPixels.store(mPrevious, std::memory_order_relaxed); }

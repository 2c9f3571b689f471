#pragma once

#include <chrono>

// Bounds on speed (a frame rate, an answer within a time) in a build whose code runs slower than
// the product's: under the thread sanitizer every memory access of our code is checked, which
// makes the programs under test several times slower while the uninstrumented libraries (Mesa,
// Qt) keep their pace. A speed bound is scaled by kZqSpeedSlowdown (1 in a normal build, where it
// holds as written); a bound on what the program does is never scaled.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kZqSpeedSlowdown = 3;
#else
inline constexpr int kZqSpeedSlowdown = 1;
#endif

// Whether the programs under test keep real time beside the other tests, so that a simulated
// live source sends its data in time to be heard. Under the thread sanitizer they need not: what
// is heard live is then checked only where the data came in time.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kZqKeepsRealTime = false;
#else
inline constexpr bool kZqKeepsRealTime = true;
#endif

// A time limit the program must keep, as this build can keep it.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> ZqSpeedBound(std::chrono::duration<Rep, Period> limit) {
  return limit * kZqSpeedSlowdown;
}

// A rate or a count in a time (frames drawn, answers) the program must reach at least, as this
// build can.
constexpr double ZqRateBound(double lowest) { return lowest / kZqSpeedSlowdown; }

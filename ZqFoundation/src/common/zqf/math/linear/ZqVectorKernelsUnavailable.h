#pragma once

// What the kernel classes without working code on this system report when applied anyway.

#include <complex>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

// Scale-and-add members.
constexpr const char kScaleAndAddUnavailable[] =
    " implementation not available. You have to call functorObj->Available() before you can safely use "
    "functorObj with Apply.";
// Transposition and row-sum members.
constexpr const char kPlatformUnavailable[] = " implementation not available on this platform.";

// The text of the element type's own signature among the four given.
template <typename T>
constexpr const char* ForElement(const char* forFloat, const char* forDouble, const char* forComplexFloat,
                                 const char* forComplexDouble) {
  if constexpr (std::is_same_v<T, float>) {
    return forFloat;
  } else if constexpr (std::is_same_v<T, double>) {
    return forDouble;
  } else if constexpr (std::is_same_v<T, std::complex<float>>) {
    return forComplexFloat;
  } else {
    return forComplexDouble;
  }
}

[[noreturn]] inline void ThrowUnavailable(const char* signature, const char* sentence) {
  throw std::runtime_error(std::string(signature) + sentence);
}

// A scale-and-add block of the kernel's own size, element by element through its Operation.
template <typename Kernel, typename T>
void EachInTurn(const Kernel& kernel, T* y, const T* x, const T& a, int increment) {
  for (int k = 0; k < Kernel::BlockSize(); ++k) {
    kernel.Operation(y + k, x + static_cast<long>(k) * increment, a);
  }
}

}  // namespace

#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>

// A frequency in hertz.
template <typename FPT>
using FrequencyType = FPT;

// A closed band of frequencies in hertz, start then end. Compiled for float and double.
template <typename FPT>
class FrequencyRange {
  static_assert(std::is_same_v<FPT, float> || std::is_same_v<FPT, double>);

 public:
  // Throws std::invalid_argument "FrequencyRange<T>::FrequencyRange(...) [FPT = T]: end < start."
  // when end lies below start.
  FrequencyRange(const FrequencyType<FPT> start, const FrequencyType<FPT> end) : mStart(start), mEnd(end) {
    if (end < start) {
      throw std::invalid_argument(ConstructorSignature() + ": end < start.");
    }
  }

  FrequencyType<FPT> GetStart() const { return mStart; }
  FrequencyType<FPT> GetEnd() const { return mEnd; }

  bool operator==(const FrequencyRange& other) const = default;

 private:
  // The constructor's signature as the error text names it, the same with every compiler.
  static std::string ConstructorSignature() {
    const std::string type = std::is_same_v<FPT, double> ? "double" : "float";
    return "FrequencyRange<" + type +
           ">::FrequencyRange(const FrequencyType<FPT>, const FrequencyType<FPT>) [FPT = " + type + "]";
  }

  FrequencyType<FPT> mStart;
  FrequencyType<FPT> mEnd;
};

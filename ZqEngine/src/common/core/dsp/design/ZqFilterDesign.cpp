/*
 * Supplies filter coefficients, either computed from a specification or taken from fixed tables.
 * FIR filters are differences of ideal low-pass responses, optionally windowed, with cutoffs given
 * as fractions of half the sample rate. Butterworth sections are computed from frequencies in
 * hertz, while the DC-stop and antialiasing IIR filters are constants. Recursive filters are
 * scaled so that the leading feedback coefficient is 1. The functions keep no state and can be
 * called in any order.
 */
#include <core/dsp/design/ZqFilterDesign.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

namespace ZqDsp {

namespace {

constexpr const char* kFirSignature =
    "ZqVector<float> ZqDsp::GenerateFirFilter(int, ZqDsp::FilterType, std::vector<float>, "
    "FirFilterGeneratorParameters)";
constexpr const char* kIirSignature =
    "std::array<std::pair<ZqVector<float>, ZqVector<float>>, 5> ZqDsp::GenerateAntialiasingIirFilter(size_t)";

std::string UnsupportedFactor(const char* signature, size_t factor) {
  return std::string(signature) + ": Unsupported upsampling factor " + std::to_string(factor) +
         ". Supported values are 2, 4, 6, and 8.";
}

// sin(x) / x, with its Taylor form near 0 where the quotient loses precision in floats.
float Sinc(float x) {
  // At this bound the first dropped term, x^4 / 120, is about 1.2e-7, the size of float rounding
  // near 1. The branch also covers x = 0, where the quotient would be 0 / 0.
  if (std::fabs(x) < 0.061318489909172054) {
    return 1.0f - x * x / 6.0f;
  }
  return std::sin(x) / x;
}

using Section = std::pair<ZqVector<float>, ZqVector<float>>;

// In each table row the first triple is the numerator and the second the denominator, which starts
// with 1.
IirSections Sections(const float (&table)[5][2][3]) {
  IirSections sections;
  for (size_t s = 0; s < 5; ++s) {
    // The last section is first order, so its padding zero is left out and its vectors have two
    // elements.
    const int count = s < 4 ? 3 : 2;
    sections[s] =
        Section(ZqVector<float>(table[s][0], table[s][0] + count), ZqVector<float>(table[s][1], table[s][1] + count));
  }
  return sections;
}

// Ninth-order elliptic low-passes (1 dB ripple, 80 dB stopband), four biquads and one
// first-order section each; the third element of a first-order row is unused.
constexpr float kFactor2[5][2][3] = {
    {{0.184564278f, 0.0584468767f, 0.184564278f}, {1.0f, -0.00880438183f, 0.973079205f}},
    {{0.722137034f, 0.325995237f, 0.722137034f}, {1.0f, -0.130677491f, 0.900946736f}},
    {{0.474282891f, 0.384047031f, 0.474282891f}, {1.0f, -0.434781313f, 0.767394125f}},
    {{0.172941893f, 0.257987469f, 0.172941893f}, {1.0f, -0.949369669f, 0.553240895f}},
    {{0.818837047f, 0.818837047f, 0.0f}, {1.0f, -0.643517733f, 0.0f}},
};
constexpr float kFactor4[5][2][3] = {
    {{0.163408533f, -0.211154237f, 0.163408533f}, {1.0f, -1.45022202f, 0.98157531f}},
    {{0.584472716f, -0.705413461f, 0.584472716f}, {1.0f, -1.47084749f, 0.934379399f}},
    {{0.297853261f, -0.274715364f, 0.297853261f}, {1.0f, -1.53725302f, 0.858244181f}},
    {{0.0617717355f, 0.00436640764f, 0.0617717355f}, {1.0f, -1.63266802f, 0.760577857f}},
    {{0.362743884f, 0.362743884f, 0.0f}, {1.0f, -0.842078745f, 0.0f}},
};
constexpr float kFactor6[5][2][3] = {
    {{0.159605742f, -0.263655812f, 0.159605742f}, {1.0f, -1.73148668f, 0.986708522f}},
    {{0.562410712f, -0.902549803f, 0.562410712f}, {1.0f, -1.73046958f, 0.952741206f}},
    {{0.271758109f, -0.390771002f, 0.271758109f}, {1.0f, -1.7459445f, 0.898689747f}},
    {{0.0466684029f, -0.0331519544f, 0.0466684029f}, {1.0f, -1.77062094f, 0.830805838f}},
    {{0.248070672f, 0.248070672f, 0.0f}, {1.0f, -0.892001927f, 0.0f}},
};
constexpr float kFactor8[5][2][3] = {
    {{0.158043176f, -0.286752164f, 0.158043176f}, {1.0f, -1.85541689f, 0.990177751f}},
    {{0.554017723f, -0.990573585f, 0.554017723f}, {1.0f, -1.84758484f, 0.965046704f}},
    {{0.26174435f, -0.442835003f, 0.26174435f}, {1.0f, -1.84447718f, 0.925130844f}},
    {{0.0405826382f, -0.0494397059f, 0.0405826382f}, {1.0f, -1.84344971f, 0.875175297f}},
    {{0.180023834f, 0.180023834f, 0.0f}, {1.0f, -0.92162627f, 0.0f}},
};

}  // namespace

ZqVector<float> GenerateFirFilter(int order, FilterType type, std::vector<float> cutoffs,
                                  FirFilterGeneratorParameters parameters) {
  if (order < 0) throw std::invalid_argument(std::string(kFirSignature) + ": order >= 0");
  const bool twoEdges = type == FilterType::bandpass || type == FilterType::bandstop;
  if (twoEdges && cutoffs.size() != 2) {
    throw std::invalid_argument(std::string(kFirSignature) +
                                ": filterCutoffs must be length 2 for filterType=bandpass/bandstop");
  }
  if (!twoEdges && cutoffs.size() != 1) {
    throw std::invalid_argument(std::string(kFirSignature) +
                                ": filterCutoffs must be length 1 for filterType=lowpass/highpass");
  }
  for (float cutoff : cutoffs) {
    // The negated form refuses NaN too.
    if (!(cutoff > 0.0f && cutoff < 1.0f)) {
      throw std::invalid_argument(std::string(kFirSignature) + ": filterCutoffs must be > 0.f and < 1.0");
    }
  }

  // Highpass and bandstop subtract from a unit impulse, which needs a centre tap.
  const bool fromImpulse = type == FilterType::highpass || type == FilterType::bandstop;
  // An odd order is raised by one here: order 5 gives 7 taps, while order 4 gives 5.
  const int taps = fromImpulse ? order + 1 + order % 2 : order + 1;

  float low = 0.0f;
  float high = 0.0f;
  // Every type becomes the low-pass at `high` minus the low-pass at `low`; an edge left at 0
  // contributes nothing.
  switch (type) {
    case FilterType::lowpass:
      high = cutoffs[0];
      break;
    case FilterType::highpass:
      low = cutoffs[0];
      break;
    case FilterType::bandpass:
      low = cutoffs[0];
      high = cutoffs[1];
      break;
    case FilterType::bandstop:
      // The edges are swapped on purpose: this gives the negated band-pass, and the unit impulse
      // added later turns it into a band-stop. The lower cutoff is expected first.
      low = cutoffs[1];
      high = cutoffs[0];
      break;
  }

  constexpr float kPi = 3.1415927f;
  ZqVector<float> result(taps);
  for (int k = 0; k < taps; ++k) {
    // Distance from the middle of the filter, which makes the taps symmetric: five taps run from
    // -2 to 2, four from -1.5 to 1.5.
    const float t = static_cast<float>(k) - static_cast<float>(taps - 1) / 2.0f;
    result[k] = high * Sinc(kPi * high * t) - low * Sinc(kPi * low * t);
  }
  if (fromImpulse) {
    // This index is the centre, where t is 0: order 5 has 7 taps and the impulse goes to tap 3.
    result[(order + order % 2) / 2] += 1.0f;
  }
  // Windowing comes last so that the centre tap is weighted with the impulse included. With any
  // other parameter alternative the truncated response is returned as it is.
  if (const auto* windowed = std::get_if<FirSinc1dWindowedParameters>(&parameters)) {
    for (int k = 0; k < taps; ++k) {
      result[k] *= ZqWeightings::GetWindowFunctionFactor<float>(windowed->window, static_cast<size_t>(k),
                                                                static_cast<size_t>(taps), Symmetric);
    }
  }
  return result;
}

// Second-order section with a quality factor of 1/sqrt(2), the Butterworth value. The cutoff must
// lie between 0 and half the sample rate. For a low-pass at a quarter of the sample rate, c is 0
// and a0 about 1.707, which gives b0 0.293, b1 0.586, a1 0 and a2 0.172.
ButterworthSection DesignButterworthSection(double cutoffHz, double sampleRateHz, bool highPass) {
  const double w0 = 2.0 * M_PI * cutoffHz / sampleRateHz;
  const double c = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * M_SQRT1_2);
  const double a0 = 1.0 + alpha;
  ButterworthSection section{};
  if (highPass) {
    section.b0 = (1.0 + c) / 2.0 / a0;
    // Twice b0 with the sign turned, so the numerator sums to 0 and a constant input is blocked.
    section.b1 = -(1.0 + c) / a0;
  } else {
    section.b0 = (1.0 - c) / 2.0 / a0;
    section.b1 = (1.0 - c) / a0;
  }
  section.b2 = section.b0;
  section.a1 = -2.0 * c / a0;
  section.a2 = (1.0 - alpha) / a0;
  return section;
}

std::pair<ZqVector<float>, ZqVector<float>> GenerateDcStopFilter() {
  // The numerator sums to 0, which removes a constant offset; changing one of its values alone
  // would let some through.
  return {ZqVector<float>{0.997484505f, -1.99496901f, 0.997484505f}, ZqVector<float>{1.0f, -1.99496269f, 0.994975388f}};
}

IirSections GenerateAntialiasingIirFilter(size_t factor) {
  switch (factor) {
    case 2:
      return Sections(kFactor2);
    // Factor 3 shares the table for 4, which cuts off lower than 3 requires and so gives up some
    // passband.
    case 3:
    case 4:
      return Sections(kFactor4);
    case 6:
      return Sections(kFactor6);
    case 8:
      return Sections(kFactor8);
    default:
      throw std::runtime_error(UnsupportedFactor(kIirSignature, factor));
  }
}

}  // namespace ZqDsp

/*
 * Computes microphone weights and band filters for the subarrays of a microphone array group and
 * packs them into a beamforming configuration. GenerateConfig matches element vectors and disabled
 * sets to the arrays, thins them to the element budget, unpacks the remaining positions and then
 * handles the subarrays one after another. Weights are uniform or come from
 * CalculateOptimalWeights, which raises a diagonal loading until the white noise gain is high
 * enough. A table filled by the constructor holds the choice per usage. A true return from the
 * progress callback ends the run with a null result.
 */
#include <core/beamforming/generator/BeamformerConfigGenerator_1_0.h>

#include "SteeringCorrelation.h"

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/generator/GeneratedConfig.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqMatrixOperationsBlas.h>
#include <zqf/math/linear/ZqMatrixProducts.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using Complex = std::complex<float>;
using ElementVectors = std::vector<ArrayDescription::MicrophoneElementVector>;
using DisabledSets = std::vector<std::set<ArrayDescription::MicrophoneName>>;

constexpr const char* kUnpackSignature =
    "std::array<ZqVector<float>, 3> (anonymous namespace)::UnpackArrayCoordinates(const "
    "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>, const "
    "std::vector<std::set<ArrayDescription::MicrophoneName>> &)";

constexpr int kDirections = 180;      // points of each of the two direction angles
// At a factor of 1.5 per raise the loading can grow from 1 to 1.5^40, about 1.1e7.
constexpr int kMaxLoadingSteps = 40;  // raises of the diagonal loading
constexpr int kBandFilterOrder = 255;

bool Selected(const ArrayDescription::MicrophoneElement& element,
              const std::set<ArrayDescription::MicrophoneName>& disabled) {
  return element.enabled && disabled.count(element.name) == 0;
}

// Group-frame positions of the selected elements, array by array, each in element order.
std::array<ZqVector<float>, 3> UnpackArrayCoordinates(const ElementVectors& elementVectors,
                                                      std::shared_ptr<const ArrayGroup> arrayGroup,
                                                      const DisabledSets& disabled) {
  if (elementVectors.empty()) {
    throw std::invalid_argument(std::string(kUnpackSignature) + ": number of element vectors must be > 0");
  }
  const size_t arrays = arrayGroup->GetNumberOfArrayGroupElements();
  // Either one vector serves all arrays, or there must be exactly one per array, because the loop
  // below then uses the array index to pick both the vector and its disabled set.
  if (arrays != elementVectors.size() && elementVectors.size() > 1) {
    throw std::invalid_argument(std::string(kUnpackSignature) +
                                ": number of element vectors must be <= the number of arrays in the given array "
                                "grouping.");
  }
  std::array<ZqVector<float>, 3> coordinates;
  for (size_t a = 0; a < arrays; ++a) {
    const size_t list = elementVectors.size() == 1 ? 0 : a;
    const ZqAffineTransform<float>& transform = arrayGroup->GetArrayGroupElementWithIndex(a).GetTransform();
    for (const auto& element : elementVectors[list]) {
      if (!Selected(element, disabled.at(list))) {
        continue;
      }
      const ZqPoint3<float> p = transform.Apply(element.position);
      coordinates[0].Push(p.x);
      coordinates[1].Push(p.y);
      coordinates[2].Push(p.z);
    }
  }
  return coordinates;
}

// Disables randomly chosen elements of every array above its share of the budget.
void ThinToBudget(const ElementVectors& elementVectors, size_t budgetPerArray, DisabledSets& disabled) {
  for (size_t a = 0; a < elementVectors.size(); ++a) {
    std::vector<size_t> candidates;
    for (size_t k = 0; k < elementVectors[a].size(); ++k) {
      if (disabled[a].count(elementVectors[a][k].name) == 0) {
        candidates.push_back(k);
      }
    }
    if (candidates.size() <= budgetPerArray) {
      continue;
    }
    // The seed comes from the system's random source, so two runs on the same input can keep
    // different elements and end up with different weights.
    std::random_device device("/dev/urandom");
    std::mt19937 generator(device());
    std::shuffle(candidates.begin(), candidates.end(), generator);
    // After the shuffle the surplus at the front goes: with 100 candidates and a budget of 64, the
    // first 36 are disabled. The unsigned subtraction cannot wrap because lists within the budget
    // were skipped above.
    for (size_t k = 0; k < candidates.size() - budgetPerArray; ++k) {
      disabled[a].insert(elementVectors[a][candidates[k]].name);
    }
  }
}

std::span<const float> Values(const ZqVector<float>& v) {
  return v.Size() == 0 ? std::span<const float>() : std::span<const float>(v.Data(), static_cast<size_t>(v.Size()));
}

// The correlation sum A A^H over the grid of directions.
ZqMatrix<Complex> CorrelationMatrix(const ZqVector<float>& x, const ZqVector<float>& y, float frequency) {
  const float k = frequency * 0.010294118f * static_cast<float>(M_PI);
  const auto theta = ZqAngle<float>::Linspace(ZqAngle<float>::Deg(18.0f), ZqAngle<float>::Deg(90.0f), kDirections);
  const auto phi = ZqAngle<float>::Linspace(ZqAngle<float>::Rad(0.0f),
                                            ZqAngle<float>::Rad(2.0f * static_cast<float>(M_PI)), kDirections);
  std::vector<float> scales(kDirections);
  std::vector<float> cosPhi(kDirections);
  std::vector<float> sinPhi(kDirections);
  // The factors of each angle are tabulated once for a grid of 180 x 180 = 32400 directions. Just
  // x and y enter the sum, so an element's height has no influence on its weight.
  for (int p = 0; p < kDirections; ++p) {
    scales[p] = k * std::sin(theta[p].Rad());
    cosPhi[p] = std::cos(phi[p].Rad());
    sinPhi[p] = std::sin(phi[p].Rad());
  }
  return *SteeringCorrelation(Values(x), Values(y), scales, cosPhi, sinPhi);
}

// w = R_mu^-1 e / (e^H R_mu^-1 e) for the loading mu.
std::vector<Complex> LoadedWeights(const ZqMatrix<Complex>& r, float mu) {
  const int n = r.GetNumberOfRows();
  // The loading goes onto a copy because CalculateOptimalWeights passes the same r again with a
  // larger mu. The raised diagonal also keeps the system solvable where r alone is singular, as
  // when two elements share a position.
  ZqMatrix<Complex> loaded = r.Copy();
  for (int i = 0; i < n; ++i) {
    loaded.At(i, i) += Complex(mu, 0.0f);
  }
  ZqMatrix<Complex> ones(n, 1);
  for (int i = 0; i < n; ++i) {
    ones.At(i, 0) = Complex(1.0f, 0.0f);
  }
  const ZqMatrix<Complex> t = Solve(loaded, ones);
  // e is all ones, so e^H R_mu^-1 e is the plain sum of t, and dividing by it makes the weights
  // add up to 1. With r zero, mu = 1 and four elements, t is 1 everywhere, the sum is 4 and each
  // weight is 0.25.
  Complex sum(0.0f, 0.0f);
  for (int i = 0; i < n; ++i) {
    sum += t.At(i, 0);
  }
  std::vector<Complex> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    w[static_cast<size_t>(i)] = t.At(i, 0) / sum;
  }
  return w;
}

// White noise gain of weights that add up to 1: the inverse of their summed squared magnitudes.
// Four weights of 0.25 have a power of 0.25, which gives about 6.02 dB.
float GainDb(const std::vector<Complex>& w) {
  double power = 0.0;
  for (const Complex& value : w) {
    power += std::norm(value);
  }
  return static_cast<float>(10.0 * std::log10(1.0 / power));
}

}  // namespace

BeamformerConfigGenerator_1_0::BeamformerConfigGenerator_1_0() {
  using Usage = BeamformingConfiguration::ConfigMainUsage;
  // Pairs of frequency in Hz and lowest accepted white noise gain in dB, one per subarray. A lower
  // target gets by with less loading, here 3 dB at 500 Hz against 10 dB from 2500 Hz up.
  const std::set<std::pair<float, float>> highQuality = {{500.0f, 3.0f},  {800.0f, 6.0f},   {1200.0f, 6.0f},
                                                         {1750.0f, 6.0f}, {2500.0f, 10.0f}, {4000.0f, 10.0f},
                                                         {6000.0f, 10.0f}};
  mParameters.emplace(Usage::HighQualityAudio, Parameters::OptimalWeightsVariableWhiteNoiseGain(
                                                   highQuality, ZqDsp::FirSinc1dParameters{}, std::nullopt));
  mParameters.emplace(Usage::BroadbandPlottingLowResolution, Parameters::UniformWeights(256));
  mParameters.emplace(Usage::BroadbandPlottingHighResolution, Parameters::UniformWeights(std::nullopt));
  mParameters.emplace(Usage::NarrowbandPlotting, Parameters::UniformWeights(64));
  mParameters.emplace(Usage::SimpleLiveAudio, Parameters::UniformWeights(std::nullopt));
}

const BeamformerConfigGenerator::Parameters& BeamformerConfigGenerator_1_0::GetParameters(
    BeamformingConfiguration::ConfigMainUsage usage) const {
  const auto found = mParameters.find(usage);
  // A usage without an entry throws here, whereas GenerateConfig falls back to uniform weights for
  // it. The returned reference points into the table, so a later SetParameters for that usage
  // changes what it shows.
  if (found == mParameters.end()) {
    throw std::out_of_range("map::at:  key not found");
  }
  return found->second;
}

void BeamformerConfigGenerator_1_0::SetParameters(BeamformingConfiguration::ConfigMainUsage usage,
                                                  const Parameters& parameters) {
  mParameters.insert_or_assign(usage, parameters);
}

// The same measure as GainDb for real weights, again meant for weights that add up to 1: {0.5,
// 0.5} has a power of 0.5 and gives about 3.01 dB.
float BeamformerConfigGenerator_1_0::WhiteNoiseGainDb(const ZqVector<float>& weights) {
  double power = 0.0;
  for (float w : weights) {
    power += static_cast<double>(w) * w;
  }
  return static_cast<float>(10.0 * std::log10(1.0 / power));
}

// Multiplies the loading by 1.5 while the gain is below the target, so the smallest loading tried
// that qualifies is kept. More loading pulls the weights towards uniform ones, whose gain of 10
// log10(n) is the ceiling: a 10 dB target needs at least ten elements. If the target is still
// missed after the last raise, the last weights are used.
ZqVector<float> BeamformerConfigGenerator_1_0::CalculateOptimalWeights(const ZqVector<float>& x,
                                                                       const ZqVector<float>& y, float frequency,
                                                                       float targetGainDb) {
  const ZqMatrix<Complex> r = CorrelationMatrix(x, y, frequency);
  float mu = 1.0f;
  std::vector<Complex> w = LoadedWeights(r, mu);
  for (int step = 0; step < kMaxLoadingSteps && GainDb(w) < targetGainDb; ++step) {
    mu *= 1.5f;
    w = LoadedWeights(r, mu);
  }
  // The complex weights sum to 1, so their real parts do too, up to the rounding this division
  // removes. Dropping the imaginary parts cannot raise the power, so the gain reached above is not
  // lost.
  float sum = 0.0f;
  for (const Complex& value : w) {
    sum += value.real();
  }
  ZqVector<float> weights(static_cast<int>(w.size()));
  for (size_t i = 0; i < w.size(); ++i) {
    weights[static_cast<int>(i)] = w[i].real() / sum;
  }
  return weights;
}

std::shared_ptr<const BeamformingConfiguration> BeamformerConfigGenerator_1_0::GenerateConfig(
    BeamformingConfiguration::ConfigMainUsage usage, const ElementVectors& givenVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
    const DisabledSets& disabledMicrophones) {
  if (givenVectors.empty()) {
    throw std::invalid_argument(std::string(kUnpackSignature) + ": number of element vectors must be > 0");
  }
  if (!arrayGroup) {
    throw std::invalid_argument(
        "std::shared_ptr<const BeamformingConfiguration> BeamformerConfigGenerator_1_0::GenerateConfig: no array "
        "group");
  }
  DisabledSets disabled = disabledMicrophones;
  // A list whose length differs from the vector list is ignored as a whole: two sets for three
  // vectors disable nothing.
  if (disabled.size() != givenVectors.size()) {
    disabled.assign(givenVectors.size(), {});
  }
  // One element vector for a group of several arrays stands for every array: each array gets a
  // copy of the vector and of its disabled set.
  ElementVectors copies;
  const bool replicate = givenVectors.size() == 1 && arrayGroup->GetNumberOfArrayGroupElements() > 1;
  if (replicate) {
    copies.assign(arrayGroup->GetNumberOfArrayGroupElements(), givenVectors.front());
    disabled.assign(copies.size(), disabled.front());
  }
  const ElementVectors& elementVectors = replicate ? copies : givenVectors;

  const auto found = mParameters.find(usage);
  const Parameters parameters = found != mParameters.end() ? found->second : Parameters::UniformWeights(std::nullopt);
  if (parameters.LimitNumberOfElements()) {
    // Integer division shares out the budget: 256 over three arrays gives 85 each, 255 in total.
    // Thinning has to come before GeneratedConfig and UnpackArrayCoordinates, which both take the
    // extended disabled sets and must agree on the elements.
    ThinToBudget(elementVectors, *parameters.maxNumberOfElements / elementVectors.size(), disabled);
  }

  const std::vector<double> sampleRates = ArrayConfiguration::GetSupportedBeamformerSampleRates();
  GeneratedConfig generated(usage, BeamformingConfiguration::Generator_1_0, sampleRates, elementVectors, arrayGroup,
                            disabled);
  if (reportProgress && reportProgress(0.05f)) {
    return nullptr;
  }
  const std::array<ZqVector<float>, 3> coordinates = UnpackArrayCoordinates(elementVectors, arrayGroup, disabled);
  const int elements = coordinates[0].Size();

  const int n = parameters.NumberOfSubarrays();
  std::vector<float> frequencies(static_cast<size_t>(n), 0.0f);
  for (int i = 0; i < n && !parameters.IsUniformWeights(); ++i) {
    frequencies[static_cast<size_t>(i)] =
        static_cast<float>(parameters.subarrayWeights[static_cast<size_t>(i)].frequency);
  }

  for (int i = 0; i < n; ++i) {
    ZqVector<float> weights;
    if (parameters.IsUniformWeights()) {
      weights = ZqVector<float>(elements, 1.0f / static_cast<float>(elements));
    } else {
      const double gain = parameters.subarrayWeights[static_cast<size_t>(i)].whiteNoiseGain;
      weights = CalculateOptimalWeights(coordinates[0], coordinates[1], frequencies[static_cast<size_t>(i)],
                                        static_cast<float>(20.0 * std::log10(gain)));
    }
    // -1 stands for an open end: the lower edge of the first band, the upper edge of the last, and
    // both when there is a single subarray.
    BeamformingConfig::FrequencyRange range{-1.0, -1.0};
    std::map<double, std::shared_ptr<ZqFilter>> filters;
    for (double fs : sampleRates) {
      ZqVector<float> coefficients;
      if (n == 1) {
        coefficients = ZqVector<float>{1.0f, 0.0f};
      } else {
        std::vector<float> fn(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
          // Scaled so that 1 is the Nyquist frequency: 500 Hz at fs = 48000 becomes 1000 / 48000,
          // about 0.0208.
          fn[static_cast<size_t>(j)] = static_cast<float>(2.0 * frequencies[static_cast<size_t>(j)] / fs);
        }
        const auto mid = [&](int a) { return (fn[static_cast<size_t>(a)] + fn[static_cast<size_t>(a + 1)]) / 2.0f; };
        // Inner edges lie halfway between neighbours: with 500, 800 and 1200 Hz the second band
        // runs from 650 to 1000 Hz. The outer filter edges are a tenth of the first frequency and
        // 0.9 of Nyquist.
        const float lower = i == 0 ? 0.1f * fn[0] : mid(i - 1);
        const float upper = i == n - 1 ? 0.9f : mid(i);
        // Multiplying by fs / 2 undoes the scaling, so the range in Hz is the same at each rate
        // apart from rounding. That is why the value left after the loop can stand for all rates
        // in AddSubarray.
        range.first = i == 0 ? -1.0 : fs / 2.0 * mid(i - 1);
        range.second = i == n - 1 ? -1.0 : fs / 2.0 * mid(i);
        coefficients = ZqDsp::GenerateFirFilter(kBandFilterOrder, ZqDsp::FilterType::bandpass, {lower, upper},
                                                ZqDsp::FirSinc1dParameters{});
      }
      filters[fs] = std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(std::move(coefficients), 1));
    }
    // The last subarray reports 1.0, and a true return even then discards the finished work.
    if (reportProgress && reportProgress(static_cast<float>(i + 1) / static_cast<float>(n))) {
      return nullptr;
    }
    generated.AddSubarray(range, std::move(weights), filters);
  }
  return std::shared_ptr<const BeamformingConfiguration>(GeneratedConfig::ConvertToBeamformingConfiguration(generated));
}

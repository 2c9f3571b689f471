#include <shell/panels/ZQLSpectrumPlotController.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>

namespace {

// 10^(26/20): the pressure in pascal of full scale.
constexpr double kFullScalePascal = 19.952621;
constexpr double kFullScaleLevelDb = 120.0;

// Nominal band centres from 20 Hz to 20 kHz; the exact centres are 1000 x 10^(k/10).
constexpr float kThirdOctaves[] = {20,   25,   31.5f, 40,   50,   63,    80,    100,   125,  160,  200,
                                   250,  315,  400,   500,  630,  800,   1000,  1250,  1600, 2000, 2500,
                                   3150, 4000, 5000,  6300, 8000, 10000, 12500, 16000, 20000};
constexpr int kFirstThirdOctave = -17;  // 20 Hz
constexpr float kOctaves[] = {31.5f, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr int kFirstOctave = -5;  // 31.5 Hz, in steps of three thirds

float Level(double power, bool pascal) {
  if (pascal) return static_cast<float>(std::sqrt(std::max(power, 0.0)) * kFullScalePascal);
  return static_cast<float>(10.0 * std::log10(std::max(power, static_cast<double>(FLT_MIN))) + kFullScaleLevelDb);
}

// The power between low and high: each bin stands for the band of its width around its
// frequency and adds the share of it that lies inside.
double BandPower(const std::vector<float>& powers, double resolution, double low, double high) {
  const auto first = static_cast<long>(std::max(0.0, std::floor(low / resolution - 0.5)));
  const auto last =
      std::min(static_cast<long>(powers.size()) - 1, static_cast<long>(std::ceil(high / resolution + 0.5)));
  double sum = 0.0;
  for (long i = first; i <= last; ++i) {
    const double binLow = (static_cast<double>(i) - 0.5) * resolution;
    const double binHigh = (static_cast<double>(i) + 0.5) * resolution;
    const double overlap = std::min(high, binHigh) - std::max(low, binLow);
    if (overlap > 0.0) sum += powers[static_cast<size_t>(i)] * overlap / resolution;
  }
  return sum;
}

}  // namespace

void ZQLSpectrumPlotController::reset() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mPowers = nullptr;
    mRows.clear();
    mEqConfig.reset();
    mEndpoint = nullptr;
  }
  Changed();
}

std::vector<std::pair<float, float>> ZQLSpectrumPlotController::plotRows(const BinPowers& bins, int renderingMode,
                                                                         int weightingMode) {
  std::vector<std::pair<float, float>> rows;
  if (bins.powers.empty() || !(bins.resolutionHz > 0.0)) return rows;
  const bool pascal = weightingMode == 3;
  if (renderingMode == 2 || renderingMode == 3) {
    const bool thirds = renderingMode == 2;
    const float* nominal = thirds ? kThirdOctaves : kOctaves;
    const size_t count = thirds ? std::size(kThirdOctaves) : std::size(kOctaves);
    const int first = thirds ? kFirstThirdOctave : kFirstOctave;
    const double step = thirds ? 1.0 : 3.0;
    for (size_t b = 0; b < count; ++b) {
      const double centre = 1000.0 * std::pow(10.0, (first + static_cast<double>(b)) * step / 10.0);
      const double edge = std::pow(10.0, step / 20.0);
      rows.emplace_back(nominal[b],
                        Level(BandPower(bins.powers, bins.resolutionHz, centre / edge, centre * edge), pascal));
    }
    return rows;
  }
  rows.reserve(bins.powers.size());
  for (size_t i = 0; i < bins.powers.size(); ++i) {
    rows.emplace_back(static_cast<float>(static_cast<double>(i) * bins.resolutionHz), Level(bins.powers[i], pascal));
  }
  return rows;
}

void ZQLSpectrumPlotController::setPowers(PowersOfWeighting powers) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mPowers = std::move(powers);
    ++mUpdates;
  }
  MakeRows();
}

void ZQLSpectrumPlotController::setWeightingMode(int mode) {
  mWeightingMode = mode;
  MakeRows();
}

void ZQLSpectrumPlotController::setRenderingMode(int mode) {
  mRenderingMode = mode;
  MakeRows();
}

void ZQLSpectrumPlotController::MakeRows() {
  PowersOfWeighting powers;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    powers = mPowers;
  }
  const int weighting = mWeightingMode;
  // The set computes its kinds outside the lock.
  std::vector<std::pair<float, float>> rows;
  if (powers) {
    try {
      rows = plotRows(powers(weighting), mRenderingMode, weighting);
    } catch (const std::exception&) {
      // A set without a sample rate has nothing to plot.
      rows.clear();
    }
  }
  setCurrentPlotData(std::move(rows));
}

void ZQLSpectrumPlotController::setCurrentPlotData(std::vector<std::pair<float, float>> rows) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mRows = std::move(rows);
  }
  Changed();
}

void ZQLSpectrumPlotController::progressUpdatedOnCalculatingPostProcessingFFT(double fraction,
                                                                              const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mProgress = fraction;
    mProgressMessage = message;
  }
  Changed();
}

std::string ZQLSpectrumPlotController::progressText() const {
  const auto [fraction, message] = postProcessingProgress();
  if (fraction >= 1.0) return {};
  char text[256];
  std::snprintf(text, sizeof text, "%s (%.1f %%)", message.c_str(), 100.0 * fraction);
  return text;
}

void ZQLSpectrumPlotController::Changed() {
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    changed = mChanged;
  }
  if (changed) changed();
}

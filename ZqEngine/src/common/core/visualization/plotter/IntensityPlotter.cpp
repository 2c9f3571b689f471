#include <core/visualization/plotter/IntensityPlotter.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/visualization/transform/ZqDataTransformer.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kStreamTypeArrayAudio = "ArrayAudio";
constexpr const char* kTransformerName = "Intensity P.";
constexpr uint32_t kMaximumWaitingWindows = 3;

}  // namespace

IntensityPlotter::IntensityPlotter(ZqTimeInterval interval, int width, int height)
    : mInterval(interval), mParameters(std::make_shared<IntensityPlotterCalculationParameters>(width, height)) {
  ZqPrintMessage("IntensityPlotter initialized with size: %dx%d", width, height);
}

IntensityPlotter::~IntensityPlotter() = default;

int IntensityPlotter::SamplesPerInterval(double sampleRateHz, ZqTimeInterval interval) {
  const float samples = static_cast<float>(sampleRateHz * 1e-9 * static_cast<double>(interval.GetNanoSeconds()));
  const int n = static_cast<int>(std::round(samples));
  return n + (n % 2);
}

void IntensityPlotter::SetupArraysForPlotter(std::shared_ptr<StreamGroupSource> source,
                                             std::shared_ptr<const ArrayGroup> arrayGroup, bool blocking) {
  if (mDataTransformer) {
    throw std::runtime_error(
        "void IntensityPlotter::SetupArraysForPlotter(std::shared_ptr<StreamGroupSource>, std::shared_ptr<const "
        "ArrayGroup>, bool): Double setup call");
  }
  mChannelsPerStream.clear();
  SetSoundSpeed(source->GetSoundSpeed());
  mSoundSpeedConnection = source->ConnectToSoundSpeedChanged([this](double speed) { SetSoundSpeed(speed); });
  mArrayGroup = std::move(arrayGroup);

  if (source->GetSortedArrayInputStreamGroups().empty()) {
    return;
  }
  mArrayConfigurations = source->GetArrayConfigurations();
  const size_t arrays = mArrayGroup ? mArrayGroup->GetNumberOfArrayGroupElements() : 0;
  // A source must describe every array the group places; anything less cannot be steered.
  if (mArrayConfigurations.empty() || mArrayConfigurations.size() < arrays) {
    mArrayConfigurations.clear();
    throw std::runtime_error(
        "void IntensityPlotter::SetupArraysForPlotter(std::shared_ptr<StreamGroupSource>, std::shared_ptr<const "
        "ArrayGroup>, bool): Missing array configuration");
  }
  const double sampleRateHz = mArrayConfigurations.front()->GetArraySampleRate();
  mSamplesPerInterval = SamplesPerInterval(sampleRateHz, mInterval);
  for (size_t i = 0; i < arrays; ++i) {
    mChannelsPerStream[StreamIdentifier{i, 0}] = mArrayConfigurations[i]->GetNumberOfChannels();
  }

  ZqSize2<int> size;
  {
    std::lock_guard pointerLock(mParametersPointerMutex);
    std::lock_guard lock(mParameters->mutex);
    size = ZqSize2<int>(mParameters->plotWidth, mParameters->plotHeight);
  }
  MethodSpecificSetup(size);
  const int accumulate = GetNumberOfSamplesToAccumulate();
  const int overlap = GetNumberOfSamplesToOverlap();

  mDataTransformer = std::make_shared<ZqDataTransformer>(
      accumulate, overlap, sampleRateHz, mChannelsPerStream, kTransformerName, BufferReadyThreadPriority::Low,
      ZqDataTransformer::Transposed, blocking ? ZqDataTransformer::Blocking : ZqDataTransformer::NonBlocking, 0,
      nullptr, kMaximumWaitingWindows);
  mBufferReadyConnection = mDataTransformer->ConnectToBufferReadySignal(
      [this](std::shared_ptr<ZqDataBlock> window, ZqTimestamp time) { HandleWindow(std::move(window), time); });

  for (const auto& group : source->GetSortedArrayInputStreamGroups()) {
    if (auto stream = group->GetFirstBlockInputStreamOfType(kStreamTypeArrayAudio)) {
      stream->AddConsumer(*this, BlockInputStream::Direct);
      mSubscribedStreams.push_back(std::move(stream));
    }
  }
}

void IntensityPlotter::TearDownArraysForPlotter() {
  mSoundSpeedConnection = ZqScopedConnection();
  for (const auto& stream : mSubscribedStreams) {
    stream->RemoveConsumer(*this);
  }
  mSubscribedStreams.clear();
  mBufferReadyConnection = ZqScopedConnection();
  // The transformer joins its delivery thread: a window already handed to HandleWindow is
  // calculated before the method's state goes.
  mDataTransformer.reset();
  MethodSpecificClean();
  mArrayConfigurations.clear();
}

void IntensityPlotter::DataReady(std::shared_ptr<StreamDataBlock> block) {
  auto arrayBlock = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block);
  if (arrayBlock->GetArrayConfigurationElementsUpdated()) {
    ModifyParameters([](IntensityPlotterCalculationParameters& p) { p.arrayConfigurationChanged = true; });
  }
  if (mDataTransformer) {
    mDataTransformer->AddBlock(arrayBlock);
  }
}

void IntensityPlotter::SetSoundSpeed(double soundSpeedMps) {
  ModifyParameters([&](IntensityPlotterCalculationParameters& p) {
    if (p.soundSpeedMps != soundSpeedMps) {
      p.soundSpeedMps = soundSpeedMps;
      p.soundSpeedChanged = true;
    }
  });
}

void IntensityPlotter::SetPlotSize(int width, int height) {
  if (width < 2 || height < 2) {
    throw std::runtime_error("void IntensityPlotter::SetPlotSize(int, int): 'width' and 'height' must be > 1");
  }
  ModifyParameters([&](IntensityPlotterCalculationParameters& p) {
    if (p.plotWidth != width || p.plotHeight != height) {
      p.plotWidth = width;
      p.plotHeight = height;
      p.sizeChanged = true;
    }
  });
}

void IntensityPlotter::SetPlottingQuad(ZqQuad3<float> quad) {
  ModifyParameters([&](IntensityPlotterCalculationParameters& p) {
    if (!(p.plottingQuad == quad)) {
      p.plottingQuad = quad;
      p.quadChanged = true;
    }
  });
}

void IntensityPlotter::SetSoundWeighting(ZqWeightings::SoundWeighting weighting) {
  ModifyParameters([&](IntensityPlotterCalculationParameters& p) {
    if (p.soundWeighting != weighting) {
      p.soundWeighting = weighting;
      p.soundWeightingChanged = true;
    }
  });
}

void IntensityPlotter::SetSoundPowerAverage(ZqWeightings::SoundPowerAverage average) {
  ModifyParameters([&](IntensityPlotterCalculationParameters& p) {
    if (p.soundPowerAverage != average) {
      p.soundPowerAverage = average;
      p.soundPowerAverageChanged = true;
    }
  });
}

void IntensityPlotter::SetFrequencySelection(float lowerHz, float upperHz) {
  ModifyParameters([&](IntensityPlotterCalculationParameters& p) {
    if (p.frequencySelectionLowerHz != lowerHz || p.frequencySelectionUpperHz != upperHz) {
      p.frequencySelectionLowerHz = lowerHz;
      p.frequencySelectionUpperHz = upperHz;
      p.frequencySelectionChanged = true;
    }
  });
}

void IntensityPlotter::SetFrequencyEnvelopeFunction(std::function<float(float)> envelope) {
  ModifyParameters([&](IntensityPlotterCalculationParameters& p) {
    p.frequencyEnvelope = std::move(envelope);
    p.envelopeChanged = true;
  });
}

void IntensityPlotter::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) {
  ModifyParameters([&](IntensityPlotterCalculationParameters& p) {
    p.beamformingConfiguration = std::move(configuration);
    p.configurationChanged = true;
  });
  mBeamformingConfigurationChanged();
}

ZqQuad3<float> IntensityPlotter::GetPlottingQuad() const {
  return ModifyParameters([](const IntensityPlotterCalculationParameters& p) { return p.plottingQuad; });
}

ZqSize2<int> IntensityPlotter::GetPlotSize() const {
  return ModifyParameters(
      [](const IntensityPlotterCalculationParameters& p) { return ZqSize2<int>(p.plotWidth, p.plotHeight); });
}

std::shared_ptr<const BeamformingConfiguration> IntensityPlotter::GetCurrentBeamformingConfiguration() const {
  return ModifyParameters([](const IntensityPlotterCalculationParameters& p) { return p.beamformingConfiguration; });
}

ZqScopedConnection IntensityPlotter::ConnectToBeamformingConfigurationChanged(std::function<void()> slot) {
  return ZqScopedConnection(ZqConnection(mBeamformingConfigurationChanged.connect(std::move(slot))));
}

ZqScopedConnection IntensityPlotter::ConnecToPlotCalculated(std::function<PlotCalculatedSignature> slot) {
  return ZqScopedConnection(ZqConnection(mPlotCalculated.connect(std::move(slot))));
}

std::shared_ptr<const IntensityPlotterCalculationParameters> IntensityPlotter::TakeParameterSnapshot() {
  std::lock_guard pointerLock(mParametersPointerMutex);
  std::shared_ptr<IntensityPlotterCalculationParameters> previous = mParameters;
  auto next = std::make_shared<IntensityPlotterCalculationParameters>(0, 0);
  {
    std::lock_guard lock(previous->mutex);
    next->plotWidth = previous->plotWidth;
    next->plotHeight = previous->plotHeight;
    next->plottingQuad = previous->plottingQuad;
    next->beamformingConfiguration = previous->beamformingConfiguration;
    if (previous->soundSpeedMps == 1.0 || std::isnan(previous->soundSpeedMps)) {
      throw std::runtime_error("SoundSpeed is wrong");
    }
    next->soundSpeedMps = previous->soundSpeedMps;
    next->eraserPoints = previous->eraserPoints;
    next->frequencySelectionLowerHz = previous->frequencySelectionLowerHz;
    next->frequencySelectionUpperHz = previous->frequencySelectionUpperHz;
    next->soundWeighting = previous->soundWeighting;
    next->soundPowerAverage = previous->soundPowerAverage;
    next->frequencyEnvelope = previous->frequencyEnvelope;
  }
  next->sizeChanged = false;
  mParameters = std::move(next);
  return previous;
}

void IntensityPlotter::HandleWindow(std::shared_ptr<ZqDataBlock> window, ZqTimestamp timestamp) {
  std::shared_ptr<const IntensityPlotterCalculationParameters> parameters = TakeParameterSnapshot();
  std::shared_ptr<IntensityPlot> plot = CalculatePlot(std::move(window), parameters);
  if (!plot) {
    return;
  }
  plot->SetTimestamp(timestamp);
  std::shared_ptr<IntensityPlot> averaged = AveragePlot(*plot, *parameters);
  bool geometryChanged = false;
  {
    std::lock_guard lock(parameters->mutex);
    geometryChanged = parameters->sizeChanged || parameters->quadChanged || parameters->configurationChanged ||
                      parameters->soundSpeedChanged || parameters->arrayConfigurationChanged;
  }
  mPlotCalculated(averaged, geometryChanged);
}

std::shared_ptr<IntensityPlot> IntensityPlotter::AveragePlot(const IntensityPlot& plot,
                                                             const IntensityPlotterCalculationParameters& parameters) {
  int powerAverage = -1;
  bool restart = false;
  {
    std::lock_guard lock(parameters.mutex);
    restart = parameters.sizeChanged || parameters.quadChanged || parameters.configurationChanged ||
              parameters.soundSpeedChanged || parameters.soundWeightingChanged || parameters.soundPowerAverageChanged ||
              parameters.envelopeChanged || parameters.frequencySelectionChanged;
    powerAverage = parameters.soundPowerAverage;
  }
  if (mAverager && !restart) {
    return mAverager->AddPlot(plot);
  }
  const double intervalSeconds = static_cast<double>(mInterval.GetNanoSeconds()) * 1e-9;
  auto blender = [intervalSeconds](double risingSeconds, double fallingSeconds) {
    // Each coefficient is 1 - exp(-T / tau) for the plot interval T.
    return ZqWeightings::TimeWeightingBlender{1.0 - std::exp(-intervalSeconds / risingSeconds),
                                              1.0 - std::exp(-intervalSeconds / fallingSeconds)};
  };
  std::function<double(double, double)> combine;
  switch (powerAverage) {
    case ZqWeightings::Impulse:
      combine = blender(0.035, 1.5);
      break;
    case ZqWeightings::Fast:
      combine = blender(0.125, 0.125);
      break;
    case ZqWeightings::Slow:
      combine = blender(1.0, 1.0);
      break;
    case ZqWeightings::Sum:
      combine = std::plus<double>();
      break;
    default:
      throw std::runtime_error("Unable to return weighting time for current value");
  }
  mAverager.emplace(std::move(combine));
  return mAverager->AddPlot(plot);
}

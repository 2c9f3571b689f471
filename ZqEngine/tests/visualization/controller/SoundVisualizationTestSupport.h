/*
 * Gives controller tests a way to see which plotter was built, for which mode and resolution, and
 * which settings reached it. The controller calls the overridden factory and look-up methods;
 * these append to public lists, and the newest plotter is then read back through its parameter
 * accessor. The source builders at the end supply what a set-up call needs, from a source with no
 * streams to one whose array fails. The lists are only appended to, so a test that wants the
 * effect of one step must compare sizes before and after it.
 */
#pragma once

// A controller whose plotters are inspectable fakes, a platform with a chosen capability and
// sources for the controller tests.

#include "stream/block/StreamGroupTestFakes.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/BroadbandDelayAndSumPlotter.h>
#include <core/visualization/plotter/IntensityPlot.h>
#include <core/visualization/plotter/IntensityPlotter.h>

#include <zqf/platform/ZqPlatform.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sound_visualization_test {

// What a plotter holds of the settings handed to it.
struct PlotterSettings {
  int width = 0;
  int height = 0;
  // The readers below fill in all the fields, so the -1 defaults here and in the average show up
  // only in a default-constructed value.
  int weighting = -1;
  int average = -1;
  ZqQuad3<float> quad;
  float lowerHz = 0.0f;
  float upperHz = 0.0f;
  std::function<float(float)> envelope;
  std::vector<ZqPoint2<float>> eraserPoints;
  std::shared_ptr<const BeamformingConfiguration> configuration;
};

// Adds a reader to a plotter class without changing how it plots. The base's constructors are
// inherited, so it is built with the same arguments as the base.
template <typename Base>
class Inspectable : public Base {
 public:
  using Base::Base;

  // Runs a copying lambda through the plotter's own parameter accessor and changes nothing. The
  // call needs this-> because Base is a template parameter, so the compiler does not search it for
  // unqualified names.
  PlotterSettings Settings() const {
    return this->ModifyParameters([](IntensityPlotterCalculationParameters& p) {
      // Aggregate initialisation goes by position: the values must stay in the order in which
      // PlotterSettings declares its fields. Two neighbours of the same type, such as width and
      // height, would swap without a compile error.
      return PlotterSettings{p.plotWidth,
                             p.plotHeight,
                             p.soundWeighting,
                             p.soundPowerAverage,
                             p.plottingQuad,
                             p.frequencySelectionLowerHz,
                             p.frequencySelectionUpperHz,
                             p.frequencyEnvelope,
                             p.eraserPoints,
                             p.beamformingConfiguration};
    });
  }
};

// A narrowband stand-in: a 2 x 2 plot of ones per window.
class FakeNarrowbandPlotter : public IntensityPlotter {
 public:
  FakeNarrowbandPlotter(ZqSoundVisualization::VisualizationMode modeValue, bool highResolutionValue)
      : IntensityPlotter(ZqSoundVisualization::kPlotInterval, 2, 2),
        mode(modeValue),
        highResolution(highResolutionValue) {}

  double GetMinimumTimeRequiredForOnePlotFrameInSeconds() override { return 0.25; }
  std::set<BeamformingConfiguration::ConfigMainUsage> GetSupportedConfigMainUsageTypes() const override {
    return {BeamformingConfiguration::NarrowbandPlotting};
  }
  // Ignores both the audio and the parameters, so a test can't learn from the plot whether a
  // setting arrived; it has to read Settings() for that. Each call returns a new plot object.
  std::shared_ptr<IntensityPlot> CalculatePlot(std::shared_ptr<ZqDataBlock>,
                                               std::shared_ptr<const IntensityPlotterCalculationParameters>) override {
    auto plot = std::make_shared<IntensityPlot>(2, 2, ZqQuad3<float>());
    return plot;
  }
  // Windows of 16 samples with no overlap, so consecutive windows share no samples and very little
  // audio fills one.
  int GetNumberOfSamplesToAccumulate() override { return 16; }
  int GetNumberOfSamplesToOverlap() override { return 0; }
  void MethodSpecificSetup(ZqSize2<int>) override {}
  void MethodSpecificClean() override {}

  // Keep the constructor arguments unchanged, so a test can tell which mode and resolution the
  // controller decided on for this plotter.
  const ZqSoundVisualization::VisualizationMode mode;
  const bool highResolution;
};

using InspectableNarrowband = Inspectable<FakeNarrowbandPlotter>;
using InspectableBroadband = Inspectable<BroadbandDelayAndSumPlotter>;

// The controller with fake narrowband plotters, an inspectable broadband plotter, and a
// configuration look-up that makes a bare configuration of the name and usage asked for.
class TestController : public ZqSoundVisualization {
 public:
  using ZqSoundVisualization::DecideResolution;
  using ZqSoundVisualization::ZqSoundVisualization;

  // One call of MakePlotter that produced a plotter, with the arguments it was given.
  struct Made {
    VisualizationMode mode;
    ResolutionDecision resolution;
    std::shared_ptr<IntensityPlotter> plotter;
  };

  // Oldest first. The shared pointers keep replaced plotters alive, so they can still be inspected
  // after a mode switch.
  std::vector<Made> made;
  // Name and usage of each configuration look-up, in call order and with repeats kept.
  std::vector<std::pair<std::string, BeamformingConfiguration::ConfigMainUsage>> lookUps;

  // The plotter made last, or null before the first. Switching the mode off adds no entry, so this
  // still returns the earlier plotter then.
  std::shared_ptr<IntensityPlotter> Current() const { return made.empty() ? nullptr : made.back().plotter; }
  std::shared_ptr<InspectableBroadband> Broadband() const {
    return std::dynamic_pointer_cast<InspectableBroadband>(Current());
  }
  std::shared_ptr<InspectableNarrowband> Narrowband() const {
    return std::dynamic_pointer_cast<InspectableNarrowband>(Current());
  }
  // Tries the broadband type first and otherwise takes the newest plotter as narrowband. Call it
  // only once a plotter has been made.
  PlotterSettings Settings() const {
    if (auto broadband = Broadband()) {
      return broadband->Settings();
    }
    return Narrowband()->Settings();
  }

 protected:
  // Relies on the narrowband modes being consecutive, from Capon (2) to CleanSc (5). A mode
  // outside that range and other than broadband, such as off, gives null.
  std::shared_ptr<IntensityPlotter> MakePlotter(VisualizationMode mode, const ResolutionDecision& resolution) override {
    std::shared_ptr<IntensityPlotter> plotter;
    if (mode == VisualizationModeBroadbandDelayAndSum) {
      plotter = std::make_shared<InspectableBroadband>(
          kPlotInterval, static_cast<BroadbandDelayAndSumPlotter::PlottingMode>(resolution.broadbandPlottingMode));
    } else if (mode >= VisualizationModeNarrowbandCapon && mode <= VisualizationModeNarrowbandCleanSc) {
      plotter = std::make_shared<InspectableNarrowband>(mode, resolution.highResolution);
    }
    // Null results are not recorded, so the size of the list counts real plotters.
    if (plotter) {
      made.push_back(Made{mode, resolution, plotter});
    }
    return plotter;
  }

  std::shared_ptr<const BeamformingConfiguration> LookUpBeamformingConfiguration(
      const std::string& name, BeamformingConfiguration::ConfigMainUsage usage) override {
    // Recorded before the result is built. Each look-up returns a new object, so compare results
    // by name or usage and not by pointer.
    lookUps.emplace_back(name, usage);
    return std::make_shared<const BeamformingConfiguration>(usage, BeamformingConfiguration::Description{name, ""}, "",
                                                            BeamformingConfiguration::DelayAndSum,
                                                            BeamformingConfiguration::SubarrayMap());
  }
};

// The real platform with capability 4 (full beamforming) as the test says.
class CapabilityPlatform : public ZqPlatform {
 public:
  // Binds to the instance that GetInstance returns at this moment, which must outlive this object.
  // Directory queries are passed on to it.
  explicit CapabilityPlatform(bool fullBeamforming)
      : mReal(*ZqPlatform::GetInstance()), mFullBeamforming(fullBeamforming) {}

  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override { return mReal.GetDirectory(kind); }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mReal.GetProductExecutablePath(std::move(name));
  }
  // Capabilities other than full beamforming are reported as missing, whatever the real platform
  // says.
  bool GetCapabilitySupported(const Capability& capability) const override {
    return capability == Capability::FullBeamforming && mFullBeamforming;
  }

 private:
  ZqPlatform& mReal;
  bool mFullBeamforming;
};

// A group of count arrays, 0.5 m apart.
inline std::shared_ptr<const ArrayGroup> GroupOf(size_t count) {
  std::vector<FakeElement> elements;
  for (size_t i = 0; i < count; ++i) {
    // Names and positions follow the index: a count of 3 gives A0 at x = 0, A1 at 0.5 and A2 at
    // 1.0. A count of 0 gives an empty element list.
    elements.push_back(FakeElement{"A" + std::to_string(i), {0.5f * static_cast<float>(i), 0.0f, 0.0f}, 0.0f});
  }
  return MakeArrayGroup(elements);
}

// A source without array streams: plotters subscribe to nothing.
inline std::shared_ptr<FakeStreamGroupSource> QuietSource() { return std::make_shared<FakeStreamGroupSource>(); }

// Set up on a quiet source with one array, showing broadband delay-and-sum maps.
inline void SetUpQuietBroadband(ZqSoundVisualization& visualization, AudioEndpoint& endpoint) {
  // Set up before the mode is chosen, so the switch happens on a controller that already has its
  // source and array group.
  visualization.SetupSoundVisualization(QuietSource(), endpoint, GroupOf(1));
  visualization.SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
}

// A source whose one array cannot describe itself: setting up a plotter on it fails.
inline std::shared_ptr<FakeStreamGroupSource> BrokenSource() {
  auto source = std::make_shared<FakeStreamGroupSource>();
  source->SetArrayGroup(GroupOf(1));
  auto group = std::make_shared<FakeArrayStreamGroup>("A0");
  // Set before the group joins the source, so the failure is in place by the time a plotter can
  // reach the array. The stream added next has the name that carries array audio in these tests.
  group->failText = "array description unreadable";
  group->AddStream("ArrayAudio");
  source->AddInputStreamGroup(group);
  return source;
}

}  // namespace sound_visualization_test

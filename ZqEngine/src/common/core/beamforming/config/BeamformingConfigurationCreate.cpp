// The operations of BeamformingConfiguration that make configurations: from files, solo
// configurations, and the forwarding of selection to the installed Selection.
#include <core/beamforming/config/BeamformingConfiguration.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/platform/ZqPlatform.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using ElementVectors = std::vector<ArrayDescription::MicrophoneElementVector>;
using ConfigPtr = std::shared_ptr<const BeamformingConfiguration>;

// Answers the Create, Generate and ListBeamformingConfigs calls that are forwarded below. It is a
// bare pointer that nothing here deletes, so the installed object has to outlive those calls. It
// stays null until InstallSelection runs, and being atomic it may be installed on one thread while
// another loads it.
std::atomic<BeamformingConfiguration::Selection*> installedSelection{nullptr};

// The pointer is loaded once, so the null test and the returned reference concern the same object
// even when another selection is installed in between.
BeamformingConfiguration::Selection& InstalledSelection() {
  BeamformingConfiguration::Selection* selection = installedSelection.load();
  if (selection == nullptr) {
    throw std::logic_error(
        "BeamformingConfiguration: no configuration selection is linked (core/beamforming/selection)");
  }
  return *selection;
}

// True means that the caller wants the work to stop. An empty callback counts as "go on" and has
// to be tested first, since calling an empty std::function throws std::bad_function_call.
bool Report(const BeamformingConfiguration::ReportProgress& reportProgress, float fraction) {
  return reportProgress && reportProgress(fraction);
}

// With the coefficients 1 and 0 each output sample is 1 * x[n] + 0 * x[n-1], the input itself.
BeamformingConfiguration::SubarrayFilter PassThroughFilter() {
  ZqVector<float> coefficients{1.0f, 0.0f};
  return BeamformingConfiguration::SubarrayFilter{
      {0.0, -1.0}, std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(coefficients, 1))};
}

// Builds a configuration that holds the same single subarray at each supported sample rate. The
// variants differ only in makeSubarray, which is called once, before this returns, so a lambda
// passed here may capture the caller's locals by reference.
ConfigPtr SoloConfig(std::shared_ptr<const ArrayGroup> arrayGroup, const ElementVectors& elementVectors,
                     const std::function<SubarrayConfiguration(const ArrayGroup&)>& makeSubarray) {
  // The hash comes first because it throws on a null or empty group and on a count that differs
  // from elementVectors. Only after that may arrayGroup be dereferenced for makeSubarray.
  auto hash = BeamformingConfiguration::GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  const SubarrayConfiguration subarray = makeSubarray(*arrayGroup);
  BeamformingConfiguration::SubarrayMap subarrays;
  for (double rate : ArrayConfiguration::GetSupportedBeamformerSampleRates()) {
    // The subarray is copied for each rate, while the filter is created anew each time.
    subarrays[rate].emplace_back(subarray, PassThroughFilter());
  }
  return std::make_shared<const BeamformingConfiguration>(
      BeamformingConfiguration::HighQualityAudio,
      BeamformingConfiguration::Description{"Solo generated", "Auto generated solo element config"}, std::move(hash),
      BeamformingConfiguration::DelayAndSum, std::move(subarrays));
}

}  // namespace

// Stores the pointer without taking ownership. A later call replaces the earlier selection, and
// null brings back the state in which the forwarding methods throw std::logic_error.
void BeamformingConfiguration::InstallSelection(Selection* selection) { installedSelection.store(selection); }

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::Create(
    ConfigMainUsage usage, const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress) {
  return InstalledSelection().Create(usage, elementVectors, std::move(arrayGroup), std::move(reportProgress));
}

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::Create(
    ConfigMainUsage usage, std::shared_ptr<const StreamGroupSource> source,
    std::shared_ptr<const ArrayGroup> arrayGroup) {
  return InstalledSelection().Create(usage, std::move(source), std::move(arrayGroup));
}

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::Create(
    std::string name, ConfigMainUsage usage,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress) {
  return InstalledSelection().Create(std::move(name), usage, elementVectors, std::move(arrayGroup),
                                     std::move(reportProgress));
}

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::Generate(
    GeneratorVersion version, ConfigMainUsage usage,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
    const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) {
  return InstalledSelection().Generate(version, usage, elementVectors, std::move(arrayGroup), std::move(reportProgress),
                                       disabledMicrophones);
}

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::Generate(
    ConfigMainUsage usage, const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
    const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) {
  return InstalledSelection().Generate(usage, elementVectors, std::move(arrayGroup), std::move(reportProgress),
                                       disabledMicrophones);
}

std::vector<std::string> BeamformingConfiguration::ListBeamformingConfigs(
    ConfigMainUsage usage, const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup) {
  return InstalledSelection().ListBeamformingConfigs(usage, elementVectors, std::move(arrayGroup));
}

// Reads the file directly and needs no installed selection, unlike the Create overloads.
std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::CreateConfigFromFile(
    const std::filesystem::path& path, bool encrypted) {
  return std::make_shared<const BeamformingConfiguration>(path.string(), encrypted);
}

// The subarray is a default-constructed one and the lambda ignores its group, so the array group
// and the elements enter the result only through the geometry hash.
std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::CreateAutomaticSoloConfig(
    std::shared_ptr<const ArrayGroup> arrayGroup,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors) {
  return SoloConfig(arrayGroup, elementVectors, [](const ArrayGroup&) { return SubarrayConfiguration(); });
}

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::CreateSoloConfig(
    std::shared_ptr<const ArrayGroup> arrayGroup,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    const ArrayDescription::MicrophoneElement& element, int arrayIndex) {
  return SoloConfig(arrayGroup, elementVectors, [&](const ArrayGroup& group) {
    // The mass centre is taken over the whole group, not just the chosen array, so the element's
    // position has the same origin as the positions in GetMicrophoneArrayGeometryHash.
    const ZqPoint3<float> massCenter = group.GetArrayGroupMassCenter(elementVectors);
    // A negative index wraps to a value beyond the group and fails there.
    const auto transform = BeamformingConfig::MassCentredTransform(group, static_cast<size_t>(arrayIndex), massCenter);
    return SubarrayConfiguration::CreateSoloElementSubarray(
        BeamformingConfig::MicrophonePositionId(element, transform));
  });
}

// Runs Create once per usage and drops the returned configurations, so what remains of them is up
// to the installed selection.
void BeamformingConfiguration::StoreConfigsInCache(
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress) {
  // These two usages are prepared on every platform. With the FullBeamforming capability the list
  // is replaced by one of five that contains both again.
  std::vector<ConfigMainUsage> usages{BroadbandPlottingLowResolution, SimpleLiveAudio};
  if (ZqPlatform::GetInstance()->GetCapabilitySupported(ZqPlatform::Capability::FullBeamforming)) {
    usages = {BroadbandPlottingLowResolution, SimpleLiveAudio, HighQualityAudio, NarrowbandPlotting,
              BroadbandPlottingHighResolution};
  }
  // Each usage gets an equal share of the progress: 0.5 with two usages, 0.2 with five.
  const float step = static_cast<float>(1.0 / static_cast<double>(usages.size()));
  float done = 0.0f;
  for (ConfigMainUsage usage : usages) {
    // Asked before each usage, first with 0. A true answer ends the loop, and the usages already
    // handled are not undone.
    if (Report(reportProgress, done)) return;
    // Maps the progress of one Create call, 0 to 1, onto its share of the whole. For the third of
    // five usages done is 0.4, so a fraction of 0.5 is reported as 0.2 * 0.5 + 0.4 = 0.5. The
    // answer is passed back, so Create learns of a wish to stop as well.
    const ReportProgress scaled = [&reportProgress, step, done](float fraction) {
      return Report(reportProgress, step * fraction + done);
    };
    // The group is copied rather than moved, because the next round needs it again.
    Create(usage, elementVectors, arrayGroup, scaled);
    done += step;
  }
}

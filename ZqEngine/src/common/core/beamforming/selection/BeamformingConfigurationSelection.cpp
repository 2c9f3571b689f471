// The selection operations of BeamformingConfiguration: built-in, custom, cached and generated
// configurations, the listing of names, solo configurations and the pre-generation of the cache.
#include <core/beamforming/config/BeamformingConfiguration.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/cache/BeamformingCacheSingleton.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/engine/ZqEngine.h>
#include <core/product/ProductMainModule.h>
#include <core/stream/StreamGroupSource.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <atomic>
#include <functional>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using Usage = BeamformingConfiguration::ConfigMainUsage;
using ElementVectors = std::vector<ArrayDescription::MicrophoneElementVector>;
using DisabledMicrophones = std::vector<std::set<ArrayDescription::MicrophoneName>>;
using ConfigPtr = std::shared_ptr<const BeamformingConfiguration>;

constexpr size_t kHashLength = 64;
// Hexadecimal digits of the disabled-microphone digest in a cache name; keeps the name within
// the file cache's key length.
constexpr size_t kDisabledDigestLength = 40;
// The product whose users keep custom configurations.
constexpr uint32_t kCustomConfigProductId = 3;

void CheckGroupAndMicrophoneElementVectorListSize(const ElementVectors& elementVectors,
                                                  std::shared_ptr<const ArrayGroup> arrayGroup) {
  // An absent group fails as the hash does.
  if (!arrayGroup) BeamformingConfiguration::GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  if (arrayGroup->GetNumberOfArrayGroupElements() != elementVectors.size()) {
    throw std::runtime_error(
        "void (anonymous namespace)::CheckGroupAndMicrophoneElementVectorListSize(const "
        "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>) Insuficient "
        "number of microphone element vectors given. Expected " +
        std::to_string(arrayGroup->GetNumberOfArrayGroupElements()) + ", found " +
        std::to_string(elementVectors.size()) + ".");
  }
}

bool Report(const BeamformingConfiguration::ReportProgress& reportProgress, float fraction) {
  return reportProgress ? reportProgress(fraction) : false;
}

bool StartsWithHash(const std::string& name, const BeamformingConfig::ArrayGeometryHash& hash) {
  return name.size() >= kHashLength && name.compare(0, kHashLength, hash, 0, kHashLength) == 0;
}

// The stored files of the built-in configurations of the geometry and usage, in index order.
std::vector<std::filesystem::path> BuiltInFiles(Usage usage, const BeamformingConfig::ArrayGeometryHash& hash) {
  const std::filesystem::path directory =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  std::string directoryText = directory.string();
  if (directoryText.empty() || directoryText.back() != '/') directoryText.push_back('/');
  std::vector<std::filesystem::path> files;
  for (const auto& [name, stored] : ZqCryptoUtils::ListFilesInVirtualFolder(
           directoryText, "BeamformingConfigurations/" + BeamformingConfiguration::GetConfigMainUsageString(usage))) {
    if (StartsWithHash(name, hash)) files.push_back(directory / stored);
  }
  return files;
}

bool CustomConfigsEnabled() { return ZqEngine::GetMainModule().GetProductId() == kCustomConfigProductId; }

// The custom files of the geometry (names in the folder), in listing order; none unless the
// product keeps custom configurations.
std::vector<std::string> CustomFiles(const BeamformingConfig::ArrayGeometryHash& hash) {
  std::vector<std::string> files;
  if (!CustomConfigsEnabled()) return files;
  const std::filesystem::path folder = BeamformingConfiguration::GetCustomConfigFolder();
  if (!ZqFileSystemUtils::IsFolder(folder)) return files;
  for (const std::string& entry : ZqFileSystemUtils::ListFolderContents(folder, false)) {
    if (StartsWithHash(entry, hash)) files.push_back(entry);
  }
  return files;
}

ConfigPtr CustomConfigRepoQuery(std::string name, Usage usage, const ElementVectors& elementVectors,
                                std::shared_ptr<const ArrayGroup> arrayGroup) {
  CheckGroupAndMicrophoneElementVectorListSize(elementVectors, arrayGroup);
  const auto hash = BeamformingConfiguration::GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  // The name is only compared with the files' contents; it never becomes a path.
  const std::string folder = BeamformingConfiguration::GetCustomConfigFolder().string();
  for (const std::string& entry : CustomFiles(hash)) {
    try {
      ConfigPtr config = BeamformingConfiguration::CreateConfigFromFile(folder + "/" + entry, false);
      if (config->GetConfigurationName() == name && config->GetConfigMainUsage() == usage) return config;
    } catch (const std::exception& e) {
      ZqPrintError("%s : Error when parsing additional beamforming config with name: '%s', error description: %s",
                   "std::shared_ptr<const BeamformingConfiguration> (anonymous namespace)::CustomConfigRepoQuery("
                   "std::string, BeamformingConfiguration::ConfigMainUsage, const "
                   "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>)",
                   name.c_str(), e.what());
    }
  }
  return nullptr;
}

std::vector<std::string> ListConfigsInCustomConfigRepo(Usage usage, const ElementVectors& elementVectors,
                                                       std::shared_ptr<const ArrayGroup> arrayGroup) {
  CheckGroupAndMicrophoneElementVectorListSize(elementVectors, arrayGroup);
  const auto hash = BeamformingConfiguration::GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  const std::string folder = BeamformingConfiguration::GetCustomConfigFolder().string();
  std::vector<std::string> names;
  for (const std::string& entry : CustomFiles(hash)) {
    try {
      ConfigPtr config = BeamformingConfiguration::CreateConfigFromFile(folder + "/" + entry, false);
      if (config->GetConfigMainUsage() == usage) names.push_back(config->GetConfigurationName());
    } catch (const std::exception& e) {
      ZqPrintError("%s : Error when parsing additional beamforming config with name: '%s', error description: %s",
                   "std::vector<std::string> (anonymous namespace)::ListConfigsInCustomConfigRepo("
                   "BeamformingConfiguration::ConfigMainUsage, const "
                   "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>)",
                   entry.c_str(), e.what());
    }
  }
  return names;
}

// "" when no microphone is disabled (or the sets do not match the arrays, which the generators
// then ignore); else "_Disabled_" and a digest of the disabled names per array, so that
// configurations made for other microphones get other names.
std::string DisabledSuffix(const ElementVectors& elementVectors, const DisabledMicrophones& disabledMicrophones) {
  if (disabledMicrophones.size() != elementVectors.size()) return "";
  std::string canonical;
  bool any = false;
  for (size_t array = 0; array < disabledMicrophones.size(); ++array) {
    canonical += "array " + std::to_string(array) + ":";
    for (const auto& name : disabledMicrophones[array]) {
      // Length-prefixed, so that no choice of names can produce another set's text.
      canonical += std::to_string(name.GetText().size()) + ":" + name.GetText() + ";";
      any = true;
    }
    canonical += "\n";
  }
  if (!any) return "";
  return "_Disabled_" + ZqCryptoUtils::CalculateSHA256(canonical)->HexValue().substr(0, kDisabledDigestLength);
}

BeamformingConfiguration::SubarrayFilter PassThroughFilter() {
  ZqVector<float> coefficients{1.0f, 0.0f};
  return BeamformingConfiguration::SubarrayFilter{{0.0, -1.0},
                                                  std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(coefficients, 1))};
}

ConfigPtr SoloConfig(std::shared_ptr<const ArrayGroup> arrayGroup, const ElementVectors& elementVectors,
                     const std::function<SubarrayConfiguration(const ArrayGroup&)>& makeSubarray) {
  auto hash = BeamformingConfiguration::GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  const SubarrayConfiguration subarray = makeSubarray(*arrayGroup);
  BeamformingConfiguration::SubarrayMap subarrays;
  for (double rate : ArrayConfiguration::GetSupportedBeamformerSampleRates()) {
    subarrays[rate].emplace_back(subarray, PassThroughFilter());
  }
  return std::make_shared<const BeamformingConfiguration>(
      BeamformingConfiguration::HighQualityAudio,
      BeamformingConfiguration::Description{"Solo generated", "Auto generated solo element config"}, std::move(hash),
      BeamformingConfiguration::DelayAndSum, std::move(subarrays));
}

}  // namespace

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::Create(
    ConfigMainUsage usage, const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress) {
  CheckGroupAndMicrophoneElementVectorListSize(elementVectors, arrayGroup);
  Report(reportProgress, 0.0f);
  const auto hash = GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  const auto builtIn = BuiltInFiles(usage, hash);
  if (!builtIn.empty()) {
    Report(reportProgress, 1.0f);
    return CreateConfigFromFile(builtIn.front(), true);
  }
  if (Report(reportProgress, 0.0f)) return nullptr;
  return Generate(BeamformerConfigGenerator::GetLatestGeneratorVersion(), usage, elementVectors, arrayGroup,
                  reportProgress, {});
}

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::Create(
    ConfigMainUsage usage, std::shared_ptr<const StreamGroupSource> source, std::shared_ptr<const ArrayGroup> arrayGroup) {
  if (!arrayGroup) arrayGroup = source->GetArrayGroup();
  return Create(usage, ArrayConfiguration::ExtractMicrophoneElementVectors(source->GetArrayConfigurations()),
                arrayGroup, ReportProgress());
}

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::Create(
    std::string name, ConfigMainUsage usage,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress) {
  if (Report(reportProgress, 0.0f)) return nullptr;
  CheckGroupAndMicrophoneElementVectorListSize(elementVectors, arrayGroup);
  const auto hash = GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  for (const auto& file : BuiltInFiles(usage, hash)) {
    ConfigPtr config = CreateConfigFromFile(file, true);
    if (config->GetConfigurationName() == name) return config;
  }
  if (ConfigPtr custom = CustomConfigRepoQuery(name, usage, elementVectors, arrayGroup)) return custom;
  for (GeneratorVersion version : BeamformerConfigGenerator::GetAvailableGenerators()) {
    if (BeamformerConfigGenerator::GetStringFromVersion(version) == name) {
      return Generate(BeamformerConfigGenerator::GetVersionFromString(name), usage, elementVectors, arrayGroup,
                      reportProgress, {});
    }
  }
  Report(reportProgress, 1.0f);
  return nullptr;
}

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::Generate(
    GeneratorVersion version, ConfigMainUsage usage,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
    const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) {
  if (elementVectors.empty()) {
    throw std::runtime_error(
        "static std::shared_ptr<const BeamformingConfiguration> "
        "BeamformingConfiguration::Generate(BeamformingConfiguration::GeneratorVersion, "
        "BeamformingConfiguration::ConfigMainUsage, const std::vector<ArrayDescription::MicrophoneElementVector> &, "
        "std::shared_ptr<const ArrayGroup>, ReportProgress, const "
        "std::vector<std::set<ArrayDescription::MicrophoneName>> &) Microphone element vector list was empty.");
  }
  const std::string cacheName = "ArrayGeometryHash_" + GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors) +
                                "_MainUsage_" + GetConfigMainUsageString(usage) + "_GeneratorVersion_" +
                                BeamformerConfigGenerator::GetStringFromVersion(version) +
                                DisabledSuffix(elementVectors, disabledMicrophones);
  BeamformingCacheSingleton& cache = BeamformingCacheSingleton::GetInstance();
  if (ConfigPtr cached = cache.GetCachedBeamformingConfig(cacheName)) return cached;
  if (Report(reportProgress, 0.0f)) return nullptr;

  // Generators differ in what a stopped generation returns (empty, or a configuration without
  // subarrays), so a stop is noticed here: such a result is neither cached nor returned.
  std::atomic<bool> stopped{false};
  ReportProgress watched;
  if (reportProgress) {
    watched = [&reportProgress, &stopped](float fraction) {
      const bool stop = reportProgress(fraction);
      if (stop) stopped = true;
      return stop;
    };
  }
  ConfigPtr config =
      BeamformerConfigGenerator::Generate(version, usage, elementVectors, arrayGroup, watched, disabledMicrophones);
  if (stopped) return nullptr;
  if (config && !config->GetSubarrayMap().empty()) cache.AddBeamformingConfigToCache(cacheName, config);
  return config;
}

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::Generate(
    ConfigMainUsage usage, const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
    const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) {
  return BeamformerConfigGenerator::Generate(BeamformerConfigGenerator::GetLatestGeneratorVersion(), usage,
                                             elementVectors, arrayGroup, std::move(reportProgress),
                                             disabledMicrophones);
}

std::vector<std::string> BeamformingConfiguration::ListBeamformingConfigs(
    ConfigMainUsage usage, const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup) {
  CheckGroupAndMicrophoneElementVectorListSize(elementVectors, arrayGroup);
  const auto hash = GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  std::vector<std::string> names;
  for (const auto& file : BuiltInFiles(usage, hash)) {
    ConfigPtr config = CreateConfigFromFile(file, true);
    if (config->GetConfigMainUsage() == usage) names.push_back(config->GetConfigurationName());
  }
  for (GeneratorVersion version : BeamformerConfigGenerator::GetAvailableGenerators()) {
    names.push_back(BeamformerConfigGenerator::GetStringFromVersion(version));
  }
  for (std::string& name : ListConfigsInCustomConfigRepo(usage, elementVectors, arrayGroup)) {
    names.push_back(std::move(name));
  }
  return names;
}

std::shared_ptr<const BeamformingConfiguration> BeamformingConfiguration::CreateConfigFromFile(
    const std::filesystem::path& path, bool encrypted) {
  return std::make_shared<const BeamformingConfiguration>(path.string(), encrypted);
}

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
    const ZqPoint3<float> massCenter = group.GetArrayGroupMassCenter(elementVectors);
    // A negative index wraps to a value beyond the group and fails there.
    const auto transform = BeamformingConfig::MassCentredTransform(group, static_cast<size_t>(arrayIndex), massCenter);
    return SubarrayConfiguration::CreateSoloElementSubarray(BeamformingConfig::MicrophonePositionId(element, transform));
  });
}

void BeamformingConfiguration::StoreConfigsInCache(
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress) {
  std::vector<ConfigMainUsage> usages{BroadbandPlottingLowResolution, SimpleLiveAudio};
  if (ZqPlatform::GetInstance()->GetCapabilitySupported(ZqPlatform::Capability::FullBeamforming)) {
    usages = {BroadbandPlottingLowResolution, SimpleLiveAudio, HighQualityAudio, NarrowbandPlotting,
              BroadbandPlottingHighResolution};
  }
  const float step = static_cast<float>(1.0 / static_cast<double>(usages.size()));
  float done = 0.0f;
  for (ConfigMainUsage usage : usages) {
    if (Report(reportProgress, done)) return;
    const ReportProgress scaled = [&reportProgress, step, done](float fraction) {
      return Report(reportProgress, step * fraction + done);
    };
    Create(usage, elementVectors, arrayGroup, scaled);
    done += step;
  }
}

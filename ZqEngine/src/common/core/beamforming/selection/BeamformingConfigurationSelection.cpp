// The configuration selection behind BeamformingConfiguration::Create, Generate and
// ListBeamformingConfigs: built-in, custom, cached and generated configurations and the listing
// of names. Installed when this object is loaded.
#include <core/beamforming/config/BeamformingConfiguration.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/cache/BeamformingCacheSingleton.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/settings/ProcessingSettings.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using Usage = BeamformingConfiguration::ConfigMainUsage;
using ElementVectors = std::vector<ArrayDescription::MicrophoneElementVector>;
using DisabledMicrophones = std::vector<std::set<ArrayDescription::MicrophoneName>>;
using ConfigPtr = std::shared_ptr<const BeamformingConfiguration>;

// Number of leading file-name characters that must equal the geometry hash. StartsWithHash uses it
// both as the least length of a name and as the length of the compared part.
constexpr size_t kHashLength = 64;
// Hexadecimal digits of the disabled-microphone digest in a cache name; keeps the name within
// the file cache's key length.
constexpr size_t kDisabledDigestLength = 40;

// Guards the functions that pair each group element with one microphone element vector. It returns
// silently when the counts agree, so callers can run it as their first step and need no result
// from it.
void CheckGroupAndMicrophoneElementVectorListSize(const ElementVectors& elementVectors,
                                                  std::shared_ptr<const ArrayGroup> arrayGroup) {
  // An absent group fails as the hash does.
  if (!arrayGroup) BeamformingConfiguration::GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  // The counts must be equal; too many vectors fail just as too few do. A group of 3 elements with
  // 2 vectors ends the message with "Expected 3, found 2."
  if (arrayGroup->GetNumberOfArrayGroupElements() != elementVectors.size()) {
    throw std::runtime_error(
        "void (anonymous namespace)::CheckGroupAndMicrophoneElementVectorListSize(const "
        "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>) Insuficient "
        "number of microphone element vectors given. Expected " +
        std::to_string(arrayGroup->GetNumberOfArrayGroupElements()) + ", found " +
        std::to_string(elementVectors.size()) + ".");
  }
}

// Passes the fraction on and returns the callback's answer, where true asks to stop. An empty
// callback counts as "go on". Each caller decides whether it acts on the answer or only reports.
bool Report(const BeamformingConfiguration::ReportProgress& reportProgress, float fraction) {
  return reportProgress ? reportProgress(fraction) : false;
}

// The length is tested first, so a 63-character name fails without a comparison. A 70-character
// name matches when its first 64 characters are the hash; the remaining 6 may be anything.
bool StartsWithHash(const std::string& name, const BeamformingConfig::ArrayGeometryHash& hash) {
  return name.size() >= kHashLength && name.compare(0, kHashLength, hash, 0, kHashLength) == 0;
}

// The stored files of the built-in configurations of the geometry and usage, in index order.
std::vector<std::filesystem::path> BuiltInFiles(Usage usage, const BeamformingConfig::ArrayGeometryHash& hash) {
  const std::filesystem::path directory =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  std::string directoryText = directory.string();
  // The folder listing gets its directory as text with a closing slash. The test for empty text
  // comes first because back() must not be called on an empty string.
  if (directoryText.empty() || directoryText.back() != '/') directoryText.push_back('/');
  std::vector<std::filesystem::path> files;
  // Each entry pairs a name, which is matched against the hash, with a stored name, which is what
  // leads to the file below the directory. The usage selects the virtual folder, so files of other
  // usages are not looked at.
  for (const auto& [name, stored] : ZqCryptoUtils::ListFilesInVirtualFolder(
           directoryText, "BeamformingConfigurations/" + BeamformingConfiguration::GetConfigMainUsageString(usage))) {
    // Keeps the order of the listing. That order matters, since the unnamed Create takes the first
    // file and the named one returns the first match.
    if (StartsWithHash(name, hash)) files.push_back(directory / stored);
  }
  return files;
}

// Reads the setting at each call, so a change takes effect at the next query without anything here
// being reset.
bool CustomConfigsEnabled() { return ProcessingSettings::Current().customBeamformingConfigurations; }

// The custom files of the geometry (names in the folder), in listing order; none unless the
// product keeps custom configurations.
std::vector<std::string> CustomFiles(const BeamformingConfig::ArrayGeometryHash& hash) {
  std::vector<std::string> files;
  if (!CustomConfigsEnabled()) return files;
  const std::filesystem::path folder = BeamformingConfiguration::GetCustomConfigFolder();
  // A folder that does not exist simply means that there are no custom configurations; it is not
  // an error.
  if (!ZqFileSystemUtils::IsFolder(folder)) return files;
  for (const std::string& entry : ZqFileSystemUtils::ListFolderContents(folder, false)) {
    if (StartsWithHash(entry, hash)) files.push_back(entry);
  }
  return files;
}

// Looks for a custom configuration by the name and usage written inside the files, loading one
// candidate after another. The first match in listing order wins, and null means that none
// matched.
ConfigPtr CustomConfigRepoQuery(std::string name, Usage usage, const ElementVectors& elementVectors,
                                std::shared_ptr<const ArrayGroup> arrayGroup) {
  // Runs before the custom files are looked at, so a wrong number of vectors throws even when
  // custom configurations are switched off.
  CheckGroupAndMicrophoneElementVectorListSize(elementVectors, arrayGroup);
  const auto hash = BeamformingConfiguration::GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  // The name is only compared with the files' contents; it never becomes a path.
  const std::string folder = BeamformingConfiguration::GetCustomConfigFolder().string();
  for (const std::string& entry : CustomFiles(hash)) {
    // The try block covers one file at a time. A file that cannot be loaded is logged and passed
    // over, and the ones after it still get their chance.
    try {
      ConfigPtr config = BeamformingConfiguration::CreateConfigFromFile(folder + "/" + entry, false);
      // The usage has to be compared here because the custom folder is the same for each usage,
      // unlike the built-in files, whose folder already depends on it.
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

// Collects the names that CustomConfigRepoQuery would accept for this geometry and usage. It has
// to load each candidate, since the name and usage stand in the contents and the file name is only
// matched by its hash. Two files with the same inner name give two entries.
std::vector<std::string> ListConfigsInCustomConfigRepo(Usage usage, const ElementVectors& elementVectors,
                                                       std::shared_ptr<const ArrayGroup> arrayGroup) {
  CheckGroupAndMicrophoneElementVectorListSize(elementVectors, arrayGroup);
  const auto hash = BeamformingConfiguration::GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  const std::string folder = BeamformingConfiguration::GetCustomConfigFolder().string();
  std::vector<std::string> names;
  for (const std::string& entry : CustomFiles(hash)) {
    // As in the query, a file that fails to load only loses its own entry; the names gathered
    // before and after it remain.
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
  // The Create functions pass an empty list, which ends here: with one array the sizes are 0 and
  // 1, so the plain cache name is used.
  if (disabledMicrophones.size() != elementVectors.size()) return "";
  std::string canonical;
  bool any = false;
  for (size_t array = 0; array < disabledMicrophones.size(); ++array) {
    // The array index is part of the text, so the same microphone disabled on array 0 and on array
    // 1 gives different digests. With A1 disabled on array 0 of two, the text is "array 0:2:A1;",
    // a line break, "array 1:" and a line break.
    canonical += "array " + std::to_string(array) + ":";
    // A set iterates in sorted order, so the text does not depend on the order in which the names
    // were inserted.
    for (const auto& name : disabledMicrophones[array]) {
      // Length-prefixed, so that no choice of names can produce another set's text.
      canonical += std::to_string(name.GetText().size()) + ":" + name.GetText() + ";";
      any = true;
    }
    canonical += "\n";
  }
  // One empty set per array means the same as no list at all, so both must share one cache name;
  // the text built so far is dropped.
  if (!any) return "";
  // The suffix has a fixed length of 50 characters, 10 for "_Disabled_" and 40 for the digest,
  // however many microphones are disabled.
  return "_Disabled_" + ZqCryptoUtils::CalculateSHA256(canonical)->HexValue().substr(0, kDisabledDigestLength);
}

// The selection's operations under the names of BeamformingConfiguration, so that their bodies
// find one another and the configuration's own operations as members would.
struct Selecting : BeamformingConfiguration {
  static ConfigPtr Create(ConfigMainUsage usage, const ElementVectors& elementVectors,
                          std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress);
  static ConfigPtr Create(ConfigMainUsage usage, std::shared_ptr<const StreamGroupSource> source,
                          std::shared_ptr<const ArrayGroup> arrayGroup);
  static ConfigPtr Create(std::string name, ConfigMainUsage usage, const ElementVectors& elementVectors,
                          std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress);
  static ConfigPtr Generate(GeneratorVersion version, ConfigMainUsage usage, const ElementVectors& elementVectors,
                            std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
                            const DisabledMicrophones& disabledMicrophones);
  static ConfigPtr Generate(ConfigMainUsage usage, const ElementVectors& elementVectors,
                            std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
                            const DisabledMicrophones& disabledMicrophones);
  static std::vector<std::string> ListBeamformingConfigs(ConfigMainUsage usage, const ElementVectors& elementVectors,
                                                         std::shared_ptr<const ArrayGroup> arrayGroup);
};

}  // namespace

// Picks a configuration when the caller names none: the first built-in file for the geometry and
// usage, else a result of the latest generator, which Generate may take from the cache. Custom
// configurations are not considered here; they are reached only by name.
ConfigPtr Selecting::Create(ConfigMainUsage usage,
                            const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
                            std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress) {
  CheckGroupAndMicrophoneElementVectorListSize(elementVectors, arrayGroup);
  // Only announces the start, and the answer is not used. A stop request takes effect at the next
  // report, once it is known that no built-in file exists and the long work would begin.
  Report(reportProgress, 0.0f);
  const auto hash = GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  const auto builtIn = BuiltInFiles(usage, hash);
  if (!builtIn.empty()) {
    Report(reportProgress, 1.0f);
    // The first file in index order is the default, so reordering the index changes which
    // configuration callers get.
    return CreateConfigFromFile(builtIn.front(), true);
  }
  // Last chance to stop before generation. Null then means "stopped", not an error.
  if (Report(reportProgress, 0.0f)) return nullptr;
  // The empty list stands for no disabled microphones, so the cache name gets no suffix and is
  // shared with the other callers that disable none.
  return Generate(BeamformerConfigGenerator::GetLatestGeneratorVersion(), usage, elementVectors, arrayGroup,
                  reportProgress, {});
}

// Takes the geometry from a stream source and hands over to the Create above. The source must not
// be null even when a group is given, because the array configurations are read from it in either
// case.
ConfigPtr Selecting::Create(ConfigMainUsage usage, std::shared_ptr<const StreamGroupSource> source,
                            std::shared_ptr<const ArrayGroup> arrayGroup) {
  // A group given by the caller takes precedence; the source's own group only fills the gap.
  if (!arrayGroup) arrayGroup = source->GetArrayGroup();
  // No progress callback is passed on, so this path cannot be stopped by the caller.
  return Create(usage, ArrayConfiguration::ExtractMicrophoneElementVectors(source->GetArrayConfigurations()),
                arrayGroup, ReportProgress());
}

// Resolves a name in a fixed order: built-in files, custom files, then generator versions. An
// earlier source hides a later one, so a built-in configuration named like a generator version is
// returned instead of a generated one. Null stands both for a stop and for an unknown name.
ConfigPtr Selecting::Create(std::string name, ConfigMainUsage usage,
                            const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
                            std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress) {
  if (Report(reportProgress, 0.0f)) return nullptr;
  CheckGroupAndMicrophoneElementVectorListSize(elementVectors, arrayGroup);
  const auto hash = GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  // The name is stored in the contents, so candidates are loaded until one fits. There is no try
  // block as for custom files: an exception while loading a built-in file leaves this function.
  for (const auto& file : BuiltInFiles(usage, hash)) {
    ConfigPtr config = CreateConfigFromFile(file, true);
    if (config->GetConfigurationName() == name) return config;
  }
  if (ConfigPtr custom = CustomConfigRepoQuery(name, usage, elementVectors, arrayGroup)) return custom;
  for (GeneratorVersion version : BeamformerConfigGenerator::GetAvailableGenerators()) {
    // The text is compared with the available versions before GetVersionFromString sees it, so an
    // arbitrary name is not handed to that conversion.
    if (BeamformerConfigGenerator::GetStringFromVersion(version) == name) {
      return Generate(BeamformerConfigGenerator::GetVersionFromString(name), usage, elementVectors, arrayGroup,
                      reportProgress, {});
    }
  }
  // An unknown name still finishes the progress, so that a display of it does not remain at the
  // start.
  Report(reportProgress, 1.0f);
  return nullptr;
}

// Generates with a given generator version, but looks in the cache first and stores a usable
// result there. Null is returned when the caller stopped the work or when the generator itself
// gave null.
ConfigPtr Selecting::Generate(GeneratorVersion version, ConfigMainUsage usage,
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
  // The key joins everything that is varied between requests: geometry, usage, generator version
  // and disabled microphones. Another input that affects the result would have to be added here,
  // or a request would get a configuration made for different input.
  const std::string cacheName = "ArrayGeometryHash_" + GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors) +
                                "_MainUsage_" + GetConfigMainUsageString(usage) + "_GeneratorVersion_" +
                                BeamformerConfigGenerator::GetStringFromVersion(version) +
                                DisabledSuffix(elementVectors, disabledMicrophones);
  BeamformingCacheSingleton& cache = BeamformingCacheSingleton::GetInstance();
  // A hit returns before any progress is reported, so callers must not wait for a report of
  // completion.
  if (ConfigPtr cached = cache.GetCachedBeamformingConfig(cacheName)) return cached;
  if (Report(reportProgress, 0.0f)) return nullptr;

  // Generators differ in what a stopped generation returns (empty, or a configuration without
  // subarrays), so a stop is noticed here: such a result is neither cached nor returned.
  std::atomic<bool> stopped{false};
  ReportProgress watched;
  // Without a callback the wrapper stays empty too, so the generator can still see that nobody
  // wants reports.
  if (reportProgress) {
    // Captures two locals of this call by reference. The wrapper is therefore valid only until
    // this function returns and must not be kept by a generator.
    watched = [&reportProgress, &stopped](float fraction) {
      const bool stop = reportProgress(fraction);
      // The flag is only ever set, never cleared. If the callback answers true once and false
      // afterwards, the generation still counts as stopped.
      if (stop) stopped = true;
      return stop;
    };
  }
  ConfigPtr config =
      BeamformerConfigGenerator::Generate(version, usage, elementVectors, arrayGroup, watched, disabledMicrophones);
  // Applies even if the stop came with the last report and the configuration is complete; it is
  // dropped all the same.
  if (stopped) return nullptr;
  // A configuration without subarrays is handed to the caller but not stored, so the next request
  // generates again instead of finding the empty result in the cache.
  if (config && !config->GetSubarrayMap().empty()) cache.AddBeamformingConfigToCache(cacheName, config);
  return config;
}

// Goes straight to the latest generator. The cache lookup, the storing and the handling of a stop
// belong to the overload with a version, so here the caller gets whatever the generator returns.
ConfigPtr Selecting::Generate(ConfigMainUsage usage,
                              const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
                              std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
                              const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones) {
  return BeamformerConfigGenerator::Generate(BeamformerConfigGenerator::GetLatestGeneratorVersion(), usage,
                                             elementVectors, arrayGroup, std::move(reportProgress),
                                             disabledMicrophones);
}

// Lists the names that the named Create can resolve, in the order built-in, generator versions,
// custom. Duplicates are kept, and a name that occurs twice resolves to the source Create asks
// first.
std::vector<std::string> Selecting::ListBeamformingConfigs(
    ConfigMainUsage usage, const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
    std::shared_ptr<const ArrayGroup> arrayGroup) {
  CheckGroupAndMicrophoneElementVectorListSize(elementVectors, arrayGroup);
  const auto hash = GetMicrophoneArrayGeometryHash(arrayGroup, elementVectors);
  std::vector<std::string> names;
  for (const auto& file : BuiltInFiles(usage, hash)) {
    ConfigPtr config = CreateConfigFromFile(file, true);
    // The folder already depends on the usage, but the usage in the contents has the last word on
    // whether the name is listed.
    if (config->GetConfigMainUsage() == usage) names.push_back(config->GetConfigurationName());
  }
  // The versions are listed whether or not a configuration was ever generated with them; choosing
  // one starts the generation or takes the cached result.
  for (GeneratorVersion version : BeamformerConfigGenerator::GetAvailableGenerators()) {
    names.push_back(BeamformerConfigGenerator::GetStringFromVersion(version));
  }
  // The loop keeps the returned vector alive until it ends, so its strings can be moved out
  // instead of copied.
  for (std::string& name : ListConfigsInCustomConfigRepo(usage, elementVectors, arrayGroup)) {
    names.push_back(std::move(name));
  }
  return names;
}

namespace {

// Adapter between the virtual interface that BeamformingConfiguration calls and the static
// functions of Selecting. It holds no data, so a single instance serves all callers, and each
// method must forward to the overload with the same parameters.
class GeneratedSelection final : public BeamformingConfiguration::Selection {
 public:
  ConfigPtr Create(Usage usage, const ElementVectors& elementVectors, std::shared_ptr<const ArrayGroup> arrayGroup,
                   BeamformingConfiguration::ReportProgress reportProgress) override {
    return Selecting::Create(usage, elementVectors, std::move(arrayGroup), std::move(reportProgress));
  }
  ConfigPtr Create(Usage usage, std::shared_ptr<const StreamGroupSource> source,
                   std::shared_ptr<const ArrayGroup> arrayGroup) override {
    return Selecting::Create(usage, std::move(source), std::move(arrayGroup));
  }
  ConfigPtr Create(std::string name, Usage usage, const ElementVectors& elementVectors,
                   std::shared_ptr<const ArrayGroup> arrayGroup,
                   BeamformingConfiguration::ReportProgress reportProgress) override {
    return Selecting::Create(std::move(name), usage, elementVectors, std::move(arrayGroup), std::move(reportProgress));
  }
  ConfigPtr Generate(BeamformingConfiguration::GeneratorVersion version, Usage usage,
                     const ElementVectors& elementVectors, std::shared_ptr<const ArrayGroup> arrayGroup,
                     BeamformingConfiguration::ReportProgress reportProgress,
                     const DisabledMicrophones& disabledMicrophones) override {
    return Selecting::Generate(version, usage, elementVectors, std::move(arrayGroup), std::move(reportProgress),
                               disabledMicrophones);
  }
  ConfigPtr Generate(Usage usage, const ElementVectors& elementVectors, std::shared_ptr<const ArrayGroup> arrayGroup,
                     BeamformingConfiguration::ReportProgress reportProgress,
                     const DisabledMicrophones& disabledMicrophones) override {
    return Selecting::Generate(usage, elementVectors, std::move(arrayGroup), std::move(reportProgress),
                               disabledMicrophones);
  }
  std::vector<std::string> ListBeamformingConfigs(Usage usage, const ElementVectors& elementVectors,
                                                  std::shared_ptr<const ArrayGroup> arrayGroup) override {
    return Selecting::ListBeamformingConfigs(usage, elementVectors, std::move(arrayGroup));
  }
};

bool InstallGeneratedSelection() {
  // A static local, since BeamformingConfiguration is given a bare pointer to it: the object must
  // outlive this call. It is constructed here at the latest, so the pointer refers to a finished
  // object.
  static GeneratedSelection selection;
  BeamformingConfiguration::InstallSelection(&selection);
  // The value carries no outcome; it exists so that the call can initialise a constant.
  return true;
}

// Its initialiser performs the installation during static initialisation. The order between
// translation units is not fixed, so initialisers elsewhere must not count on the selection being
// installed already.
const bool kSelectionInstalled = InstallGeneratedSelection();

}  // namespace

// Whatever links this family asks for this symbol (see its CMake declaration), so that this
// object, and with it the selection, is always linked.
extern "C" const bool zq_beamforming_selection_installed = kSelectionInstalled;

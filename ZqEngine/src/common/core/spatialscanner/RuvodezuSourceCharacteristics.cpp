#include <core/spatialscanner/RuvodezuSourceCharacteristics.h>

#include <core/spatialscanner/ZqSimplifiedFunctionalHandler.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kTemperatureKelvin = 293.15;
constexpr double kHumidityPercent = 60.0;
constexpr double kTargetDistanceMetres = 1.0;
constexpr double kDistanceToleranceMetres = 0.005;
constexpr const char* kLevelKind = "dB_rms_spl";

double WholeRangeLevel(const SplFrequencyProfile& profile) {
  const SplFrequencyBand sum =
      profile.Sum(profile.GetBands().front().lowerFrequency, profile.GetBands().back().upperFrequency);
  return SplFrequencyProfile::LevelDb(sum.pressure);
}

}  // namespace

RuvodezuSourceCharacteristics RuvodezuSourceCharacteristics::ReadProfile(const std::string& name,
                                                                         std::shared_ptr<ZqInputStream> document) {
  ZqSimplifiedFunctionalHandler handler;
  RuvodezuSourceCharacteristics record;
  record.name = name;
  std::vector<double> frequencies;
  std::vector<double> levels;
  std::string levelKind = "Invalid";
  handler.ReadValue({"profile", "distance"},
                    std::function<void(const double&)>([&record](const double& value) { record.distance = value; }));
  handler.ReadValueInto({"target-name"}, record.targetName);
  handler.ReadArrayValuesInto({"profile", "frequencies"}, frequencies);
  handler.ReadArrayValuesInto({"profile", "dbValues"}, levels);
  handler.ReadValueInto({"profile", "db-value-type"}, levelKind);
  // Problems of the document are logged by the handler and show in the checks below.
  ZqJsonParser::Parse(handler, std::move(document), 0);

  const std::string error = "Error in profile from " + name;
  if (!handler.AllPathsMatched()) {
    throw std::runtime_error(error + ": Missing '" + handler.GetFirstUnmatchedKey() + "' entry.");
  }
  if (levelKind != kLevelKind) {
    throw std::runtime_error(error + ": Expected 'db-value-type' to be 'dB_rms_spl'");
  }
  if (frequencies.size() < 3 || levels.size() != frequencies.size()) {
    throw std::runtime_error(error + ": Invalid number of frequency and SPL values.");
  }
  try {
    for (size_t i = 0; i + 1 < frequencies.size(); ++i) {
      record.profile.Append(
          SplFrequencyBand{frequencies[i], frequencies[i + 1],
                           SplFrequencyProfile::kReferencePressure * std::pow(10.0, levels[i] * 0.05)});
    }
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(error + ": " + e.what());
  }
  return record;
}

std::vector<RuvodezuSourceCharacteristics> RuvodezuSourceCharacteristics::LoadStoredProfiles(
    const std::filesystem::path& folder) {
  std::vector<RuvodezuSourceCharacteristics> result;
  for (const ZqCryptoUtils::ProtectedFile& file : ZqCryptoUtils::ListFilenamesInProtectedResourceDir(folder)) {
    RuvodezuSourceCharacteristics record;
    try {
      record = ReadProfile(file.FileName(), file.Open());
    } catch (const std::runtime_error& error) {
      // One damaged profile costs only itself.
      ZqPrintError("%s", error.what());
      continue;
    }
    RuvodezuSourceCharacteristics converted = record;
    if (std::abs(record.distance - kTargetDistanceMetres) > kDistanceToleranceMetres) {
      converted.distance = kTargetDistanceMetres;
      PropagateProfile(kTemperatureKelvin, kHumidityPercent, record.distance, kTargetDistanceMetres, converted.profile);
    }
    ZqPrintMessage("SPL %.2fdB (measured %.2fdB at %.1fm) for profile %s", WholeRangeLevel(converted.profile),
                   WholeRangeLevel(record.profile), record.distance, converted.targetName.c_str());
    result.push_back(std::move(converted));
  }
  return result;
}

#include <core/simulation/sound/PointSourceSimulator.h>
#include <core/simulation/sound/SoundSource.h>
#include <core/simulation/sound/WavFileSource.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "SimulationTestArrays.h"
#include "SimulationTestWav.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace point_source_configuration_test {

using namespace ZqSimulation;

namespace {

constexpr double kRateHz = 48000.0;

std::shared_ptr<const ArrayConfiguration> Array() {
  return MakeSimulationArray({{0.0f, 0.0f, 0.0f}, {0.2f, 0.0f, 0.0f}}, kRateHz, 256);
}

ZqValueList Numbers(std::vector<double> values) {
  ZqValueList list;
  for (double v : values) list.Add(ZqValue(v));
  return list;
}

ZqKeyValueList Sine(double spl, double frequency) {
  return ZqKeyValueList{{"type", "sin"}, {"spl", spl}, {"frequency", frequency}};
}

std::unique_ptr<PointSourceSimulator> Build(const ZqKeyValueList& object, double soundSpeed = 343.0,
                                            double temperature = 15.0,
                                            std::optional<std::filesystem::path> base = std::nullopt) {
  SpeedType<double> speed = soundSpeed;
  return std::make_unique<PointSourceSimulator>(object, Array(), speed, IdentityTransform(), temperature, base);
}

}  // namespace

TEST(PointSourceConfigurationTest, DefaultParametersBuildASineAtTenMetres) {
  const auto simulator = Build(PointSourceSimulator::DefaultParameters());
  EXPECT_EQ(simulator->CurrentSourcePosition(), (ZqPoint3f{0.0f, 0.0f, 10.0f}));
  EXPECT_EQ(simulator->GetTrack().size(), 1u);
  EXPECT_DOUBLE_EQ(simulator->GetParameters().gain, 1.0);
  EXPECT_FALSE(simulator->GetParameters().simulateSpreadingLoss);
  EXPECT_FALSE(simulator->GetParameters().simulateAttenuationLoss);
  EXPECT_DOUBLE_EQ(simulator->GetParameters().temperature, 20.0);
  EXPECT_DOUBLE_EQ(simulator->GetSoundSpeed(), 343.0);
  auto source = simulator->GetSoundSource();
  ASSERT_NE(dynamic_cast<SingleFrequencySource*>(source.get()), nullptr);
  // 80 dB: amplitude sqrt(2) x 0.01; a quarter period of 1 kHz is 12 samples.
  for (int i = 0; i < 12; ++i) source->GetSample();
  EXPECT_NEAR(source->GetSample(), std::sqrt(2.0) * 0.01, 1e-6);

  const auto defaults = PointSourceSimulator::DefaultParameters();
  std::vector<std::string> keys;
  for (const auto& pair : defaults) keys.push_back(pair.Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"position", "simulationParameters", "soundSource"}));
}

TEST(PointSourceConfigurationTest, ReadsParametersWithTheirDefaults) {
  struct Case {
    ZqKeyValueList parameters;
    double gain, temperature, humidity;
    bool spreading, attenuation;
    SpreadingLossType type;
  };
  const std::vector<Case> cases = {
      {ZqKeyValueList{{"gain", -6.0}}, std::pow(10.0, -0.3), 15.0, 60.0, false, false, spherical},
      {ZqKeyValueList{{"simulateSpreadingLoss", true}, {"spreadingLossType", "cylindrical"}, {"humidity", 30.0}}, 1.0,
       15.0, 30.0, true, false, cylindrical},
      {ZqKeyValueList{{"simulateAttenuationLoss", true}, {"temperature", 25.0}}, 1.0, 25.0, 60.0, false, true,
       spherical},
  };
  for (const auto& c : cases) {
    auto object = PointSourceSimulator::DefaultParameters();
    object.AddOrOverwrite({"simulationParameters", c.parameters});
    const auto simulator = Build(object);
    const auto& p = simulator->GetParameters();
    EXPECT_NEAR(p.gain, c.gain, 1e-12);
    EXPECT_DOUBLE_EQ(p.temperature, c.temperature);
    EXPECT_DOUBLE_EQ(p.humidity, c.humidity);
    EXPECT_EQ(p.simulateSpreadingLoss, c.spreading);
    EXPECT_EQ(p.simulateAttenuationLoss, c.attenuation);
    EXPECT_EQ(p.spreadingLossType, c.type);
  }
  PointSourceSimulator::SimulationParameters parameters;
  parameters.gain = std::pow(10.0, -0.3);
  EXPECT_NEAR(PointSourceSimulator::ParametersAsList(parameters).Get("gain").GetDouble(), -6.0, 1e-12);
}

TEST(PointSourceConfigurationTest, ReadsPositionsAndSources) {
  auto object = PointSourceSimulator::DefaultParameters();
  object.AddOrOverwrite({"soundSpeed", 330.0});
  ZqValueList track;
  track.Add(ZqValueList{ZqValue(0.0), Numbers({0.0, 0.0, 5.0})});
  track.Add(ZqValueList{ZqValue(1.0), Numbers({2.0, 0.0, 5.0})});
  object.AddOrOverwrite(
      {"position",
       ZqKeyValueList{{"track", track}, {"stopAtFinalTrackPoint", true}, {"trackResolutionInSeconds", 0.25}}});
  object.AddOrOverwrite(
      {"soundSource", ZqKeyValueList{{"type", "noise"}, {"spl", 70.0}, {"frequencyBand", Numbers({100.0, 2000.0})}}});
  const auto moving = Build(object);
  EXPECT_DOUBLE_EQ(moving->GetSoundSpeed(), 330.0);
  ASSERT_EQ(moving->GetTrack().size(), 4u);
  EXPECT_NEAR(moving->GetTrack()[3].second.x, 2.0f, 1e-6);
  auto* noise = dynamic_cast<NoiseSource*>(moving->GetSoundSource().get());
  ASSERT_NE(noise, nullptr);
  EXPECT_TRUE(noise->HasLowPassFilter());
  EXPECT_TRUE(noise->HasHighPassFilter());
  EXPECT_EQ(noise->GetDuration()->GetNanoSeconds(), 1000000000LL);

  // A point wins over a track; a duration gives the track its second entry.
  auto fixed = object;
  fixed.AddOrOverwrite(
      {"position", ZqKeyValueList{{"point", Numbers({1.0, 2.0, 3.0})}, {"duration", 2.0}, {"track", track}}});
  fixed.AddOrOverwrite({"soundSource", ZqKeyValueList{{"type", "triangle"}, {"spl", 60.0}, {"frequency", 100.0}}});
  const auto still = Build(fixed);
  ASSERT_EQ(still->GetTrack().size(), 2u);
  EXPECT_EQ(still->GetTrack()[1].first.GetNanoSeconds(), 2000000000LL);
  EXPECT_EQ(still->CurrentSourcePosition(), (ZqPoint3f{1.0f, 2.0f, 3.0f}));
  EXPECT_NE(dynamic_cast<NonSinusoidalPeriodicSource*>(still->GetSoundSource().get()), nullptr);
  EXPECT_EQ(still->GetSoundSource()->GetDuration()->GetNanoSeconds(), 2000000000LL);
}

TEST(PointSourceConfigurationTest, ResolvesWavPathsAgainstTheBaseFolder) {
  ZqTestTempFolder folder;
  WriteTestWav(folder / "tone.wav", 1, 48000, std::vector<int16_t>(100, 3276));
  for (const std::string& path : {std::string("tone.wav"), (folder / "tone.wav").string()}) {
    auto object = PointSourceSimulator::DefaultParameters();
    object.AddOrOverwrite({"soundSource", ZqKeyValueList{{"type", "wav"}, {"path", path}, {"loop", true}}});
    // An absolute path ignores the base folder.
    const auto base = path == "tone.wav" ? folder.Path() : std::filesystem::path("/nonexistent");
    const auto simulator = Build(object, 343.0, 15.0, base);
    auto source = simulator->GetSoundSource();
    ASSERT_NE(dynamic_cast<WavFileSource*>(source.get()), nullptr) << path;
    EXPECT_NEAR(source->GetSample(), 3276.0 / 32767.0, 1e-7) << path;
  }
}

TEST(PointSourceConfigurationTest, RefusesInvalidObjects) {
  const std::string signature =
      "ZqSimulation::PointSourceSimulator::PointSourceSimulator(const ZqKeyValueList &, std::shared_ptr<const "
      "ArrayConfiguration>, SpeedType<double> &, const ZqAffineTransformf &, CelsiusTemperatureType<double>, "
      "std::optional<std::filesystem::path>)";
  struct Case {
    const char* key;
    ZqValue value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"position", ZqValue(ZqKeyValueList{{"duration", 1.0}}),
       "Could not find any of the required keys `position` or `track`"},
      {"soundSource", ZqValue(ZqKeyValueList{{"type", "Sin"}, {"spl", 60.0}, {"frequency", 100.0}}),
       signature + ": unknown sound source type (Sin)"},
      {"soundSource",
       ZqValue(ZqKeyValueList{{"type", "noise"}, {"spl", 60.0}, {"frequencyBand", Numbers({900.0, 100.0})}}),
       "FrequencyRange<double>::FrequencyRange(const FrequencyType<FPT>, const FrequencyType<FPT>) [FPT = double]: "
       "end < start."},
      {"soundSource", ZqValue(Sine(60.0, 30000.0)),
       "virtual void ZqSimulation::SingleFrequencySource::CheckSignalMaxFrequency(const FrequencyType<double> &) "
       "const: Signal frequency (30000.000000Hz) is >= array nyquist limit (24000.000000Hz)"},
      {"simulationParameters", ZqValue(ZqKeyValueList{{"spreadingLossType", "conical"}}),
       "ZqSimulation::SpreadingLossType ZqSimulation::GetSpreadingLossTypeFromStr(std::string): Unknown "
       "SpreadingLossType conical"},
      {"soundSource", ZqValue(ZqKeyValueList{{"type", "sin"}, {"frequency", 100.0}}),
       "ZqKeyValueList::Get() Invalid key: spl"},
  };
  for (const auto& c : cases) {
    auto object = PointSourceSimulator::DefaultParameters();
    object.AddOrOverwrite({c.key, c.value});
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { Build(object); }), c.expected) << c.key;
  }
  ZqValueList oneWaypoint;
  oneWaypoint.Add(ZqValueList{ZqValue(0.0), Numbers({0.0, 0.0, 5.0})});
  auto object = PointSourceSimulator::DefaultParameters();
  object.AddOrOverwrite({"position", ZqKeyValueList{{"track", oneWaypoint}}});
  EXPECT_NE(ZqErrorText<std::invalid_argument>([&] { Build(object); }).find(": needs at least 2 waypoints."),
            std::string::npos);
  ZqKeyValueList noPosition{{"soundSource", Sine(60.0, 100.0)}};
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { Build(noPosition); }),
            "ZqKeyValueList::Get() Invalid key: position");
}

TEST(PointSourceConfigurationTest, SchemaDescribesTheObject) {
  const ZqKeyValueList schema = PointSourceSimulator::Schema().ToKeyValueList();
  const auto& properties = schema.Get("properties").GetKeyValueList();
  EXPECT_EQ(properties.Get("soundSpeed").GetKeyValueList().Get("description").GetString(),
            "Sound speed in meters/second (If not provided, user environment from file is used)");
  const auto& parameters = properties.Get("simulationParameters").GetKeyValueList().Get("properties").GetKeyValueList();
  EXPECT_EQ(parameters.Get("humidity").GetKeyValueList().Get("default").GetDouble(), 60.0);
  EXPECT_EQ(parameters.Get("spreadingLossType").GetKeyValueList().Get("enum").GetValueList().Size(), 2u);
  const auto& sources = properties.Get("soundSource").GetKeyValueList().Get("oneOf").GetValueList();
  ASSERT_EQ(sources.Size(), 6u);
  std::vector<std::string> types;
  for (size_t i = 0; i < sources.Size(); ++i) {
    types.push_back(sources[i]
                        .GetKeyValueList()
                        .Get("properties")
                        .GetKeyValueList()
                        .Get("type")
                        .GetKeyValueList()
                        .Get("const")
                        .GetString());
  }
  EXPECT_EQ(types, (std::vector<std::string>{"sin", "square", "sawtooth", "triangle", "noise", "wav"}));
  EXPECT_EQ(properties.Get("position").GetKeyValueList().Get("oneOf").GetValueList().Size(), 2u);
  ZqValueList required = schema.Get("required").GetValueList();
  std::vector<std::string> names;
  for (size_t i = 0; i < required.Size(); ++i) names.push_back(required[i].GetString());
  EXPECT_EQ(names, (std::vector<std::string>{"position", "soundSource"}));
}

}  // namespace point_source_configuration_test

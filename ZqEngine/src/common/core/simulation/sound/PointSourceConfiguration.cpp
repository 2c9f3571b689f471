/*
 * Turns a key-value description into a point-source simulator, and supplies the schema and the
 * default values for such descriptions. The constructor reads the simulation parameters, then the
 * position, which yields a track and perhaps a duration, then the sound source, which needs that
 * duration, and hands everything to Init. ParametersFromList and ParametersAsList translate
 * between the linear gain used in processing and the decibels used in the description. The key
 * names and defaults are written out separately in the reading code and in Schema(), so a change
 * to one has to be made in the other.
 */
#include <core/simulation/sound/PointSourceSimulator.h>

#include <core/audio/effects/AudioEffectsList.h>
#include <core/simulation/sound/WavFileSource.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace ZqSimulation {

namespace {

// Put in front of the message for an unknown sound source type, to tell where it was raised.
constexpr const char* kConstructorSignature =
    "ZqSimulation::PointSourceSimulator::PointSourceSimulator(const ZqKeyValueList &, std::shared_ptr<const "
    "ArrayConfiguration>, SpeedType<double> &, const ZqAffineTransformf &, CelsiusTemperatureType<double>, "
    "std::optional<std::filesystem::path>)";

// Shared by the 'point' and 'track' properties, so that both document the same axes.
const char* const kPointDescription =
    "The array coordinate system is a left-hand system, where +z is in-front-of the array, and +x and +y is right "
    "and up seen in the camera view.";

// The list must hold at least three numbers in the order x, y, z; there is no length check here,
// and further entries are ignored. Coordinates are narrowed to float, the precision of the track.
ZqPoint3f ReadPoint(const ZqValueList& xyz) {
  return ZqPoint3f{float(xyz[0].ConvertToDouble()), float(xyz[1].ConvertToDouble()), float(xyz[2].ConvertToDouble())};
}

// Writes out the values of a default-constructed SimulationParameters, so the defaults of the
// struct also serve a description that has no 'simulationParameters' key.
ZqKeyValueList DefaultParameterList() {
  return PointSourceSimulator::ParametersAsList(PointSourceSimulator::SimulationParameters{});
}

ReferencedLevel ReadLevel(const ZqKeyValueList& source) {
  return ReferencedLevel::FromDecibels(source.Get("spl").ConvertToDouble());
}

// Picks the source class by the 'type' key, compared exactly and with case. An empty duration is
// passed on as it is and sets no end from this side. The level is read per branch because a wav
// source has no 'spl' key.
std::shared_ptr<SoundSource> ReadSoundSource(const ZqKeyValueList& source, std::optional<ZqTimeInterval> duration,
                                             const std::optional<std::filesystem::path>& baseFolder) {
  const std::string type = source.Get("type").GetString();
  if (type == "sin") {
    return std::make_shared<SingleFrequencySource>(duration, ReadLevel(source),
                                                   source.Get("frequency").ConvertToDouble());
  }
  // The three waveforms share a class and the same keys, so only the name and the waveform
  // constant differ. A further waveform needs an entry here and its name in the loop in Schema().
  const std::pair<const char*, int32_t> periodic[] = {{"square", NonSinusoidalPeriodicSource::Square},
                                                      {"triangle", NonSinusoidalPeriodicSource::Triangle},
                                                      {"sawtooth", NonSinusoidalPeriodicSource::Sawtooth}};
  for (const auto& [name, waveform] : periodic) {
    if (type == name) {
      return std::make_shared<NonSinusoidalPeriodicSource>(duration, ReadLevel(source),
                                                           source.Get("frequency").ConvertToDouble(), waveform);
    }
  }
  if (type == "noise") {
    // Stays at -1 for both limits when no band is given. The schema only allows limits from 0
    // upwards, so this cannot be mistaken for a band from a valid description.
    FrequencyRange<double> band(-1.0, -1.0);
    if (source.HasKey("frequencyBand")) {
      const auto& limits = source.Get("frequencyBand").GetValueList();
      band = FrequencyRange<double>(limits[0].ConvertToDouble(), limits[1].ConvertToDouble());
    }
    return std::make_shared<NoiseSource>(duration, ReadLevel(source), band);
  }
  if (type == "wav") {
    // A relative path is resolved against the base folder, so a description can name wav files
    // that are stored with it.
    const std::filesystem::path path = ZqFileSystemUtils::ConvertPathToGlobalPathIfRelative(
        source.Get("path").GetString(), baseFolder.value_or(std::filesystem::path()));
    const bool loop = source.GetDefault("loop", ZqValue(false)).ConvertToBoolean();
    return std::make_shared<WavFileSource>(duration, path, loop);
  }
  throw std::invalid_argument(std::string(kConstructorSignature) + ": unknown sound source type (" + type + ")");
}

}  // namespace

// The inverse of ParametersFromList: a linear gain of 1 becomes 0 dB and a gain of 10 becomes 20
// dB. Both functions must use the same keys, because DefaultParameterList feeds the result of this
// one back into the other.
ZqKeyValueList PointSourceSimulator::ParametersAsList(const SimulationParameters& parameters) {
  return ZqKeyValueList{{"gain", 20.0 * std::log10(parameters.gain)},
                        {"simulateSpreadingLoss", parameters.simulateSpreadingLoss},
                        {"spreadingLossType", GetSpreadingLossTypeStr(parameters.spreadingLossType)},
                        {"simulateAttenuationLoss", parameters.simulateAttenuationLoss},
                        {"temperature", parameters.temperature},
                        {"humidity", parameters.humidity}};
}

// Each missing key falls back to its own default, so a partial list is fine. The temperature falls
// back to the argument, which lets the caller supply the value of the environment.
PointSourceSimulator::SimulationParameters PointSourceSimulator::ParametersFromList(
    const ZqKeyValueList& list, CelsiusTemperatureType<double> temperature) {
  SimulationParameters parameters;
  // Decibels of amplitude, hence the division by 20: 0 dB gives a factor of 1, 20 dB gives 10 and
  // -20 dB gives 0.1.
  parameters.gain = std::pow(10.0, list.GetDefault("gain", ZqValue(0.0)).ConvertToDouble() / 20.0);
  parameters.simulateSpreadingLoss = list.GetDefault("simulateSpreadingLoss", ZqValue(false)).ConvertToBoolean();
  parameters.spreadingLossType =
      GetSpreadingLossTypeFromStr(list.GetDefault("spreadingLossType", ZqValue("spherical")).GetString());
  parameters.simulateAttenuationLoss = list.GetDefault("simulateAttenuationLoss", ZqValue(false)).ConvertToBoolean();
  parameters.temperature = list.GetDefault("temperature", ZqValue(temperature)).ConvertToDouble();
  parameters.humidity = list.GetDefault("humidity", ZqValue(60.0)).ConvertToDouble();
  return parameters;
}

// The sound speed in the description wins over the argument, which is only read. The array and the
// effects list are set in the initializer list because Init uses both.
PointSourceSimulator::PointSourceSimulator(const ZqKeyValueList& object,
                                           std::shared_ptr<const ArrayConfiguration> array,
                                           SpeedType<double>& soundSpeed, const ZqAffineTransformf& arrayTransform,
                                           CelsiusTemperatureType<double> temperature,
                                           std::optional<std::filesystem::path> baseFolder)
    : mArray(std::move(array)),
      mSoundSpeed(object.GetDefault("soundSpeed", ZqValue(soundSpeed)).ConvertToDouble()),
      mArrayTransform(arrayTransform),
      mEffects(std::make_unique<AudioEffectsList>()) {
  const ZqKeyValueList parameterList = object.HasKey("simulationParameters")
                                           ? object.Get("simulationParameters").GetKeyValueList()
                                           : DefaultParameterList();
  const SimulationParameters parameters = ParametersFromList(parameterList, temperature);

  const ZqKeyValueList& position = object.Get("position").GetKeyValueList();
  std::optional<ZqTimeInterval> duration;
  Track track;
  // 'point' is looked at first, so a description holding both keys uses the point and ignores the
  // track.
  if (position.HasKey("point")) {
    const ZqPoint3f point = ReadPoint(position.Get("point").GetValueList());
    // One entry at time zero is enough for a source that stands still: the last entry of a track
    // stays in force for as long as the source sounds.
    track.emplace_back(ZqTimeInterval(), point);
    if (position.HasKey("duration")) {
      duration = ZqTimeInterval::Seconds(position.Get("duration").ConvertToDouble());
      track.emplace_back(*duration, point);
    }
  } else if (position.HasKey("track")) {
    Track waypoints;
    for (const auto& entry : position.Get("track").GetValueList()) {
      const auto& pair = entry.GetValueList();
      // Each entry is a pair of a time in seconds and a point. The first time has to be 0, since
      // rendering throws when the track does not begin there.
      waypoints.emplace_back(ZqTimeInterval::Seconds(pair[0].ConvertToDouble()), ReadPoint(pair[1].GetValueList()));
    }
    const bool stopAtEnd = position.GetDefault("stopAtFinalTrackPoint", ZqValue(false)).ConvertToBoolean();
    const double resolution = position.GetDefault("trackResolutionInSeconds", ZqValue(0.1)).ConvertToDouble();
    track = CreateTrackFromWaypoints(waypoints, ZqTimeInterval::Seconds(resolution));
    if (stopAtEnd) {
      // Taken from the waypoints and not from the finished track, whose last entry lies before the
      // final waypoint's time. Without this flag the duration stays empty, and the source goes on
      // sounding at its last position.
      duration = waypoints.back().first;
    }
  } else {
    throw std::invalid_argument("Could not find any of the required keys `position` or `track`");
  }

  // Has to come after the position, which decides the duration handed to the source here.
  auto source = ReadSoundSource(object.Get("soundSource").GetKeyValueList(), duration, baseFolder);
  Init(std::move(source), std::move(track), parameters);
}

// A complete description that the constructor can read: a 1 kHz sine at 80 dB, 10 m in front of
// the array, with default parameters.
ZqKeyValueList PointSourceSimulator::DefaultParameters() {
  return ZqKeyValueList{{"position", ZqKeyValueList{{"point", ZqValueList{ZqValue(0.0), ZqValue(0.0), ZqValue(10.0)}}}},
                        {"simulationParameters", DefaultParameterList()},
                        {"soundSource", ZqKeyValueList{{"type", "sin"}, {"spl", 80.0}, {"frequency", 1000.0}}}};
}

// Returned by value, so a caller may add keys of its own to the result. Only 'position' and
// 'soundSource' are required at the top level, which matches the constructor: it fetches these two
// without a default.
Json::Schema::Schema<Json::Schema::Object> PointSourceSimulator::Schema() {
  using namespace Json::Schema;
  Json::Schema::Schema<Object> schema("");
  schema.AddNumberProperty("soundSpeed", false)
      .SetDescription("Sound speed in meters/second (If not provided, user environment from file is used)");

  auto& parameters = schema.AddObjectProperty("simulationParameters", false);
  parameters.AddNumberProperty("gain", false).SetDefault(0.0).SetDescription("Initial source gain in dB");
  parameters.AddBooleanProperty("simulateSpreadingLoss", false)
      .SetDefault(false)
      .SetDescription("Enable/disable spreading loss simulation");
  parameters.AddStringProperty("spreadingLossType", false)
      .SetDefault("spherical")
      .SetEnum(ZqValueList{ZqValue("spherical"), ZqValue("cylindrical")})
      .SetDescription("Selected spreading loss type");
  parameters.AddBooleanProperty("simulateAttenuationLoss", false)
      .SetDefault(false)
      .SetDescription("Enable/disable attenuation loss simulation");
  parameters.AddNumberProperty("temperature", false)
      .SetDescription("Temperature in celsius (If not provided, user environment from file is used)");
  parameters.AddNumberProperty("humidity", false).SetDefault(60.0).SetDescription("Humidity in percent");

  // The two alternatives are told apart by their required key, 'point' or 'track'.
  auto& position = schema.AddOneOfProperty("position", true);
  auto& fixed = position.AddAlternative<Object>();
  auto& point = fixed.AddArrayProperty("point", true).SetDescription(kPointDescription);
  point.AddItem<Number>().SetDescription("x in meters");
  point.AddItem<Number>().SetDescription("y in meters");
  point.AddItem<Number>().SetDescription("z in meters");
  fixed.AddNumberProperty("duration", false)
      .SetDescription(
          "Source duration in seconds (If not set the source duration is infinite, or equals the length of the "
          "file)");
  auto& moving = position.AddAlternative<Object>();
  auto& track = moving.AddArrayProperty("track", true).SetDescription(kPointDescription);
  auto& entry = track.AddItem<Array>();
  entry.AddItem<Number>().SetDescription("Track entry timestamp in seconds relative to the source start time");
  auto& xyz = entry.AddItem<Array>().SetDescription("Source position in meters");
  xyz.AddItem<Number>().SetDescription("x");
  xyz.AddItem<Number>().SetDescription("y");
  xyz.AddItem<Number>().SetDescription("z");
  moving.AddBooleanProperty("stopAtFinalTrackPoint", false)
      .SetDefault(false)
      .SetDescription(
          "Stop injecting data at final track point (If `False`, the source duration is infinite, or equals the "
          "length of the file)");
  moving.AddNumberProperty("trackResolutionInSeconds", false)
      .SetDefault(0.1)
      .SetDescription(
          "The track simulation supports implicit linear interpolation with the provided time resolution (in "
          "seconds)");

  // Each alternative fixes 'type' to a different constant, so one description can match at most
  // one of them, as a one-of property demands.
  auto& source = schema.AddOneOfProperty("soundSource", true);
  for (const char* type : {"sin", "square", "sawtooth", "triangle"}) {
    auto& periodic = source.AddAlternative<Object>();
    periodic.AddStringProperty("type", true).SetConst(type);
    periodic.AddNumberProperty("spl", true).SetMinimum(0.0).SetDescription("Source SPL value in dB RMS");
    periodic.AddNumberProperty("frequency", true).SetMinimum(0.0).SetDescription("Source frequency in Hz");
  }
  auto& noise = source.AddAlternative<Object>();
  noise.AddStringProperty("type", true).SetConst("noise");
  noise.AddStringProperty("spectrum type", false).SetDefault("white").SetEnum(ZqValueList{ZqValue("white")});
  noise.AddNumberProperty("spl", true).SetMinimum(0.0).SetDescription("Source SPL value in dB RMS");
  auto& band = noise.AddArrayProperty("frequencyBand", false).SetDescription("Band limit noise source");
  band.AddItem<Number>().SetMinimum(0.0).SetDescription("Lower frequency in Hz");
  band.AddItem<Number>().SetMinimum(0.0).SetDescription("Upper frequency in Hz");
  auto& wav = source.AddAlternative<Object>();
  wav.AddStringProperty("type", true).SetConst("wav");
  wav.AddStringProperty("path", true).SetDescription("Path to wav file");
  wav.AddBooleanProperty("loop", false)
      .SetDefault(false)
      .SetDescription(
          "Loop data to fill the total duration of the source (If the source duration is not set, `loop=True` will "
          "cause the source to be infinite, or equals the length of the file).");
  return schema;
}

}  // namespace ZqSimulation

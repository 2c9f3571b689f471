/*
 * Computes a recording while it is being read: one stream group with 16-bit audio as stream 0 and
 * JPEG frames as stream 1, made from the description in a simulation folder. Open loads that
 * description and Build turns it into generators for noise and point sources, opened background
 * recordings and a frame template. The stream and time of the next block, mNextBlock and mCurrent,
 * form the read position that the readers share; reading or skipping a block ends in
 * AdvanceBlockIdentifier, which picks the next one. Noise, point sources and background recordings
 * keep positions of their own, so a seek has to place them along with mCurrent.
 */
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>

#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recording/format/ZqReadOnlyOpening.h>
#include <core/simulation/arraytypes/SimulatedArrayTypes.h>
#include <core/simulation/background/ArrayBackgroundFile.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/simulation/sound/ChannelDataSimulator.h>
#include <core/simulation/sound/PointSourceSimulator.h>
#include <core/simulation/sound/SpatialWhiteNoiseSimulator.h>
#include <core/simulation/video/VideoSimulator.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/array/description/ArrayDescription.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/io/ZqContainerDataBlock.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <utility>

namespace {

// This speed and the temperature below go to the point source simulators. The recording's
// OutsideTemperatureDuringRecording is a literal of its own in SourceAttributes, so a new
// temperature has to be set in both places to stay consistent.
constexpr double kSoundSpeedMetresPerSecond = 340.0;
constexpr double kTemperatureCelsius = 20.0;
constexpr float kJpegQuality = 0.8f;

// Used twice with the same angle: for the lens the frames are drawn with and for the attributes of
// the video stream. Both have to come from here, or a reader would place picture points
// differently from the renderer.
ZqKeyValueList CameraCalibration(double openingAngleDegrees) {
  ZqKeyValueList projection;
  projection.Add({"Horizontal opening angle", openingAngleDegrees});
  projection.Add({"Radial distortion correction", true});
  projection.Add({"3rd order correction factor", 0});
  projection.Add({"5th order correction factor", 0});
  projection.Add({"7th order correction factor", 0});
  ZqKeyValueList calibration;
  calibration.Add({"Camera position (x,y,z)", "0.0, 0.0, 0.0"});
  calibration.Add({"Camera rotation", 0});
  calibration.Add({"Rotation around y-axis", 0});
  calibration.Add({"Rotation around x-axis", 0});
  calibration.Add({"Image sensor x offset", 0});
  calibration.Add({"Image sensor y offset", 0});
  calibration.Add({"Lens projection", "Rectilinear"});
  calibration.Add({"LensProjetionKeyValueList", std::move(projection)});
  return calibration;
}

// Fixed values: nothing here is taken from the description, and Build fetches them anew on each
// run.
ZqKeyValueList SourceAttributes() {
  ZqKeyValueList environment;
  environment.Add({"OutsideTemperatureDuringRecording", 20});
  environment.Add({"TargetDistanceFromArray", 10});
  ZqKeyValueList attributes;
  attributes.Add({"Type", "File"});
  attributes.Add({"FileVersion", SimulationFolder::kFormatName});
  attributes.Add({"UserSetEnvironment", std::move(environment)});
  return attributes;
}

// A missing key stays distinct from 0, since callers treat them differently: a missing "end" of a
// background entry falls back to the duration in effect, while an "end" of 0 is passed on as 0.
std::optional<ZqTimeInterval> OptionalSeconds(const ZqKeyValueList& entry, const char* key) {
  if (!entry.HasKey(key)) {
    return std::nullopt;
  }
  return ZqTimeInterval::Seconds(SimulationDescription::CheckedSeconds(entry.Get(key).GetDouble(), key));
}

// The simulation folders this thread is opening, outermost first: a background recording that is
// one of them would open it again without end.
thread_local std::vector<std::filesystem::path> tOpeningFolders;

// The path with links, "." and ".." resolved, as far as it exists.
std::filesystem::path ResolvedPath(const std::filesystem::path& path) {
  // The overloads with an error code do not throw for a path that cannot be resolved; such a path
  // is compared by its absolute, normalised spelling instead.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) {
    resolved = std::filesystem::absolute(path, error).lexically_normal();
  }
  // "folder/" and "folder" name the same folder.
  while (!resolved.empty() && resolved.filename().empty() && resolved != resolved.root_path()) {
    // "a/b/" has an empty file name and becomes "a/b". The root has an empty file name too and is
    // its own parent, so without the root_path() test the loop would not end.
    resolved = resolved.parent_path();
  }
  return resolved;
}

// Keeps a folder on tOpeningFolders for as long as the object lives, also when the opening ends in
// an exception. Nested openings end in reverse order, so pop_back() removes the object's own
// entry; a copy would remove a second one, hence no copying.
class OpeningFolder {
 public:
  explicit OpeningFolder(const std::filesystem::path& folder) { tOpeningFolders.push_back(ResolvedPath(folder)); }
  ~OpeningFolder() { tOpeningFolders.pop_back(); }
  OpeningFolder(const OpeningFolder&) = delete;
  OpeningFolder& operator=(const OpeningFolder&) = delete;
};

// Compares resolved paths, so another spelling or a link to the same folder is found too. If
// folder A plays B and B names A as its background, the list is A, B when B's entries are checked,
// and the entry is refused.
void RefuseFolderBeingOpened(const std::filesystem::path& path, const std::string& key,
                             const std::filesystem::path& folderPath) {
  const std::filesystem::path resolved = ResolvedPath(path);
  std::vector<std::filesystem::path> folders = tOpeningFolders;
  // Called from Open, the folder is on the list already; adding it here keeps the check from
  // depending on that.
  folders.push_back(ResolvedPath(folderPath));
  for (const std::filesystem::path& folder : folders) {
    if (resolved == folder) {
      SimulationDescription::Refuse(
          key, path.string(),
          "is the simulation folder " + folder.string() + " being opened, which cannot play itself as background");
    }
  }
}

ZqColor White() { return ZqColor(1.0f, 1.0f, 1.0f, 1.0f); }
ZqColor Black() { return ZqColor(0.0f, 0.0f, 0.0f, 1.0f); }

// Simulation folders open through the recording-file utilities with this reader.
const MultiplexedInputStreamsRegistry::Registrar kRegistrar(FileVersion::Storage_Version_ZqSimulation, [] {
  return std::make_shared<SimulatedMultiplexedInputStreams>();
});

}  // namespace

SimulatedMultiplexedInputStreams::SimulatedMultiplexedInputStreams() = default;
SimulatedMultiplexedInputStreams::~SimulatedMultiplexedInputStreams() = default;

void SimulatedMultiplexedInputStreams::Open(const std::string& folderPath) {
  const SimulationFolder folder{std::filesystem::path(folderPath)};
  // Read once and kept, because Build and the error handling below also decide by it whether they
  // may write into the folder.
  mReadOnly = ZqReadOnlyOpening::Active();
  bool described = true;
  if (mReadOnly) {
    std::error_code error;
    // If it cannot be told whether the description exists, it counts as existing: loading it then
    // fails with the real reason, instead of the default simulation opening in its place.
    described = std::filesystem::exists(folder.DescriptionPath(), error) || error;
  } else {
    folder.CreateDefaultDescriptionIfMissing();
  }
  // Has to be in place before Build, which opens the background recordings: their own openings
  // look for this folder on the list.
  const OpeningFolder opening(folder.GetFolder());
  try {
    CheckCancellation(0.0);
    // Only read, a folder without a description opens as it would once the description is written.
    Build(folder.GetFolder(), described ? folder.LoadDescription() : SimulationFolder::DefaultDescription());
  } catch (const std::exception& error) {
    if (mOpeningCancelled) {
      // Nothing is wrong with the folder: it was given up on.
      throw;
    }
    // Only read, the folder gets no report: the failure's text goes with the exception instead.
    if (mReadOnly) throw std::runtime_error(ReportedText(error));
    // The report is written before the schema, and both before the exception leaves, as the
    // exception itself carries no text.
    folder.ReportError(ReportedText(error));
    folder.WriteSchemaIfMissing();
    // Exactly std::exception, not a derived type: LoadArrayBackgroundFiles takes this type as the
    // sign that the reason lies in the folder's error report, and fetches it from there when this
    // folder is the background of another one.
    throw std::exception();
  }
  // Clears what an earlier failed opening left behind, so that a folder that opens does not keep a
  // stale report.
  if (!mReadOnly) folder.DeleteErrorReport();
}

// Whatever the progress call throws counts as giving up. The flag is needed because Open catches
// these exceptions together with real failures and would otherwise write an error report into a
// folder that has nothing wrong with it.
void SimulatedMultiplexedInputStreams::CheckCancellation(double fraction) {
  try {
    ReportProgressAndCheckCancellation(fraction);
  } catch (...) {
    mOpeningCancelled = true;
    throw;
  }
}

// Makes the text for the error report. Running out of memory while mReading is "pointSources[2]",
// for example, gives: Cannot read "pointSources[2]": std::bad_alloc. Other exceptions keep their
// own text.
std::string SimulatedMultiplexedInputStreams::ReportedText(const std::exception& error) const {
  // The standard library's own texts ("std::bad_alloc", "vector") say nothing of the cause:
  // the key being read says where it lies.
  const bool bare = dynamic_cast<const std::bad_alloc*>(&error) != nullptr ||
                    dynamic_cast<const std::length_error*>(&error) != nullptr || std::string(error.what()) == "vector";
  if (bare && !mReading.empty()) {
    return "Cannot read \"" + mReading + "\": " + error.what();
  }
  return error.what();
}

// The order of the steps matters: the array comes first because the simulators are built on it,
// the duration follows the sources it may depend on, the noise needs the duration, and the read
// position comes last since it uses all of them. mReading follows along for ReportedText.
void SimulatedMultiplexedInputStreams::Build(const std::filesystem::path& folderPath, const ZqKeyValueList& loaded) {
  const SimulationFolder folder(folderPath);
  // A copy, because a missing start time is added to it further down.
  ZqKeyValueList description = loaded;
  if (SimulationDescription::RequestsHelp(description) && !mReadOnly) {
    folder.WriteSchemaIfMissing();
  }
  // Without a value the recording lasts until its last source or background ends, which is known
  // only after those have been set up.
  const std::optional<double> durationInEffect = SimulationDescription::DurationInEffectSeconds(description);
  const std::string arrayType = SimulationDescription::ArrayTypeInEffect(description);
  const std::optional<ZqVersion> firmware = SimulationDescription::Firmware(description);
  mSourceAttributes = SourceAttributes();

  std::shared_ptr<const ArrayConfiguration> array;
  // The key that CheckArraySize blames if the array is refused; with backgrounds the array comes
  // from the first file, not from "array".
  std::string arrayKey = "array";
  if (SimulationDescription::BackgroundEntryCount(description) > 0) {
    mReading = "backgroundArrayFiles";
    array = LoadArrayBackgroundFiles(description, arrayType, durationInEffect, folderPath);
    arrayKey = "backgroundArrayFiles[0].path";
  } else {
    mReading = "array";
    const double sampleRate = SimulationDescription::SampleRate(description);
    const std::optional<std::string> arrayValue =
        description.HasKey("array") ? std::optional<std::string>(description.Get("array").GetString()) : std::nullopt;
    SimulatedArray simulated = SimulatedArrayTypes::Build(arrayValue, sampleRate, firmware);
    array = simulated.configuration;
    mGroupAttributes = std::move(simulated.groupAttributes);
  }
  // Checked before the simulators below are made, so that an array without microphones or with
  // oversized blocks is refused before they are built on it.
  CheckArraySize(*array, arrayKey, description);
  CheckCancellation(0.2);

  if (description.HasKey("pointSources")) {
    SimulationDescription::CheckPointSourceCount(description);
    SpeedType<double> soundSpeed = kSoundSpeedMetresPerSecond;
    const ZqAffineTransform<float> identity(ZqAffineTransform<float>::Prepend);
    const ZqValueList& elements = description.Get("pointSources").GetValueList();
    uint64_t trackEntries = 0;
    for (size_t index = 0; index < elements.Size(); ++index) {
      mReading = "pointSources[" + std::to_string(index) + "]";
      const ZqKeyValueList& element = elements[index].GetKeyValueList();
      const SimulationDescription::PointSourceTiming timing =
          SimulationDescription::ReadPointSourceTiming(element, durationInEffect);
      SimulationDescription::CheckPointSource(element, index, trackEntries);
      // Checked ahead of the simulator, so that a path to something else is refused under its own
      // key.
      RequireRegularWavFile(element, mReading, folderPath);
      SimulatedAudioPointSource source;
      source.label = timing.label;
      source.start = ZqTimeInterval::Seconds(timing.startSeconds);
      source.end = ZqTimeInterval::Seconds(timing.endSeconds);
      source.simulator = std::make_unique<ZqSimulation::PointSourceSimulator>(element, array, soundSpeed, identity,
                                                                              kTemperatureCelsius, folderPath);
      mPointSources.push_back(std::move(source));
      // The sources share the progress from 0.2 to 0.8: with three of them the steps are 0.4, 0.6
      // and 0.8.
      CheckCancellation(0.2 + 0.6 * double(index + 1) / double(elements.Size()));
    }
  }

  if (durationInEffect) {
    mDuration = ZqTimeInterval::Seconds(*durationInEffect);
  } else {
    // The latest end wins: sources ending at 4 s and 7 s with a background ending at 5 s give 7 s.
    // With neither, the duration stays 0 and AudioBlockAt finds no block.
    mDuration = ZqTimeInterval(0);
    for (const SimulatedAudioPointSource& source : mPointSources) {
      mDuration = std::max(mDuration, source.end);
    }
    for (const auto& background : mBackgroundFiles) {
      mDuration = std::max(mDuration, background->GetEnd());
    }
  }

  mReading = "ambientNoiseLevel";
  const double levelDb = SimulationDescription::AmbientNoiseLevelDb(description);
  // The level is a sound pressure in dB above the threshold of hearing, and 0.05 is 1/20: 40 dB
  // gives 100 times the threshold.
  mNoise = std::make_unique<ZqSimulation::SpatialWhiteNoiseSimulator>(
      mDuration, array, ReferencedLevel(ThresholdOfHearingInPascals * std::pow(10.0, levelDb * 0.05)));
  mReading.clear();
  CheckCancellation(0.9);

  if (const std::optional<ZqTimestamp> start = SimulationDescription::StartTimestamp(description)) {
    mStart = *start;
  } else {
    // The time chosen now is stored in the description, so that the next opening gives the same
    // timestamps. Opened read-only, it is not stored, and a later opening takes a new one.
    mStart = ZqTimestamp::Now();
    description.AddOrOverwrite({"timestamp", mStart});
    if (!mReadOnly) folder.StoreDescription(description);
  }

  // The sample period times the samples per channel: a period of 20 000 ns and 256 samples give
  // blocks of 5.12 ms.
  mBlockDuration =
      ArrayDescription::AudioNetworkProtocol::GetSamplePeriodForArraySampleRate(array->GetArraySampleRate());
  mBlockDuration *= static_cast<long long>(array->GetSamplesPerChannel());
  // NextAudioBlockTimestamp divides by this duration, so 0 must not get past here. An array with 0
  // samples per channel passes CheckArraySize and is stopped by this test.
  if (mBlockDuration.GetNanoSeconds() <= 0) {
    throw std::invalid_argument("The simulated array gives audio blocks of no duration (" +
                                std::to_string(array->GetSamplesPerChannel()) + " samples per channel)");
  }

  mReading = "video";
  if (const std::optional<SimulationDescription::VideoSettings> video = SimulationDescription::ReadVideo(description)) {
    SetUpVideo(folderPath, *video, *array);
  } else {
    // No video: the negative size makes NextVideoBlockTimestamp put the next frame in the distant
    // future, and the empty mFrame makes ReadNextBlock end the stream for stream 1. The angle
    // still appears in that stream's attributes.
    mOpeningAngleDegrees = 45.0;
    mVideoSize = ZqSize2<int>(-1, -1);
    mFrame.reset();
  }
  mReading.clear();

  // Puts the generators and backgrounds at the start as well, so it has to follow the block
  // duration and the video settings.
  SetReadPosition(mStart);
}

void SimulatedMultiplexedInputStreams::CheckArraySize(const ArrayConfiguration& array, const std::string& key,
                                                      const ZqKeyValueList& description) {
  // The text quoted in a refusal: the array type, or the path of the first background file, which
  // supplied the array.
  const std::string value =
      key == "array"
          ? SimulationDescription::ArrayTypeInEffect(description)
          : description.Get("backgroundArrayFiles").GetValueList()[0].GetKeyValueList().Get("path").GetString();
  // A negative count becomes 0 and is refused below; converted straight to unsigned it would turn
  // into a huge number.
  const uint64_t channels = uint64_t(std::max<int64_t>(0, int64_t(array.GetNumberOfChannels())));
  if (channels == 0 || array.GetMicrophoneElements().empty()) {
    SimulationDescription::Refuse(key, value, "describes an array without microphones");
  }
  const uint64_t samples = uint64_t(std::max<int64_t>(0, int64_t(array.GetSamplesPerChannel())));
  if (channels * samples > SimulationDescription::kMaximumBlockValues) {
    SimulationDescription::Refuse(key, value,
                                  "gives audio blocks of " + std::to_string(channels) + " channels of " +
                                      std::to_string(samples) + " samples, more than the limit of " +
                                      std::to_string(SimulationDescription::kMaximumBlockValues) + " samples");
  }
}

// Looks at sound sources of type "wav" that have a path. Other elements pass unchecked here and go
// to the point source simulator as they are.
void SimulatedMultiplexedInputStreams::RequireRegularWavFile(const ZqKeyValueList& element, const std::string& key,
                                                             const std::filesystem::path& folderPath) {
  if (!element.HasKey("soundSource")) {
    return;
  }
  const ZqKeyValueList& source = element.Get("soundSource").GetKeyValueList();
  if (!source.HasKey("type") || source.Get("type") != ZqValue("wav") || !source.HasKey("path")) {
    return;
  }
  SimulationFolder::RequireRegularFile(
      ZqFileSystemUtils::ConvertPathToGlobalPathIfRelative(source.Get("path").GetString(), folderPath),
      key + ".soundSource.path");
}

void SimulatedMultiplexedInputStreams::SetUpVideo(const std::filesystem::path& folderPath,
                                                  const SimulationDescription::VideoSettings& video,
                                                  const ArrayConfiguration& array) {
  mOpeningAngleDegrees = video.openingAngleDegrees;
  mVideoSize = ZqSize2<int>(video.width, video.height);
  mFramePeriod = video.framePeriod;
  // Built from the same calibration that GetStreamAttributes publishes, so that labels are drawn
  // where a reader of the stream expects them.
  mLens = std::make_shared<const CameraLens>(CameraCalibration(mOpeningAngleDegrees),
                                             array.GetArrayDescription().GetArraySerial());
  SceneFrameConfig frame;
  frame.background.kind = SceneFrameElement::FilledRectangle;
  frame.background.width = video.width;
  frame.background.height = video.height;
  frame.background.position = ZqPoint3<float>(0.0f, 0.0f, 0.001f);
  frame.background.labelColor = White();
  frame.background.fillColor = Black();
  frame.lens = mLens;
  mLabelFgColor = video.labelFgColor;
  mLabelBgColor = video.labelBgColor;
  if (video.globalImage) {
    const std::filesystem::path path =
        ZqFileSystemUtils::ConvertPathToGlobalPathIfRelative(*video.globalImage, folderPath);
    SimulationFolder::RequireRegularFile(path, "video.globalImage");
    std::vector<char> content = ZqFileSystemUtils::ReadContentsOfFile(path, true);
    // The reader appends a 0 byte after the file's content.
    content.pop_back();
    frame.background.image =
        JpegCodec::DecodeJpegToRaw(std::make_shared<ZqContainerDataBlock<std::vector<char>>>(std::move(content)));
    frame.background.kind = SceneFrameElement::Image;
  } else {
    // Without an image the background stays the filled rectangle set above, and just its colour
    // changes.
    frame.background.fillColor = VideoSimulator::ColorFromHexString(video.globalColor);
  }
  // Serves as the template for all frames: ReadVideoBlock replaces its elements each time and
  // leaves the background alone unless a background recording delivers a picture.
  mFrame = std::move(frame);
}

// Opens the background recordings in the order of the description and returns the array of the
// first one, whose group attributes the simulation takes over as well.
std::shared_ptr<const ArrayConfiguration> SimulatedMultiplexedInputStreams::LoadArrayBackgroundFiles(
    const ZqKeyValueList& description, const std::string& arrayType, std::optional<double> fileDurationSeconds,
    const std::filesystem::path& folderPath) {
  // These keys would describe a second array beside the one the recordings bring along.
  if (description.HasKey("array") || description.HasKey("sampleRate") || description.HasKey("firmware")) {
    throw std::invalid_argument(SimulationDescription::BackgroundArrayKeysRefusal(arrayType));
  }
  std::shared_ptr<const ArrayConfiguration> array;
  const ZqValueList& entries = description.Get("backgroundArrayFiles").GetValueList();
  for (size_t index = 0; index < entries.Size(); ++index) {
    const ZqKeyValueList& entry = entries[index].GetKeyValueList();
    const std::string key = "backgroundArrayFiles[" + std::to_string(index) + "].path";
    const std::filesystem::path path =
        ZqFileSystemUtils::ConvertPathToGlobalPathIfRelative(entry.Get("path").GetString(), folderPath);
    SimulationFolder::RequireRegularFile(path, key, true);
    // Must come before the ArrayBackgroundFile is made, since two folders naming each other would
    // otherwise go on opening one another.
    RefuseFolderBeingOpened(path, key, folderPath);
    const ZqTimeInterval start = OptionalSeconds(entry, "start").value_or(ZqTimeInterval(0));
    std::optional<ZqTimeInterval> end = OptionalSeconds(entry, "end");
    // A stated duration ends the background too. Without one the end stays open, and the file's
    // own GetEnd() later counts towards the duration in Build.
    if (!end && fileDurationSeconds) {
      end = ZqTimeInterval::Seconds(*fileDurationSeconds);
    }
    const std::optional<ZqTimeInterval> clipStart = OptionalSeconds(entry, "clipStart");
    const std::optional<ZqTimeInterval> clipEnd = OptionalSeconds(entry, "clipEnd");
    const bool useVideo = entry.HasKey("useVideo") ? entry.Get("useVideo").GetBoolean() : false;
    const double gainDb = entry.HasKey("gain") ? entry.Get("gain").GetDouble() : 0.0;
    // Decibels to an amplitude factor: 20 dB gives 10, -20 dB gives 0.1. A value such as 7000 dB
    // would be 10 to the power 350, more than a double holds, and is refused below as infinite.
    const double gain = std::pow(10.0, gainDb * 0.05);
    if (!std::isfinite(gain)) {
      throw std::invalid_argument("Background gain must be a finite number of dB (" + std::to_string(gainDb) + ")");
    }
    try {
      mBackgroundFiles.push_back(
          std::make_unique<ArrayBackgroundFile>(path, start, end, useVideo, gain, clipStart, clipEnd));
    } catch (const std::exception& error) {
      // A simulation folder played as background says why it failed in its own report only.
      if (typeid(error) == typeid(std::exception)) {
        // Puts the nested folder's reason into this exception, so that the outer folder's report
        // names both the key and the cause. Without a readable text the original exception goes on
        // unchanged.
        const std::optional<ZqKeyValueList> report = SimulationFolder(path).ReadErrorReport();
        if (report && report->HasKey("error") && report->Get("error").GetValueType() == ZqValue::ZqValueType::String) {
          throw std::invalid_argument("Cannot open \"" + key + "\" (" + path.string() +
                                      "): " + report->Get("error").GetString());
        }
      }
      throw;
    }
    if (!array) {
      array = mBackgroundFiles.front()->GetArrayConfiguration();
      mGroupAttributes = mBackgroundFiles.front()->GetGroupAttributes();
    }
  }
  // Audio blocks are mixed sample by sample into one layout, the first file's, so the others have
  // to match it.
  for (const auto& background : mBackgroundFiles) {
    if (!background->IsCompatibleWith(*mBackgroundFiles.front())) {
      throw std::invalid_argument(
          "All provided array background files need to be from the same array geometry and with the same sample "
          "frequency");
    }
  }
  return array;
}

// With the noise gone and the position on the audio stream, the next ReadNextBlock ends the
// stream. The background recordings and the frame template stay.
void SimulatedMultiplexedInputStreams::Close() {
  mPointSources.clear();
  mNoise.reset();
  mNextBlock = StreamIdentifier{0, 0};
  mCurrent = mStart;
}

// Has no effect: blocks are computed as they are read, and the setting is not passed on to the
// background recordings.
void SimulatedMultiplexedInputStreams::SetCachingDisabled(bool) {}

uint64_t SimulatedMultiplexedInputStreams::GetStreamGroupCount() { return 1; }

// Two even without video; stream 1 is then announced but gives no blocks.
uint64_t SimulatedMultiplexedInputStreams::GetStreamCount(uint64_t) { return 2; }

ZqKeyValueList SimulatedMultiplexedInputStreams::GetSourceAttributes() { return mSourceAttributes; }

ZqKeyValueList SimulatedMultiplexedInputStreams::GetGroupAttributes(uint64_t) { return mGroupAttributes; }

ZqKeyValueList SimulatedMultiplexedInputStreams::GetStreamAttributes(StreamIdentifier identifier) {
  ZqKeyValueList attributes;
  if (identifier.streamIndex == 0) {
    attributes.Add({"Type", "ArrayAudio"});
    // ArraySimulatorImpl::Start compares this text and the type above to decide whether microphone
    // gains apply, so both have to keep matching the samples ReadAudioBlock makes.
    attributes.Add({"ArrayAudioFormat", "Int16Interleaved"});
  } else {
    attributes.Add({"Type", "VideoStream"});
    attributes.Add({"VideoFormat", "MotionJpeg"});
    attributes.Add({"CameraCalibration", CameraCalibration(mOpeningAngleDegrees)});
  }
  return attributes;
}

std::shared_ptr<const MultiplexedStreamBlock> SimulatedMultiplexedInputStreams::ReadNextBlock() {
  if (mNextBlock == StreamIdentifier{0, 0}) {
    return ReadAudioBlock();
  }
  if (mNextBlock == StreamIdentifier{0, 1} && mFrame) {
    return ReadVideoBlock();
  }
  ThrowEndOfStream();
}

std::shared_ptr<const MultiplexedStreamBlock> SimulatedMultiplexedInputStreams::ReadAudioBlock() {
  // The noise runs out with the last block read in a row; after skipped blocks the position says
  // it (the noise does not move on a skip).
  if (!mNoise || !mNoise->HasNextBlock() || !AudioBlockAt(mCurrent)) {
    ThrowEndOfStream();
  }
  // The noise block doubles as the mixing buffer: its size sets the length of the result, and
  // everything else is added into it.
  const std::shared_ptr<ZqDataBlock> mix = mNoise->GetNextBlock();
  int16_t* samples = static_cast<int16_t*>(mix->Data());
  const size_t count = mix->Size() / sizeof(int16_t);
  const ZqTimeInterval offset = mCurrent - mStart;
  // A block of another length than the simulated one is mixed over the samples both hold.
  for (const auto& background : mBackgroundFiles) {
    if (const std::shared_ptr<const ZqDataBlock> block = background->ReadAudioBlock(offset)) {
      ZqSimulation::MixScaledSaturating(samples, static_cast<const int16_t*>(block->Data()), background->GetGain(),
                                        std::min<size_t>(count, block->Size() / sizeof(int16_t)));
    }
  }
  for (SimulatedAudioPointSource& source : mPointSources) {
    if (PointSourceIsActive(source, mCurrent)) {
      // A simulator is asked for a block only while its source is active, so its sound starts at
      // its beginning when the source's start time is reached.
      const std::shared_ptr<ZqDataBlock> block = source.simulator->GetNextBlock();
      ZqSimulation::MixSaturating(samples, static_cast<const int16_t*>(block->Data()),
                                  std::min<size_t>(count, block->Size() / sizeof(int16_t)));
    }
  }
  auto result = std::make_shared<MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 0}, mCurrent}, mix});
  // Moves mCurrent, so the block above has to be stamped first.
  AdvanceBlockIdentifier();
  return result;
}

std::shared_ptr<const MultiplexedStreamBlock> SimulatedMultiplexedInputStreams::ReadVideoBlock() {
  SceneFrameConfig& frame = *mFrame;
  frame.elements.clear();
  int unlabelled = 1;
  for (const SimulatedAudioPointSource& source : mPointSources) {
    if (!PointSourceIsActive(source, mCurrent)) {
      continue;
    }
    SceneFrameElement element;
    element.kind = SceneFrameElement::FilledCircle;
    element.width = 30;
    element.height = 0;
    element.position = source.simulator->CurrentSourcePosition();
    element.labelColor = VideoSimulator::ColorFromHexString(mLabelFgColor);
    element.fillColor = VideoSimulator::ColorFromHexString(mLabelBgColor);
    // Numbers count the active sources without a label: "", "Pump", "" show as 1, Pump, 2, and
    // once the first has ended the third shows as 1.
    element.label = source.label.empty() ? std::to_string(unlabelled++) : source.label;
    frame.elements.push_back(std::move(element));
  }
  const ZqTimeInterval offset = mCurrent - mStart;
  for (const auto& background : mBackgroundFiles) {
    if (const std::shared_ptr<const ZqDataBlock> picture = background->ReadVideoFrame(offset)) {
      // Stays in the template, so later frames show this picture until another one replaces it. If
      // several backgrounds deliver one, the last in the list wins.
      frame.background.image = JpegCodec::DecodeJpegToRaw(picture);
      frame.background.kind = SceneFrameElement::Image;
    }
  }
  // Made at the first frame, so reading audio alone does not create a renderer.
  if (!mRenderer) {
    mRenderer = std::make_unique<VideoFrameRenderer>();
  }
  auto result = std::make_shared<MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 1}, mCurrent},
                             mRenderer->EncodeFrame(frame, mVideoSize.width, mVideoSize.height, kJpegQuality)});
  AdvanceBlockIdentifier();
  return result;
}

// Asking for the stream that is not next moves the position forward to that stream's next block
// and leaves out what lies between. An unknown stream gives null and leaves the position as it is.
std::shared_ptr<const MultiplexedStreamBlock> SimulatedMultiplexedInputStreams::ReadNextBlockOfStream(
    StreamIdentifier identifier) {
  if (identifier != mNextBlock) {
    if (identifier == StreamIdentifier{0, 1}) {
      mNextBlock = identifier;
      mCurrent = NextVideoBlockTimestamp(mCurrent);
    } else if (identifier == StreamIdentifier{0, 0}) {
      // A frame is next: the audio block due at its time or after it has not been read yet.
      mNextBlock = identifier;
      mCurrent = AudioBlockTimestampAtOrAfter(mCurrent);
    } else {
      return nullptr;
    }
  }
  return ReadNextBlock();
}

BlockIdentifier SimulatedMultiplexedInputStreams::GetIdentifierForNextBlock() {
  // After the last audio block there is none to name, as in a stored recording: a player looping
  // the recording goes back to its start without reading past the end, and a reader skipping
  // to the end gets there.
  if (mNextBlock == StreamIdentifier{0, 0} && !AudioBlockAt(mCurrent)) {
    ThrowEndOfStream();
  }
  return BlockIdentifier{mNextBlock, mCurrent};
}

void SimulatedMultiplexedInputStreams::SkipNextBlock() {
  // At the end there is nothing to skip.
  GetIdentifierForNextBlock();
  const ZqTimeInterval offset = mCurrent - mStart;
  // The background recordings have read positions of their own and must pass this block too, or
  // they would fall behind mCurrent.
  for (const auto& background : mBackgroundFiles) {
    background->SkipBlock(offset);
  }
  AdvanceBlockIdentifier();
}

// Rounds up to the start of an audio block: with 5 ms blocks, 12 ms after the start becomes 15 ms,
// and a time before the start becomes the start.
void SimulatedMultiplexedInputStreams::SetReadPosition(const ZqTimestamp& timestamp) {
  const ZqTimestamp position = AudioBlockTimestampAtOrAfter(timestamp);
  SetReadPositionToBlock(BlockIdentifier{StreamIdentifier{0, 0}, position});
  // A drawn frame due at the same time comes first, as everywhere in the recording: without this
  // the frame at the start would never be read. Frames of a background recording follow that
  // recording's own order instead.
  const ZqTimeInterval offset = position - mStart;
  const bool backgroundVideo = std::any_of(mBackgroundFiles.begin(), mBackgroundFiles.end(), [&](const auto& file) {
    return file->GetVideoStream().has_value() && file->IsActive(offset);
  });
  // Asks for the first frame after the nanosecond before the position, which is the position
  // itself exactly when a frame is due there. Changing the stream is enough, since the generators
  // have been placed for this time already.
  if (!backgroundVideo && NextVideoBlockTimestamp(position - ZqTimeInterval(1)) == position) {
    mNextBlock = StreamIdentifier{0, 1};
  }
}

// Takes the timestamp as given, without rounding, and places all generators to match.
void SimulatedMultiplexedInputStreams::SetReadPositionToBlock(const BlockIdentifier& identifier) {
  mCurrent = identifier.sampleTimestamp;
  mNextBlock = identifier.streamIdentifier;
  const ZqTimeInterval offset = mCurrent - mStart;
  if (mNoise) {
    mNoise->Reset(offset);
  }
  for (const auto& background : mBackgroundFiles) {
    background->PlaceForBlockPosition(offset);
  }
  for (SimulatedAudioPointSource& source : mPointSources) {
    // An active source continues from the time since its own start: at 10 s, one that started at 4
    // s is placed at 6 s. An inactive one goes back to 0, ready for its start to come.
    source.simulator->Reset(PointSourceIsActive(source, mCurrent) ? offset - source.start : ZqTimeInterval(0));
  }
}

ZqTimestamp SimulatedMultiplexedInputStreams::GetStartTimestamp() { return mStart; }

// The first block boundary after the duration: with 5 ms blocks, durations of 12 ms and of exactly
// 10 ms both end at 15 ms.
ZqTimestamp SimulatedMultiplexedInputStreams::GetEndTimestamp() { return NextAudioBlockTimestamp(mStart + mDuration); }

ZqTimestamp SimulatedMultiplexedInputStreams::GetCurrentTimestamp() { return mCurrent; }

// A block counts if it starts before the duration is over, even if it reaches beyond: with 5 ms
// blocks and 12 ms the last one starts at 10 ms.
bool SimulatedMultiplexedInputStreams::AudioBlockAt(ZqTimestamp timestamp) const {
  return mNoise && timestamp - mStart < mDuration;
}

// Both ends are included, so a source still sounds in a block that starts exactly at its end.
bool SimulatedMultiplexedInputStreams::PointSourceIsActive(const SimulatedAudioPointSource& pointSource,
                                                           ZqTimestamp timestamp) const {
  return mStart + pointSource.start <= timestamp && timestamp <= mStart + pointSource.end;
}

// Strictly after t: with 5 ms blocks, both 10 ms and 12 ms after the start give 15 ms. Times
// before the start need their own answer, as the division rounds towards zero and would skip the
// first block.
ZqTimestamp SimulatedMultiplexedInputStreams::NextAudioBlockTimestamp(ZqTimestamp t) const {
  if (t < mStart) {
    return mStart;
  }
  const long long block = mBlockDuration.GetNanoSeconds();
  const long long since = (t - mStart).GetNanoSeconds();
  return mStart + ZqTimeInterval(block * (since / block + 1));
}

ZqTimestamp SimulatedMultiplexedInputStreams::AudioBlockTimestampAtOrAfter(ZqTimestamp t) const {
  // One nanosecond earlier turns "after" into "at or after": 10 ms, a boundary of 5 ms blocks,
  // gives 10 ms again.
  return NextAudioBlockTimestamp(t - ZqTimeInterval(1));
}

// Frames follow the video of an active background recording if there is one, and the frame period
// otherwise: with 40 ms, 100 ms after the start gives 120 ms.
ZqTimestamp SimulatedMultiplexedInputStreams::NextVideoBlockTimestamp(ZqTimestamp t) const {
  if (mVideoSize.width < 0 || mVideoSize.height < 0) {
    return ZqTimestamp::DistantFuture();
  }
  if (t < mStart) {
    return mStart;
  }
  const ZqTimeInterval offset = t - mStart;
  bool videoBackgroundActive = false;
  for (const auto& background : mBackgroundFiles) {
    const std::optional<StreamIdentifier> video = background->GetVideoStream();
    if (!video || !background->IsActive(offset)) {
      continue;
    }
    videoBackgroundActive = true;
    if (background->GetInput()->GetIdentifierForNextBlock().streamIdentifier == *video) {
      // The background's next block is a frame, so it is due at once: one nanosecond on is no
      // later than the next audio block, and AdvanceBlockIdentifier picks the frame.
      return t + ZqTimeInterval(1);
    }
  }
  if (videoBackgroundActive) {
    // The background has audio next; its frame has to wait until that has been read, and the
    // period's own frames are not drawn meanwhile.
    return ZqTimestamp::DistantFuture();
  }
  const long long period = mFramePeriod.GetNanoSeconds();
  return mStart + ZqTimeInterval(period * (offset.GetNanoSeconds() / period + 1));
}

// Chooses the block after the current one. The backgrounds are first moved past streams that are
// not played here, because NextVideoBlockTimestamp looks at what they have next.
void SimulatedMultiplexedInputStreams::AdvanceBlockIdentifier() {
  for (const auto& background : mBackgroundFiles) {
    const std::shared_ptr<MultiplexedInputStreams>& input = background->GetInput();
    const std::optional<StreamIdentifier> video = background->GetVideoStream();
    BlockIdentifier next = input->GetIdentifierForNextBlock();
    while (next.streamIdentifier != background->GetArrayStream() && !(video && next.streamIdentifier == *video)) {
      input->SkipNextBlock();
      const BlockIdentifier after = input->GetIdentifierForNextBlock();
      if (after == next) {
        // A reader that cannot move on; its next read reports why.
        break;
      }
      next = after;
    }
  }
  // After a frame, the audio block of the same time is still due (a frame comes first on a tie).
  const ZqTimestamp audio =
      mNextBlock.streamIndex == 1 ? AudioBlockTimestampAtOrAfter(mCurrent) : NextAudioBlockTimestamp(mCurrent);
  const ZqTimestamp video = NextVideoBlockTimestamp(mCurrent);
  // On a tie the frame goes first. With 5 ms blocks and 40 ms frames, the audio at 35 ms is
  // followed by the frame at 40 ms, then by the audio at 40 ms.
  if (audio < video) {
    mNextBlock = StreamIdentifier{0, 0};
    mCurrent = audio;
  } else {
    mNextBlock = StreamIdentifier{0, 1};
    mCurrent = video;
  }
}

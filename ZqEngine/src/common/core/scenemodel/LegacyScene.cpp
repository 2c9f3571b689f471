/*
 * Reads version 4.0 scene files into plain structures, and turns plotter states back into
 * key-value lists. The Scene constructor checks an eight-byte header, loads one key-value list
 * from the stream and builds a KeyFrame from each element of "keyFrames". KeyFrame passes its
 * nested lists on to the constructors of the beam, plotter and view states. Optional keys are
 * probed with HasKey first, while the others are fetched directly. The finished frames sit in a
 * map ordered by time, which the two lookup methods at the end rely on.
 */
#include <core/scenemodel/LegacyScene.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>

#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace legacy {
namespace {

constexpr const char* kSceneSignature =
    "legacy::Scene::Scene(std::shared_ptr<ZqInputStream>, std::function<void (double)>, double, double)";

float Float(const ZqKeyValueList& list, const char* key) { return static_cast<float>(list.Get(key).GetDouble()); }

// A point is stored as three flat keys, so the prefix "focalpoint" reads "focalpointX",
// "focalpointY" and "focalpointZ".
ZqPoint3<float> Corner(const ZqKeyValueList& list, const std::string& prefix) {
  return {Float(list, (prefix + "X").c_str()), Float(list, (prefix + "Y").c_str()),
          Float(list, (prefix + "Z").c_str())};
}

// Counterpart of Corner: the suffixes must stay the same in both, or a list from AsList can no
// longer be read by the constructors.
void AddCorner(ZqKeyValueList& list, const std::string& prefix, const ZqPoint3<float>& corner) {
  list.Add({prefix + "X", ZqValue(corner.x)});
  list.Add({prefix + "Y", ZqValue(corner.y)});
  list.Add({prefix + "Z", ZqValue(corner.z)});
}

// A beam index: an optional sign and decimal digits, nothing else, within 32 bits.
int32_t BeamIndex(const std::string& text) {
  // Position of the first character that must be a digit: 1 for "-12", 0 for "12". A lone "-" also
  // gives 1, which equals its length and is rejected below.
  size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // strtoll on its own would skip leading blanks and stop quietly at trailing text, so " 7" and
  // "7x" have to be turned away here, as does an empty key.
  if (digits >= text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos) {
    throw std::invalid_argument("stoi: no conversion of the beam index '" + text + "'");
  }
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good index.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // ERANGE covers text too large for long long; the limits cover the rest. "2147483648" converts
  // without error but is one above the largest int32_t.
  if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw std::out_of_range("stoi: the beam index '" + text + "' is out of range");
  }
  return static_cast<int32_t>(value);
}

}  // namespace

// Zoom and both pan values are fetched without a check. Rotation is stored in degrees; a list
// without it means 0, and one without "grayscale" means colour.
VideoViewState::VideoViewState(const ZqKeyValueList& list)
    : zoom(Float(list, "zoom")),
      pan(Float(list, "panX"), Float(list, "panY")),
      rotation(ZqAngle<float>::Deg(list.HasKey("rotation") ? Float(list, "rotation") : 0.0f)),
      grayscale(list.HasKey("grayscale") ? list.Get("grayscale").GetBoolean() : false) {}

PlottingViewSettings::PlottingViewSettings(const ZqKeyValueList& list) {
  // The key "automatic" stands for the whole record. Without it nothing else is read, and the
  // members, "present" included, keep their initial values.
  if (!list.HasKey("automatic")) {
    return;
  }
  automatic = list.Get("automatic").GetBoolean();
  dbLow = Float(list, "dbLow");
  dbHigh = Float(list, "dbHigh");
  broadDynamic = Float(list, "broadDynamic");
  narrowDynamic = Float(list, "narrowDynamic");
  // The two coordinates are read whenever the flag's key exists, even if the flag is false, so a
  // list that carries the flag is expected to carry the point too.
  if (list.HasKey("sourceSuppressionEnabled")) {
    sourceSuppressionEnabled = list.Get("sourceSuppressionEnabled").GetBoolean();
    sourceSuppressionPoint = {Float(list, "sourceSuppressionPointX"), Float(list, "sourceSuppressionPointY")};
  }
  contourPlotting = list.HasKey("contourPlotting") ? list.Get("contourPlotting").GetBoolean() : false;
  present = true;
}

// A beam made without a list still gets an equalizer, because the conversion to new states clones
// it without testing the pointer.
BeamformerState::BeamformerState() : equalizer(ParametricEqualizerConfig::Create()) {}

// The equalizer is created in the initializer list because both branches in the body configure an
// existing object.
BeamformerState::BeamformerState(const ZqKeyValueList& list)
    : beamformerId(list.HasKey("beamformerId") ? list.Get("beamformerId").GetString() : "BeamformerGraph"),
      focalPoint(Corner(list, "focalpoint")),
      gainInDb(Float(list, "gainInDb")),
      equalizer(ParametricEqualizerConfig::Create()) {
  if (list.HasKey("secondaryFocalPoints")) {
    for (const ZqValue& point : list.Get("secondaryFocalPoints").GetValueList()) {
      secondaryFocalPoints.push_back(ZqPoint3Serializer<float>::FromValue(point));
    }
  }
  // The filters come in one of two layouts: a nested equalizer list, or the flat keys
  // "highpassFrequency", "lowpassFrequency" and "filtersEnabled". The nested list wins when it is
  // there, and the flat keys are then not looked at.
  if (list.HasKey("parametricEqualizerConfig")) {
    equalizer->FromList(list.Get("parametricEqualizerConfig").GetKeyValueList());
  } else {
    const float highpass = Float(list, "highpassFrequency");
    const float lowpass = Float(list, "lowpassFrequency");
    equalizer->SetEnabled(list.Get("filtersEnabled").GetBoolean());
    equalizer->GetHighpassFilter()->SetBaseFrequency(highpass);
    equalizer->GetLowpassFilter()->SetBaseFrequency(lowpass);
  }
  limiterEnabled = list.HasKey("limiterEnabled") ? list.Get("limiterEnabled").ConvertToBoolean() : false;
  if (list.HasKey("customParameters")) {
    customParameters = list.Get("customParameters").GetKeyValueList();
  }
}

// The corners are passed around the edge of the quad, with bottom right before bottom left. AsList
// writes them in another order, which does no harm since they are found by key.
IntensityPlotterState::IntensityPlotterState(const ZqKeyValueList& list)
    : plottingQuad(Corner(list, "PlottingPointTL"), Corner(list, "PlottingPointTR"), Corner(list, "PlottingPointBR"),
                   Corner(list, "PlottingPointBL")),
      plottingWidth(static_cast<int32_t>(list.Get("PlottingWidth").GetInt())),
      plottingHeight(static_cast<int32_t>(list.Get("PlottingHeight").GetInt())),
      plottingId(list.Get("PlottingId").GetString()) {}

IntensityPlotterState::~IntensityPlotterState() = default;

ZqKeyValueList IntensityPlotterState::AsList() const {
  ZqKeyValueList list;
  AddCorner(list, "PlottingPointTL", plottingQuad.topLeft);
  AddCorner(list, "PlottingPointTR", plottingQuad.topRight);
  AddCorner(list, "PlottingPointBL", plottingQuad.bottomLeft);
  AddCorner(list, "PlottingPointBR", plottingQuad.bottomRight);
  list.Add({"PlottingWidth", ZqValue(plottingWidth)});
  list.Add({"PlottingHeight", ZqValue(plottingHeight)});
  list.Add({"PlottingId", ZqValue(plottingId)});
  return list;
}

// The base constructor reads the shared plotter keys from the same list. A list without
// "RemoveIndices" leaves removeIndices empty.
BroadbandPlotterState::BroadbandPlotterState(const ZqKeyValueList& list)
    : IntensityPlotterState(list),
      lowpassFrequency(Float(list, "BroadbandLowpassFrequency")),
      highpassFrequency(Float(list, "BroadbandHighpassFrequency")) {
  if (list.HasKey("RemoveIndices")) {
    for (const ZqValue& index : list.Get("RemoveIndices").GetValueList()) {
      removeIndices.push_back(static_cast<int32_t>(index.GetInt()));
    }
  }
}

ZqKeyValueList BroadbandPlotterState::AsList() const {
  // Starts from the base list and appends, so the result holds all keys that the constructor of
  // this class asks for.
  ZqKeyValueList list = IntensityPlotterState::AsList();
  list.Add({"BroadbandLowpassFrequency", ZqValue(lowpassFrequency)});
  list.Add({"BroadbandHighpassFrequency", ZqValue(highpassFrequency)});
  ZqValueList indices;
  for (const int32_t index : removeIndices) indices.Add(ZqValue(index));
  // The key is written even when there are no indices; the constructor reads an empty list and a
  // missing key alike.
  list.Add({"RemoveIndices", ZqValue(std::move(indices))});
  return list;
}

// Frequencies are compared exactly, and the indices in order, so {1, 2} differs from {2, 1}. The
// base members are listed here and again in NarrowbandPlotterState, so a new base member has to be
// added to both.
bool BroadbandPlotterState::operator==(const BroadbandPlotterState& other) const {
  return removeIndices == other.removeIndices && lowpassFrequency == other.lowpassFrequency &&
         highpassFrequency == other.highpassFrequency && plottingQuad == other.plottingQuad &&
         plottingWidth == other.plottingWidth && plottingHeight == other.plottingHeight &&
         plottingId == other.plottingId;
}

NarrowbandPlotterState::NarrowbandPlotterState(const ZqKeyValueList& list)
    : IntensityPlotterState(list), narrowbandFrequency(Float(list, "NarrowbandFrequency")) {}

ZqKeyValueList NarrowbandPlotterState::AsList() const {
  ZqKeyValueList list = IntensityPlotterState::AsList();
  list.Add({"NarrowbandFrequency", ZqValue(narrowbandFrequency)});
  return list;
}

bool NarrowbandPlotterState::operator==(const NarrowbandPlotterState& other) const {
  return narrowbandFrequency == other.narrowbandFrequency && plottingQuad == other.plottingQuad &&
         plottingWidth == other.plottingWidth && plottingHeight == other.plottingHeight &&
         plottingId == other.plottingId;
}

// Only "time" and "type" are required of a key frame; every other part is read if its key is
// present.
KeyFrame::KeyFrame(const ZqKeyValueList& list) : time(list.Get("time").GetTimeStamp()) {
  if (list.HasKey("beamformerStates")) {
    for (const ZqKeyValuePair& entry : list.Get("beamformerStates").GetKeyValueList()) {
      BeamformerState beam(entry.Value().GetKeyValueList());
      // The keys are text, so "1" and "+1" name the same beam. insert_or_assign makes the later
      // entry replace the earlier one instead of failing.
      beamformerStates.insert_or_assign(BeamIndex(entry.Key()), std::move(beam));
    }
  }
  if (list.HasKey("intensityPlotterState")) {
    const ZqKeyValueList& plotter = list.Get("intensityPlotterState").GetKeyValueList();
    const std::string& id = plotter.Get("PlottingId").GetString();
    // The id inside the nested list picks the concrete class, which the converter later recovers
    // with dynamic_cast. With any other id no plotter is created.
    if (id == "BroadbandPlotterState") {
      intensityPlotterState = std::make_shared<BroadbandPlotterState>(plotter);
    } else if (id == "NarrowbandPlotterState") {
      intensityPlotterState = std::make_shared<NarrowbandPlotterState>(plotter);
    }
  }
  if (list.HasKey("plottingViewSettings")) {
    plottingViewSettings = PlottingViewSettings(list.Get("plottingViewSettings").GetKeyValueList());
  }
  if (list.HasKey("plotMode")) plotMode = list.Get("plotMode").GetString();
  if (list.HasKey("weighting")) weighting = list.Get("weighting").GetString();
  if (list.HasKey("videoViewState")) {
    videoViewState = VideoViewState(list.Get("videoViewState").GetKeyValueList());
  }
  if (list.HasKey("userEnvironment")) userEnvironment = list.Get("userEnvironment").GetKeyValueList();
  // Exactly "linearInterpolation" gives 0 and every other text gives 1. The converter gives a
  // transition a duration only for type 0.
  type = list.Get("type").GetString() == "linearInterpolation" ? 0 : 1;
}

// Expects the stream to stand at the signature. The progress start and span are handed to the
// store, which lets a caller give the loading a share of a longer task.
Scene::Scene(std::shared_ptr<ZqInputStream> stream, std::function<void(double)> progress, double progressStart,
             double progressSpan) {
  char magic[4];
  stream->Read(magic, 4);
  // The four bytes have no terminating zero, so they are compared by length and not as a string.
  if (std::memcmp(magic, "ZQSC", 4) != 0) {
    throw std::runtime_error(std::string(kSceneSignature) + ": Invalid file. Expected prefix: ZQSC");
  }
  uint8_t version[4];
  stream->Read(version, 4);
  // The version is accepted only as the bytes 4, 0, 0, 0. Comparing them singly keeps the check
  // independent of the host's byte order.
  if (version[0] != 4 || version[1] != 0 || version[2] != 0 || version[3] != 0) {
    throw std::runtime_error(std::string(kSceneSignature) + ": Invalid file. Expected file version 4.0");
  }
  ZqKeyValueBinaryStore store;
  // Has to come before Load, which is the step whose progress it reports.
  store.SetLoadProgressFunction(std::move(progress), progressStart, progressSpan);
  const ZqKeyValueList list = store.Load(stream);
  start = list.Get("start").GetTimeStamp();
  end = list.Get("end").GetTimeStamp();
  name = list.Get("name").GetString();
  description = list.Get("description").GetString();
  arrayGrouping = list.HasKey("arrayGrouping") ? list.Get("arrayGrouping").GetString() : std::string();
  if (list.HasKey("keyFrames")) {
    for (const ZqValue& element : list.Get("keyFrames").GetValueList()) {
      // Two frames with the same time make AddKeyFrame throw, which ends the construction of the
      // whole scene.
      AddKeyFrame(KeyFrame(element.GetKeyValueList()));
    }
  }
}

void Scene::AddKeyFrame(const KeyFrame& keyFrame) {
  // emplace leaves an existing entry untouched and reports false, so a rejected frame does not
  // alter the stored one.
  if (!mKeyFrames.emplace(keyFrame.time, keyFrame).second) {
    throw std::invalid_argument("Scene::AddKeyFrame() ERROR: There is already a key-frame at this timestamp");
  }
}

KeyFrame Scene::GetFirstKeyFrame() const {
  if (mKeyFrames.empty()) {
    throw std::runtime_error("Scene::GetFirstKeyFrame() No keyframes available");
  }
  // Returned by value, so the caller can add a default beam to its frame without changing this
  // scene.
  return mKeyFrames.begin()->second;
}

KeyFrame Scene::GetFirstKeyFrameAfter(const ZqTimestamp& t) const {
  // upper_bound finds the first frame strictly later than t. With frames at 0, 5 and 9 seconds, 5
  // gives the frame at 9, and 9 throws. The converter uses that exception as the end of its walk.
  const auto next = mKeyFrames.upper_bound(t);
  if (next == mKeyFrames.end()) {
    throw std::range_error("SceneFrame::GetFirstKeyFrameAfter() no keyframe were found after " +
                           t.GetFormattedString(9, false, false));
  }
  return next->second;
}

}  // namespace legacy

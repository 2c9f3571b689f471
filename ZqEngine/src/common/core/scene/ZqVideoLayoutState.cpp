/*
 * Holds a grid type and an ordered list of video sources as one scene state that can be compared,
 * printed, stored and read back. Storing goes through AsList and reading through the list
 * constructor, so the two have to agree on keys and units. The grid type travels as a name from a
 * table that both conversion methods share.
 */
#include <core/scene/ZqVideoLayoutState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <sstream>
#include <stdexcept>
#include <utility>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqVideoLayoutState>;

namespace {

// A name's position is the numeric value of its VideoLayoutType, so the order must follow the
// enum: index 3 is "VideoLayout_Grid_3x1". The names are also what stored lists contain, so a
// renamed entry makes lists with the old name throw on reading.
constexpr const char* kLayoutNames[] = {
    "VideoLayout_AutoGrid", "VideoLayout_1x1",      "VideoLayout_Grid_2x1", "VideoLayout_Grid_3x1",
    "VideoLayout_Grid_2x2", "VideoLayout_Grid_3x2", "VideoLayout_Grid_3x3", "VideoLayout_Grid_4x3",
    "VideoLayout_Grid_4x4", "VideoLayout_Grid_5x4",
};
constexpr int kLayoutCount = static_cast<int>(sizeof(kLayoutNames) / sizeof(kLayoutNames[0]));

ZqVideoLayoutState::VideoSource ReadSource(const ZqKeyValueList& entry) {
  ZqVideoLayoutState::VideoSource source;
  source.uniqueIdentifier = entry.Get("uniqueIdentifier").GetString();
  // AsList writes both indices as signed long long, hence the casts back to unsigned.
  source.streamGroupIndex = static_cast<uint64_t>(entry.Get("streamGroupIndex").ConvertToInt());
  source.streamIndex = static_cast<uint64_t>(entry.Get("streamIndex").ConvertToInt());
  source.pan = ZqPoint2<float>(entry.Get("pan").GetKeyValueList());
  source.zoom = static_cast<float>(entry.Get("zoom").ConvertToDouble());
  // The list carries the angle in degrees, matching the Deg() call in AsList.
  source.rotation = ZqAngle<float>::Deg(static_cast<float>(entry.Get("rotation").ConvertToDouble()));
  // The one optional key: a list without "autorotate" reads as false, while the other keys are
  // fetched without asking whether they exist.
  source.autorotate = entry.HasKey("autorotate") ? entry.Get("autorotate").GetBoolean() : false;
  source.grayScale = entry.Get("grayScale").ConvertToBoolean();
  source.videoProjectionPresentation = static_cast<int32_t>(entry.Get("videoProjectionPresentation").GetInt());
  return source;
}

}  // namespace

// Floating-point members are compared without tolerance, so a zoom of 1.0 and one of 1.001 make
// two different sources.
bool ZqVideoLayoutState::VideoSource::operator==(const VideoSource& other) const {
  return uniqueIdentifier == other.uniqueIdentifier && streamGroupIndex == other.streamGroupIndex &&
         streamIndex == other.streamIndex && pan == other.pan && zoom == other.zoom && rotation == other.rotation &&
         autorotate == other.autorotate && grayScale == other.grayScale &&
         videoProjectionPresentation == other.videoProjectionPresentation;
}

ZqVideoLayoutState::ZqVideoLayoutState(VideoLayoutType layoutType, std::vector<VideoSource> sources)
    : mLayoutType(layoutType), mSources(std::move(sources)) {}

// An unknown layout name throws out of the constructor before a source is read, so no half-filled
// state comes into being.
ZqVideoLayoutState::ZqVideoLayoutState(const ZqKeyValueList& list) {
  const VideoLayoutType layoutType = LayoutTypeFromString(list.Get("videoLayout").GetString());
  std::vector<VideoSource> sources;
  for (const ZqValue& element : list.Get("videoSources").GetValueList()) {
    sources.push_back(ReadSource(element.GetKeyValueList()));
  }
  mLayoutType = layoutType;
  mSources = std::move(sources);
}

std::shared_ptr<ZqSceneState> ZqVideoLayoutState::CreateState(const ZqKeyValueList& list) {
  return std::make_shared<ZqVideoLayoutState>(list);
}

// The match is exact and case-sensitive, and the index found becomes the enum value:
// "VideoLayout_1x1" gives 1.
ZqVideoLayoutState::VideoLayoutType ZqVideoLayoutState::LayoutTypeFromString(const std::string& name) const {
  for (int type = 0; type < kLayoutCount; ++type) {
    if (name == kLayoutNames[type]) {
      return static_cast<VideoLayoutType>(type);
    }
  }
  throw std::invalid_argument(
      "VideoLayoutType ZqVideoLayoutState::LayoutTypeFromString(const std::string &) const Unknown layout type "
      "string: " +
      name);
}

std::string ZqVideoLayoutState::LayoutTypeToString(const VideoLayoutType& type) const {
  const int value = static_cast<int>(type);
  // An enum variable can hold a number outside the table, so the index is checked first. With ten
  // names 0 to 9 pass, and 10 throws.
  if (value < 0 || value >= kLayoutCount) {
    throw std::invalid_argument(
        "std::string ZqVideoLayoutState::LayoutTypeToString(const VideoLayoutType &) const Unknown layout type: " +
        std::to_string(value));
  }
  return kLayoutNames[value];
}

std::string ZqVideoLayoutState::GetStateType() const { return kTypeName; }

std::string ZqVideoLayoutState::ToString() const {
  std::ostringstream text;
  text << "VideoLayout: " << LayoutTypeToString(mLayoutType);
  for (const VideoSource& source : mSources) {
    // The text leaves out identifiers and stream indices, so unequal states can print alike.
    // "colorimage" is the inverse of grayScale: a gray source prints "no".
    text << ", Zoom: " << source.zoom << ", pan: (" << source.pan.ToString(16)
         << "), rotation: " << source.rotation.Deg() << ", colorimage: " << (source.grayScale ? "no" : "yes");
  }
  return text.str();
}

bool ZqVideoLayoutState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  // Sources are compared in order, so the same ones in another sequence are not equal.
  const auto* state = dynamic_cast<const ZqVideoLayoutState*>(other.get());
  // The layout type takes no part: the same sources in another grid are the same state.
  return state != nullptr && state->mSources == mSources;
}

ZqKeyValueList ZqVideoLayoutState::AsList() const {
  ZqValueList sources;
  for (const VideoSource& source : mSources) {
    ZqKeyValueList entry;
    entry.Add(ZqKeyValuePair("uniqueIdentifier", ZqValue(source.uniqueIdentifier)));
    entry.Add(ZqKeyValuePair("streamGroupIndex", ZqValue(static_cast<long long>(source.streamGroupIndex))));
    entry.Add(ZqKeyValuePair("streamIndex", ZqValue(static_cast<long long>(source.streamIndex))));
    entry.Add(ZqKeyValuePair("pan", ZqValue(source.pan.AsList())));
    entry.Add(ZqKeyValuePair("zoom", ZqValue(source.zoom)));
    entry.Add(ZqKeyValuePair("rotation", ZqValue(source.rotation.Deg())));
    entry.Add(ZqKeyValuePair("autorotate", ZqValue(source.autorotate)));
    entry.Add(ZqKeyValuePair("grayScale", ZqValue(source.grayScale)));
    entry.Add(
        ZqKeyValuePair("videoProjectionPresentation", ZqValue(static_cast<int>(source.videoProjectionPresentation))));
    sources.Add(ZqValue(std::move(entry)));
  }
  ZqKeyValueList list;
  // The name lookup throws for a value outside the table, so such a layout is never written out.
  list.Add(ZqKeyValuePair("videoLayout", ZqValue(LayoutTypeToString(mLayoutType))));
  list.Add(ZqKeyValuePair("videoSources", ZqValue(std::move(sources))));
  return list;
}

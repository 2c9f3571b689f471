#pragma once

#include <core/scene/ZqSceneStateBase.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqKeyValueList;

// The layout of the camera views as a scene state "ZqVideoLayoutState": the layout type and one
// entry per shown video source (its pan, zoom and rotation, grey scale and projection). Scenes,
// presets and file-session states store it; the camera view gives and takes it. Immutable;
// registered with ZqSceneStateRegistry during static initialisation.
//
// Key-value form: {"videoLayout": <layout type name>, "videoSources": [{"uniqueIdentifier",
// "streamGroupIndex", "streamIndex", "pan": {"x", "y"}, "zoom", "rotation" (degrees),
// "autorotate", "grayScale", "videoProjectionPresentation"}, ...]}.
class ZqVideoLayoutState : public ZqSceneStateBase<ZqVideoLayoutState> {
 public:
  enum VideoLayoutType : int32_t {
    VideoLayout_AutoGrid = 0,
    VideoLayout_1x1 = 1,
    VideoLayout_Grid_2x1 = 2,
    VideoLayout_Grid_3x1 = 3,
    VideoLayout_Grid_2x2 = 4,
    VideoLayout_Grid_3x2 = 5,
    VideoLayout_Grid_3x3 = 6,
    VideoLayout_Grid_4x3 = 7,
    VideoLayout_Grid_4x4 = 8,
    VideoLayout_Grid_5x4 = 9,
  };

  struct VideoSource {
    std::string uniqueIdentifier;
    uint64_t streamGroupIndex = 0;
    uint64_t streamIndex = 0;
    ZqPoint2<float> pan;
    float zoom = 1.0f;
    ZqAngle<float> rotation;
    bool autorotate = false;
    bool grayScale = false;
    int32_t videoProjectionPresentation = 0;

    bool operator==(const VideoSource& other) const;
  };

  static constexpr const char kTypeName[] = "ZqVideoLayoutState";

  ZqVideoLayoutState(VideoLayoutType layoutType, std::vector<VideoSource> sources);
  // Reads the key-value form: "videoLayout" (a known name), "videoSources" (a list of key-value
  // lists), and in each entry every key but "autorotate" (false when missing); "streamGroupIndex",
  // "streamIndex", "zoom", "rotation" and "grayScale" are converted (numeric texts are read). A missing key, a value of
  // the wrong kind or an element that is no key-value list throws the list's or the value's error; an unknown name
  // throws as LayoutTypeFromString.
  explicit ZqVideoLayoutState(const ZqKeyValueList& list);

  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  // Exact names as "VideoLayout_1x1" for 1. Throws std::invalid_argument "VideoLayoutType
  // ZqVideoLayoutState::LayoutTypeFromString(const std::string &) const Unknown layout type
  // string: " and the name for any other text.
  VideoLayoutType LayoutTypeFromString(const std::string& name) const;
  // The name of a type. Throws std::invalid_argument "std::string ZqVideoLayoutState::
  // LayoutTypeToString(const VideoLayoutType &) const Unknown layout type: <value>" for a value
  // outside the table.
  std::string LayoutTypeToString(const VideoLayoutType& type) const;

  VideoLayoutType GetLayoutType() const { return mLayoutType; }
  const std::vector<VideoSource>& GetVideoSources() const { return mSources; }

  std::string GetStateType() const override;
  // "VideoLayout: <layout name>", then for each source ", Zoom: <zoom>, pan: (<x,y>, 16
  // significant digits each), rotation: <degrees>, colorimage: " and "no" for a grey-scale
  // source, "yes" otherwise.
  std::string ToString() const override;
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  ZqKeyValueList AsList() const override;

 private:
  VideoLayoutType mLayoutType = VideoLayout_1x1;
  std::vector<VideoSource> mSources;
};

extern template class ZqSceneStateBase<ZqVideoLayoutState>;

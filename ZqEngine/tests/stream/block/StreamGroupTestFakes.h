#pragma once

// Fake input stream groups and a fake stream group source for stream pipeline tests.

#include "StreamTestFakes.h"

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/VideoInputStreamGroup.h>

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A group of fake block sources with fixed attributes; streams are numbered in the order they
// are added, within the group's current index. Guards its stream list for concurrent tests.
template <typename Base>
class FakeGroupOf : public Base {
 public:
  explicit FakeGroupOf(ZqKeyValueList attributes) : attributes_(std::move(attributes)) {}

  ZqKeyValueList GetInputStreamGroupAttributes() const override { return attributes_; }
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_;
  }

  // Adds a stream of that type (no "Type" when empty) and returns it.
  std::shared_ptr<FakeBlockSource> AddStream(const std::string& type, ZqKeyValueList extra = ZqKeyValueList()) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto stream = std::make_shared<FakeBlockSource>(StreamIdentifier{this->GetGroupIndex(), streams_.size()}, type,
                                                    std::move(extra));
    streams_.push_back(stream);
    return stream;
  }

 private:
  ZqKeyValueList attributes_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<BlockInputStream>> streams_;
};

using FakeInputStreamGroup = FakeGroupOf<InputStreamGroup>;

// An array group: "Type" "MicrophoneArray" and "ArraySerial" serial. Its configuration is set
// by the test, or throws a std::runtime_error when failText is not empty.
class FakeArrayStreamGroup : public FakeGroupOf<ArrayInputStreamGroup> {
 public:
  explicit FakeArrayStreamGroup(const std::string& serial,
                                std::shared_ptr<const ArrayConfiguration> configuration = nullptr)
      : FakeGroupOf(ZqKeyValueList()
                        .Add(ZqKeyValuePair("Type", ZqValue(std::string("MicrophoneArray"))))
                        .Add(ZqKeyValuePair("ArraySerial", ZqValue(serial)))),
        configuration_(std::move(configuration)) {}

  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override {
    if (!failText.empty()) {
      throw std::runtime_error(failText);
    }
    return configuration_;
  }

  std::string failText;

 private:
  std::shared_ptr<const ArrayConfiguration> configuration_;
};

// An external camera: "Type" "ExternalVideoFeed" with one "VideoStream".
class FakeVideoStreamGroup : public FakeGroupOf<VideoInputStreamGroup> {
 public:
  explicit FakeVideoStreamGroup(const std::string& cameraName)
      : FakeGroupOf(ZqKeyValueList()
                        .Add(ZqKeyValuePair("Type", ZqValue(std::string("ExternalVideoFeed"))))
                        .Add(ZqKeyValuePair("CameraName", ZqValue(cameraName)))),
        camera_(CameraDescription::Unknown, CameraDescription::Network, cameraName) {
    AddStream("VideoStream");
  }
  CameraDescription GetCameraDescription() const override { return camera_; }

 private:
  CameraDescription camera_;
};

inline ZqKeyValueList GroupOfType(const std::string& type) {
  return ZqKeyValueList().Add(ZqKeyValuePair("Type", ZqValue(type)));
}

// A source whose groups and array group the test sets; opens the implementation's operations.
class FakeStreamGroupSource : public StreamGroupSource {
 public:
  explicit FakeStreamGroupSource(StreamGroupSourceIdentifier identifier = "fake-source")
      : identifier_(std::move(identifier)) {}

  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return identifier_; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override {
    ZqKeyValueList attributes = GroupOfType(type_);
    for (const ZqKeyValuePair& pair : extraAttributes_) attributes.AddOrOverwrite(pair);
    return attributes;
  }
  // Attributes beside "Type"; set them before the source is shared or between selections.
  void SetExtraAttributes(ZqKeyValueList attributes) { extraAttributes_ = std::move(attributes); }
  // The source's "Type" ("Fake" unless set; "Network" makes it a live source). Set it before
  // the source is shared.
  void SetSourceType(std::string type) { type_ = std::move(type); }
  bool IsSeekable() const override { return false; }

  using StreamGroupSource::AddInputStreamGroup;
  using StreamGroupSource::RemoveInputStreamGroup;
  using StreamGroupSource::SignalPolygonChanged;

  void SetArrayGroup(std::shared_ptr<const ArrayGroup> arrayGroup) { mArrayGroup = std::move(arrayGroup); }

 private:
  StreamGroupSourceIdentifier identifier_;
  std::string type_ = "Fake";
  ZqKeyValueList extraAttributes_;
};

// One array group element: serial and placement offset (metres) and rotation about z (degrees).
struct FakeElement {
  std::string serial;
  ZqPoint3<float> offset{0.0f, 0.0f, 0.0f};
  float rotationZDegrees = 0.0f;
};

inline std::shared_ptr<const ArrayGroup> MakeArrayGroup(const std::vector<FakeElement>& elements,
                                                        std::vector<CameraDescription> cameras = {}) {
  std::vector<ArrayGroup::ArrayGroupElement> groupElements;
  for (const auto& element : elements) {
    ZqAffineTransform<float> transform(ZqAffineTransform<float>::Prepend);
    transform.Rotate(ZqAngle<float>::Deg(element.rotationZDegrees), ZqFixedMatrix::Z);
    transform.Translate(element.offset);
    groupElements.emplace_back(static_cast<int>(groupElements.size()), element.serial, transform,
                               ArrayDescription::ArrayOutline());
  }
  std::vector<ArrayGroup::SecondaryVideoSource> sources(cameras.begin(), cameras.end());
  return std::make_shared<const ArrayGroup>("Test", std::move(groupElements), std::move(sources));
}

// A configuration at 44.1 kHz whose enabled microphones lie at the given points (metres).
inline std::shared_ptr<const ArrayConfiguration> MakeConfigurationWithMicrophones(
    const std::vector<ZqPoint3<float>>& positions) {
  ArrayDescription description;
  description.SetElementCount(static_cast<int32_t>(positions.size()));
  description.SetGood(true);
  for (size_t i = 0; i < positions.size(); ++i) {
    description.InitiateElement(static_cast<int64_t>(i), ArrayDescription::MicrophoneName("M" + std::to_string(i)),
                                positions[i].x, positions[i].y, positions[i].z, {});
  }
  return std::make_shared<const ArrayConfiguration>(description, 44100.0, 1024);
}

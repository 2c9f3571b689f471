#pragma once

// The demo array ("VRC-Spiral64", 64 microphones) as the health check sees it: synthetic test data
// of the array played as a source, whose array input stream group stands for the live array.
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqWaitUntil.h"

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/simulation/testdata/RandomArrayDataGenerator.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/ArrayInputStreamGroup.h>

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/version/ZqVersion.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace healthcheck_test {

inline ZqAngle<float> Deg(float degrees) { return ZqAngle<float>::Deg(degrees); }

inline std::shared_ptr<const ArrayGroup> SingleGroup(const std::string& serial) {
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  elements.emplace_back(0, serial, ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend),
                        ArrayDescription::ArrayOutline{});
  return std::make_shared<const ArrayGroup>("Test group", std::move(elements),
                                            std::vector<ArrayGroup::SecondaryVideoSource>{});
}

// The demo array's test data over [0, seconds): unfiltered noise, the same on every microphone.
struct DemoArray {
  explicit DemoArray(double seconds = 0.1)
      : generator(RandomArrayDataGenerator::CreateTestData(SingleGroup("D-1"), "VRC-Spiral64", ZqVersion("1.2.0"),
                                                           44100.0, ZqTimestamp(0.0), ZqTimestamp(seconds), "", false,
                                                           0.0f, 0.0f)),
        source(generator->GetRandomDataSource()),
        live(source->GetSortedArrayInputStreamGroups().at(0)) {}

  std::shared_ptr<ArrayConfiguration> Configuration() const {
    return std::const_pointer_cast<ArrayConfiguration>(live->GetArrayConfiguration());
  }

  // The third of the microphones that lie furthest to one side (smallest x): without them the
  // array is narrower across x.
  ArrayConfiguration::MicrophoneNameSet LeftThird() const {
    auto elements = Configuration()->GetMicrophoneElements();
    std::sort(elements.begin(), elements.end(),
              [](const auto& a, const auto& b) { return a.position.x < b.position.x; });
    ArrayConfiguration::MicrophoneNameSet names;
    for (size_t i = 0; i < elements.size() / 3; ++i) names.insert(elements[i].name);
    return names;
  }

  std::shared_ptr<RandomArrayDataGenerator> generator;
  std::shared_ptr<PlaybackStreamGroup> source;
  std::shared_ptr<ArrayInputStreamGroup> live;
};

}  // namespace healthcheck_test

#pragma once

#include <core/array/ArrayConfiguration.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An array configuration whose microphones "M0", "M1", ... lie at the positions (metres), with
// no time offsets of their own.
inline std::shared_ptr<ArrayConfiguration> MakeArray(const std::vector<ZqPoint3<float>>& positions, double rate,
                                                     int blockSize) {
  ArrayDescription description;
  description.SetElementCount(static_cast<int32_t>(positions.size()));
  description.SetGood(true);
  for (size_t i = 0; i < positions.size(); ++i) {
    // Appended, not "M" + ...: GCC 12 at -O3 reports a false overlap for the latter.
    std::string name = "M";
    name += std::to_string(i);
    description.InitiateElement(static_cast<int64_t>(i), ArrayDescription::MicrophoneName(name), positions[i].x,
                                positions[i].y, positions[i].z, {});
  }
  return std::make_shared<ArrayConfiguration>(description, rate, blockSize);
}

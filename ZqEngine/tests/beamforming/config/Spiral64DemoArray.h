#pragma once

#include "support/ZqSpiral64Resources.h"

#include <core/array/ArrayGroup.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/version/ZqVersion.h>

#include <memory>
#include <optional>
#include <vector>

// The demo array "VRC-Spiral64" as a single-array group, its microphones read by the array
// description reader from the plain description folder that scripts/make-array-descriptions.py
// writes into the platform's array-processing folder (give the test XDG folders of its own).
namespace Spiral64DemoArray {

inline constexpr const char* kSerial = "VRC-Spiral64-0042";

struct Layout {
  std::vector<ArrayDescription::MicrophoneElementVector> elementVectors;
  std::shared_ptr<const ArrayGroup> group;
};

// Empty when the script could not write the folder or the description is not good.
inline std::optional<Layout> Read() {
  if (!ZqSpiral64Resources::WriteStore(false)) return std::nullopt;
  const ArrayDescription description("VRC-Spiral64", ZqVersion("1.2.0"), kSerial, "", nullptr);
  if (!description.Good()) return std::nullopt;
  Layout layout;
  layout.elementVectors = {description.GetMicrophoneElements()};
  layout.group = ArrayGroup::CreateSingleArrayGroup(kSerial, ArrayDescription::ArrayOutline(), {});
  return layout;
}

}  // namespace Spiral64DemoArray

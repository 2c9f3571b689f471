#pragma once

#include <core/preset/ZqPreset.h>

// The acoustic camera's ".velpreset" file: product "Ruvodezu Camera", version "2.0". Made anew
// for every load and save.
class VelPreset : public ZqPreset {
 public:
  static constexpr const char* kProduct = "Ruvodezu Camera";
  static constexpr const char* kVersion = "2.0";

  VelPreset() : ZqPreset(kProduct, kVersion) {}
};

#pragma once

// Stored lenses for tests: the key-value form a CameraLens is read from, whole.

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <string>
#include <utility>

// `entries` (any keys of a stored lens) completed with every key the lens model requires: at
// the array's origin, unturned, without sensor offset, a rectilinear projection of 45 degrees
// without correction. The lens keys come in the order a lens writes them, the given ones with
// their values, then any other given entries; given projection parameters keep their order, a
// rectilinear projection's missing correction entries (off, 0) follow them.
inline ZqKeyValueList ZqWholeLensList(const ZqKeyValueList& entries) {
  const auto given = [&entries](const char* key, ZqValue fallback) {
    return entries.HasKey(key) ? entries.Get(key) : fallback;
  };
  const std::string projection = given("Lens projection", ZqValue("Rectilinear")).GetString();
  ZqKeyValueList parameters = entries.HasKey("LensProjetionKeyValueList")
                                  ? entries.Get("LensProjetionKeyValueList").GetKeyValueList()
                                  : ZqKeyValueList{{"Horizontal opening angle", 45.0}};
  if (projection.rfind("Rectilinear", 0) == 0) {
    for (const auto& [key, value] : {std::pair<const char*, ZqValue>{"Radial distortion correction", ZqValue(false)},
                                     {"3rd order correction factor", ZqValue(0.0)},
                                     {"5th order correction factor", ZqValue(0.0)},
                                     {"7th order correction factor", ZqValue(0.0)}}) {
      if (!parameters.HasKey(key)) parameters.Add({key, value});
    }
  }
  ZqKeyValueList lens;
  lens.Add({"Camera position (x,y,z)", given("Camera position (x,y,z)", ZqValue("0.0, 0.0, 0.0"))});
  if (entries.HasKey("Camera orientation relative to array")) {
    lens.Add({"Camera orientation relative to array", entries.Get("Camera orientation relative to array")});
  }
  for (const char* key : {"Camera rotation", "Rotation around y-axis", "Rotation around x-axis",
                          "Image sensor x offset", "Image sensor y offset"}) {
    lens.Add({key, given(key, ZqValue(0.0))});
  }
  lens.Add({"Lens projection", ZqValue(projection)});
  lens.Add({"LensProjetionKeyValueList", ZqValue(parameters)});
  for (const ZqKeyValuePair& pair : entries) {
    if (!lens.HasKey(pair.Key())) lens.Add(pair);
  }
  return lens;
}

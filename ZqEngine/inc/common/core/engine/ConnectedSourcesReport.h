#pragma once

#include <zqf/value/ZqKeyValueList.h>

// What the diagnostics archive reads of the source discovery module, found by its module id.
class ConnectedSourcesReport {
 public:
  static constexpr const char* kModuleId = "com.brellix.SourceDiscovery";

  virtual ~ConnectedSourcesReport() = default;

  // {"stored": [...], "live": [...]}: each source as "uniqueIdentifier" and "attributes", whose
  // "inputStreams" lists the attributes and stream attributes of every input stream group.
  virtual ZqKeyValueList ListConnectedSources() = 0;
};

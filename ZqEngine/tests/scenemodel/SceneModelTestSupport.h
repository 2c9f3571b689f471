#pragma once

// Helpers of the scene model's tests: times, the demo simulated array's recording as scene
// sources, and scene files of any version written from their layouts.

#include <core/recording/format/ZqlFileUtils.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "simulation/recording/DemoSimulationCopy.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace scenetest {

constexpr long long kSecond = 1'000'000'000LL;

inline ZqTimestamp At(double seconds) { return ZqTimestamp(static_cast<long long>(seconds * kSecond)); }
inline ZqTimeInterval Seconds(double seconds) { return ZqTimeInterval(static_cast<long long>(seconds * kSecond)); }

// The demo array's description, written into data folders of the test's own while it lives;
// `written` is false when the script could not run.
struct DemoArray {
  ZqScopedXdgFolders folders;
  bool written = ZqSpiral64Resources::WriteStore(false);
};

// `count` sources made from the demo simulation's recording (a DemoArray must live): its array group and streams, each
// source with another array serial (so their legacy identifiers differ) and the identifier
// "demo-<n>".
inline std::vector<std::shared_ptr<StreamGroupSource>> DemoSources(int count) {
  const DemoSimulationCopy copy;
  SimulatedMultiplexedInputStreams demo;
  demo.Open(copy.Path().string());
  std::vector<std::shared_ptr<StreamGroupSource>> sources;
  for (int n = 1; n <= count; ++n) {
    auto source = std::make_shared<FakeStreamGroupSource>("demo-" + std::to_string(n));
    ZqKeyValueList attributes = demo.GetGroupAttributes(0);
    attributes.AddOrOverwrite({"ArraySerial", ZqValue("DEMO-" + std::to_string(n))});
    auto group = std::make_shared<FakeInputStreamGroup>(attributes);
    source->AddInputStreamGroup(group);
    for (uint64_t index = 0; index < demo.GetStreamCount(0); ++index) {
      ZqKeyValueList stream = demo.GetStreamAttributes({0, index});
      const std::string type = stream.Get("Type").GetString();
      stream.Remove("Type");
      group->AddStream(type, stream);
    }
    sources.push_back(source);
  }
  return sources;
}

// The bytes of a scene file: "ZQSC", the version, then each list in the binary key-value form.
inline std::string SceneFileBytes(uint16_t major, uint16_t minor, const std::vector<ZqKeyValueList>& lists,
                                  const std::string& magic = "ZQSC") {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWriteTruncate);
  const uint8_t header[4] = {static_cast<uint8_t>(major), static_cast<uint8_t>(major >> 8), static_cast<uint8_t>(minor),
                             static_cast<uint8_t>(minor >> 8)};
  stream->Write(magic.data(), 4);
  stream->Write(header, 4);
  ZqKeyValueBinaryStore store;
  for (const ZqKeyValueList& list : lists) {
    store.Store(list, stream);
  }
  return stream->GetContentsAsString();
}

inline std::shared_ptr<ZqInputStream> Reading(const std::string& bytes) { return ZqBufferIoStream::Open(bytes); }

}  // namespace scenetest

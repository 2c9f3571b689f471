#pragma once

#include "support/ZqTestTools.h"

#include <zqf/platform/ZqPlatform.h>

#include <string>

// Our test content for the generation-1 network arrays (descriptions of the types "C1", "C2",
// "C3", their audio protocol and lens descriptions), written at test time by
// scripts/make-net-array-gen1-fixtures.py as plain files into the platform's array-processing
// folder. Point the platform folders somewhere private first (ZqScopedXdgFolders).
namespace ZqNetArrayGen1Resources {

inline constexpr const char* kToolMissing = "python3 is needed to write the generation-1 array test content";

// The audio protocol of the script's types.
inline constexpr int kAudioPort = 50011;
inline constexpr int kMicrophones = 16;
inline constexpr int kSamplesPerPacket = 64;

// False when the script failed.
inline bool WriteStore() {
  const std::string folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string();
  return zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR +
                     "/scripts/make-net-array-gen1-fixtures.py --plain " + zqtest::Quoted(folder))
             .exitCode == 0;
}

}  // namespace ZqNetArrayGen1Resources

#pragma once

#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

#include <zqf/platform/ZqPlatform.h>

#include <string>

// Our test content for the generation-1 network arrays (descriptions of the types "C1", "C2",
// "C3", their audio protocol and lens descriptions), written at test time by
// scripts/make-net-array-gen1-fixtures.py as plain files into the platform's array-processing
// folder. Point the platform folders somewhere private first (ZqScopedXdgFolders).
namespace ZqNetArrayGen1Resources {

inline constexpr const char* kNotWritten =
    "scripts/make-net-array-gen1-fixtures.py did not write the generation-1 array test content";

// The audio protocol of the script's types.
inline constexpr int kAudioPort = 50011;
inline constexpr int kMicrophones = 16;
inline constexpr int kSamplesPerPacket = 64;

// False when the script failed or wrote nothing.
inline bool WriteStore() {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  return zqtest::RunSetUpScript("make-net-array-gen1-fixtures.py", "--plain " + zqtest::Quoted(folder.string()),
                                folder);
}

}  // namespace ZqNetArrayGen1Resources

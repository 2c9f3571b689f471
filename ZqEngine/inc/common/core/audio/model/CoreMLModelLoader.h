#pragma once

#include <core/audio/model/EncryptedCoreMLModel.h>
#include <core/audio/model/TemporaryDirectoryScope.h>

#include <filesystem>
#include <memory>

// A protected model archive, found once and unpacked once: the file stored for
// "coreml-models/<archive name>" in the array-processing resources (under the SHA-1 of that
// text), deciphered in memory with the resource key and unpacked into a private temporary
// folder. Every Load gives a fresh model over those files. Copies share the folder, and so do
// loaders (on any thread) of a stored file with the same name and bytes while one of them, or a
// model loaded from it, still holds the folder: the archive is unpacked once for all of them.
class CoreMLModelLoader {
 public:
  // Throws the stream's ZqIoException for a missing or unreadable file, the cipher's and the
  // zip reader's errors for damaged data, std::runtime_error "Zip entry name leaves the target
  // folder: <name>" for an entry that would be written outside the folder, and "Could not
  // extract: <name> to <path>"; the folder is removed again in every case.
  explicit CoreMLModelLoader(const std::filesystem::path& archiveName);

  // Throws the model's errors.
  EncryptedCoreMLModel Load() const;

  // The virtual folder of the model archives among the protected resources.
  static constexpr const char* kVirtualFolder = "coreml-models/";

 private:
  std::shared_ptr<const TemporaryDirectoryScope> mFolder;
};

#pragma once

#include <core/audio/model/CoreMLModel.h>
#include <core/audio/model/TemporaryDirectoryScope.h>

#include <memory>

// One model loaded from an unpacked archive, holding the folder of its files: the model goes
// first, the folder (when no one else holds it) after it. Movable, not copyable.
class EncryptedCoreMLModel {
 public:
  // Loads the model from the folder; throws the model's errors.
  explicit EncryptedCoreMLModel(std::shared_ptr<const TemporaryDirectoryScope> folder)
      : mFolder(std::move(folder)), mModel(mFolder->GetPath()) {}
  EncryptedCoreMLModel(EncryptedCoreMLModel&&) noexcept = default;
  EncryptedCoreMLModel& operator=(EncryptedCoreMLModel&&) noexcept = default;

  CoreMLModel& GetModel() { return mModel; }
  const CoreMLModel& GetModel() const { return mModel; }

 private:
  std::shared_ptr<const TemporaryDirectoryScope> mFolder;
  CoreMLModel mModel;
};

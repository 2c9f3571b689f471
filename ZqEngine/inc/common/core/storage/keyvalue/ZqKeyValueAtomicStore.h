#pragma once

#include <core/storage/keyvalue/ZqKeyValuePersistentStore.h>

#include <string>

// Named lists as indented JSON files, one per name, in the folder "ZqKeyValueAtomicStore/" of
// the platform's settings folder. A list is written to a temporary file beside its own, checked
// and renamed over it, so readers find the old or the new list, never a partial one. Instances
// share the folder and see each other's changes at once; no lock.
class ZqKeyValueAtomicStore : public ZqKeyValuePersistentStore {
 public:
  // Creates the folder with its parents (file-system errors pass on).
  ZqKeyValueAtomicStore();

  // The name's file exists and is not empty.
  bool HasKey(const std::string& name) const;
  ZqKeyValueList Load(const std::string& name) const override;
  // The default when the name is absent; a file that cannot be read or parsed fails as the file
  // stream or the parser reports it.
  ZqKeyValueList LoadWithDefault(const std::string& name, ZqKeyValueList defaultList) const override;
  // A temporary file that cannot be written or read back fails before the name's file changes;
  // so does a failed replacement (std::runtime_error), after which the temporary file is gone.
  void Store(const std::string& name, ZqKeyValueList list) override;
  void Erase(const std::string& name) override;

  // The folder, ending in "/".
  const std::string& GetFolder() const { return mFolder; }

 private:
  std::string mFolder;
};

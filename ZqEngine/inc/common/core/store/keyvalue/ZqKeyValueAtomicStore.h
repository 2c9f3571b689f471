#pragma once

#include <core/store/keyvalue/ZqKeyValuePersistentStore.h>

#include <functional>
#include <string>

// Named lists as indented JSON files, one per name, in the folder "ZqKeyValueAtomicStore/" of
// the platform's settings folder, readable by the user alone (folder 0700, files 0600). A list is
// written to a temporary file beside its own, checked, flushed to disk and renamed over it, and
// the folder is flushed after: readers find the old or the new list, never a partial one, also
// after a power cut. The temporary file is "<name>.temp-" and 16 hexadecimal digits, the first
// eight the writer's process id: a store opened later removes those whose writers no longer run
// (stores killed half-way). An empty file stores nothing: the name is absent. A file that cannot
// be read is damaged, never absent: the load that finds it logs it, renames it aside
// ("<name>.damaged-<time>") and fails. Instances
// share the folder and see each other's changes at once; no lock. Every operation refuses a name
// holding "/" or ".." (ZqException InvalidInput).
class ZqKeyValueAtomicStore : public ZqKeyValuePersistentStore {
 public:
  // While one lives, every Store of this process calls `hold` with the temporary file's path once
  // that file holds the whole list, before it takes the name (tests: a writer killed there leaves
  // its temporary file). One at a time (a second throws std::logic_error); made and destroyed
  // while no Store runs.
  class ScopedStoreHold {
   public:
    explicit ScopedStoreHold(std::function<void(const std::string&)> hold);
    ~ScopedStoreHold();
    ScopedStoreHold(const ScopedStoreHold&) = delete;
    ScopedStoreHold& operator=(const ScopedStoreHold&) = delete;

   private:
    const std::function<void(const std::string&)> mHold;
  };

  // Creates the folder with its parents (file-system errors pass on) and removes the temporary
  // files whose writers have ended ("ZqKeyValueAtomicStore: removed %s, left by a store that was
  // cut short").
  ZqKeyValueAtomicStore();

  // The name's file exists and is not empty, damaged or not.
  bool HasKey(const std::string& name) const;
  // An absent name fails with ZqKeyNotFoundException "... key does not exists '<name>'", a
  // damaged file with ZqKeyNotFoundException "... key file exists, but it cannot be parsed.
  // ..." after it was put aside.
  ZqKeyValueList Load(const std::string& name) const override;
  // The default when the name has no file or an empty one; a damaged file is put aside and fails
  // as the file stream or the parser reports it.
  ZqKeyValueList LoadWithDefault(const std::string& name, ZqKeyValueList defaultList) const override;
  // A temporary file that cannot be written or read back fails before the name's file changes;
  // so does a failed replacement (std::runtime_error). The temporary file is gone after every
  // failure.
  void Store(const std::string& name, ZqKeyValueList list) override;
  void Erase(const std::string& name) override;

  // The folder, ending in "/".
  const std::string& GetFolder() const { return mFolder; }

 private:
  std::string mFolder;
};

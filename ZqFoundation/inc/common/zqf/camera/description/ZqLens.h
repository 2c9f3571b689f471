#pragma once

#include <memory>
#include <string>

class ZqKeyValueList;

// A camera lens, known by its name, with its description as a key-value list. Its description
// file is the relative path "drivers/Camera/internal/" + name + ".json" of the array-processing
// store; a lens known by name alone has an empty description until that file is read. Copies
// share the immutable description; any thread may read a lens.
class ZqLens {
 public:
  explicit ZqLens(std::string name);
  // A lens whose description is at hand (a copy of it); its name is empty.
  explicit ZqLens(const ZqKeyValueList& description);

  const std::string& GetName() const { return mName; }
  // The relative path of the lens's description file.
  std::string GetDescriptionPath() const;
  // A copy of the description.
  ZqKeyValueList AsList() const;

 private:
  std::string mName;
  std::shared_ptr<const ZqKeyValueList> mDescription;
};

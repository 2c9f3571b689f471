#pragma once

#include <memory>
#include <string>

class ZqKeyValueList;

// A camera lens with its description as a key-value list: a built-in description read by lens
// name, or one at hand. The built-in description of a lens is the protected resource
// "drivers/Camera/internal/" + lens word + ".json" of the array-processing store (stored under
// the SHA-1 of that path and enciphered with the resource key, or plain in a development
// folder), the lens word being the first word of the name. Its JSON object holds, under "lens",
// the lens's "Parameters" in the form of a lens projection's parameters. Copies share the
// immutable description; any thread may read a lens.
class ZqLens {
 public:
  // Loads the built-in description of the lens `name` now. Throws the store's ZqIoException
  // "Failed to open file: ..." when there is none, the decipherer's and the JSON parser's errors
  // for a damaged one, and the value's type error when it is not a JSON object.
  explicit ZqLens(const std::string& name);
  // A lens whose description is at hand (a copy of it); its name is empty.
  explicit ZqLens(const ZqKeyValueList& description);
  // A lens known by name whose description is not read (an empty one): an array description's
  // camera support names its lenses before any of them is needed.
  static ZqLens NameOnly(std::string name);

  // The first word of a name (split at spaces, runs of spaces counting as one): empty for a name
  // that is empty or begins with a space.
  static std::string LensWord(const std::string& name);
  // The relative path of a lens's built-in description.
  static std::string DescriptionPathFor(const std::string& name);

  const std::string& GetName() const { return mName; }
  // The relative path of the lens's built-in description.
  std::string GetDescriptionPath() const { return DescriptionPathFor(mName); }
  // A copy of the description.
  ZqKeyValueList AsList() const;

 private:
  ZqLens(std::string name, std::shared_ptr<const ZqKeyValueList> description);

  std::string mName;
  std::shared_ptr<const ZqKeyValueList> mDescription;
};

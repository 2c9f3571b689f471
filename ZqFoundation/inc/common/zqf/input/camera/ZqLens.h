#pragma once

#include <string>

// A camera lens, known by its name. Its description file is the relative path
// "drivers/Camera/internal/" + name + ".json" of the array-processing store.
class ZqLens {
 public:
  explicit ZqLens(std::string name);

  const std::string& GetName() const { return mName; }
  // The relative path of the lens's description file.
  std::string GetDescriptionPath() const;

 private:
  std::string mName;
};

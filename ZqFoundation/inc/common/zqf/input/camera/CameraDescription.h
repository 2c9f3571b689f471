#pragma once

#include <string>
#include <utility>

// The description of a camera as the stream pipeline hands it around: its name and the
// address or identifier under which it is reached (either may be empty).
class CameraDescription {
 public:
  CameraDescription() = default;
  CameraDescription(std::string name, std::string identifier)
      : mName(std::move(name)), mIdentifier(std::move(identifier)) {}

  const std::string& GetName() const { return mName; }
  const std::string& GetIdentifier() const { return mIdentifier; }

  bool operator==(const CameraDescription&) const = default;

 private:
  std::string mName;
  std::string mIdentifier;
};

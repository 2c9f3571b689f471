#pragma once

#include <string>

class QJsonValue;

// The user's defaults: small named settings kept across runs in one JSON object, the file
// "user-defaults.json" in the program's folder of the XDG config folder ($XDG_CONFIG_HOME, else
// ~/.config, then "Brellix/<application name>"). A missing file or key reads as the fallback; a
// file that cannot be read or written is logged and otherwise ignored. Main thread.
class ZQLUserDefaults {
 public:
  static bool boolForKey(const std::string& key, bool fallback = false);
  static void setBoolForKey(const std::string& key, bool value);
  // The text of the key, the fallback when it is missing or holds no text.
  static std::string stringForKey(const std::string& key, const std::string& fallback = {});
  static void setStringForKey(const std::string& key, const std::string& value);
  // The file's path.
  static std::string path();

 private:
  static void Write(const std::string& key, const QJsonValue& value);
};

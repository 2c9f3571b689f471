#pragma once

#include <string>

// Helpers around recording files.
class ZqlFileUtils {
 public:
  // The duration as text ("90 seconds", "2 minutes", "1 hour 5 minutes", ...).
  static std::string GetHumanFriendlyDuration(double seconds);
};

#pragma once

#include <memory>

class ZQLAppTheme;

// The one theme of the process. Whichever of the two operations runs first decides it, through
// one thread-safe once-only guard: setTheme before any currentTheme installs that theme for the
// rest of the process; currentTheme before any setTheme fixes the default theme, and every later
// setTheme is ignored (the given theme is released). The theme lives until the process ends.
class ZQLThemeManager {
 public:
  // Never fails; the first call may make the default theme. Any thread.
  static const ZQLAppTheme& currentTheme();
  static void setTheme(std::unique_ptr<ZQLAppTheme> theme);
};

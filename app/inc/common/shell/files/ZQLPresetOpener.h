#pragma once

#include <string>

// Who loads the presets that reach the application as files: the window's preset controller,
// installed for the life of its window (Scoped). Main thread.
class ZQLPresetOpener {
 public:
  virtual ~ZQLPresetOpener() = default;

  // Loads and applies the preset at the path; failures are shown to the user.
  virtual void loadPresetUrl(const std::string& path) = 0;

  // The installed opener, or null.
  static ZQLPresetOpener* current();

  class Scoped {
   public:
    explicit Scoped(ZQLPresetOpener& opener);
    ~Scoped();
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    ZQLPresetOpener* mPrevious;
  };
};

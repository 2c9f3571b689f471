#pragma once

#include <filesystem>
#include <functional>
#include <memory>

// Unmounts one volume.
class ZqDiskUnmounter {
 public:
  using Callback = std::function<void(bool unmounted)>;
  using Factory = std::function<std::shared_ptr<ZqDiskUnmounter>(const std::filesystem::path& volume)>;

  // The platform's unmounter for the volume mounted at `volume` (or the one a
  // ZqScopedDiskUnmounterFactory makes).
  static std::shared_ptr<ZqDiskUnmounter> Create(const std::filesystem::path& volume);

  virtual ~ZqDiskUnmounter() = default;
  // Starts unmounting; `callback` is called once with the outcome. This base reports false at
  // once, on the caller's thread.
  virtual void Run(Callback callback);
};

// Makes ZqDiskUnmounter::Create use `factory` while it lives (tests). One at a time.
class ZqScopedDiskUnmounterFactory {
 public:
  explicit ZqScopedDiskUnmounterFactory(ZqDiskUnmounter::Factory factory);
  ~ZqScopedDiskUnmounterFactory();
  ZqScopedDiskUnmounterFactory(const ZqScopedDiskUnmounterFactory&) = delete;
  ZqScopedDiskUnmounterFactory& operator=(const ZqScopedDiskUnmounterFactory&) = delete;
};

#pragma once

#include <filesystem>
#include <functional>
#include <memory>

// Unmounts one volume.
class ZqDiskUnmounter {
 public:
  using Callback = std::function<void(bool unmounted)>;
  using Factory = std::function<std::shared_ptr<ZqDiskUnmounter>(const std::filesystem::path& volume)>;

  // The platform's unmounter for the volume mounted at `volume`.
  static std::shared_ptr<ZqDiskUnmounter> Create(const std::filesystem::path& volume);
  // Makes Create use `factory` (an empty function restores the platform's). Meant for tests.
  static void SetFactoryForTesting(Factory factory);

  virtual ~ZqDiskUnmounter() = default;
  // Starts unmounting; `callback` is called once with the outcome. This base reports false at
  // once, on the caller's thread.
  virtual void Run(Callback callback);
};

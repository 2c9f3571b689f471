#pragma once

#include <zqf/array/description/ArrayDescription.h>

#include <memory>
#include <vector>

class ZqMicrophoneArrayDiscoverySource;

// One family of array drivers: the array types it supports and its discovery.
class ZqMicrophoneArrayDriver {
 public:
  virtual ~ZqMicrophoneArrayDriver() = default;

  // The construction parameters of every array type of the family, in the family's order.
  virtual std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays() const = 0;
  // A new, not started discovery; timingEnabled enables the time regulation of the arrays it
  // creates.
  virtual std::unique_ptr<ZqMicrophoneArrayDiscoverySource> CreateDiscovery(bool timingEnabled) const = 0;
  // Whether the family's arrays sit on the array network (and the computers sharing them
  // synchronise their time over it). False here.
  virtual bool UsesArrayNetwork() const;
};

// The installed driver families, network arrays first, then USB arrays. None while the
// process has not installed any.
class ZqMicrophoneArrayDrivers {
 public:
  using List = std::vector<std::shared_ptr<const ZqMicrophoneArrayDriver>>;

  // A copy of the installed list; any thread.
  static List Get();
};

// Installs other driver families while it lives (tests and start-up), then restores the
// previous list. Discoveries already created keep the families they were made with.
class ZqScopedMicrophoneArrayDrivers {
 public:
  explicit ZqScopedMicrophoneArrayDrivers(ZqMicrophoneArrayDrivers::List drivers);
  ~ZqScopedMicrophoneArrayDrivers();
  ZqScopedMicrophoneArrayDrivers(const ZqScopedMicrophoneArrayDrivers&) = delete;
  ZqScopedMicrophoneArrayDrivers& operator=(const ZqScopedMicrophoneArrayDrivers&) = delete;

 private:
  ZqMicrophoneArrayDrivers::List mPrevious;
};

#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>
#include <zqf/time/ZqTimeInterval.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The base of the network arrays of both generations: a ZqMicrophoneArray with a rediscovery
// mark and the round-trip times of the discovery's status requests.
class ZqNetMicrophoneArray : public ZqMicrophoneArray {
 public:
  using NetworkArrayInformation = ZqNetworkArrayInformation;
  enum class Generation { First = 1, Second = 2 };

  // Generation 1 for the fixed address "10.0.0.201" with a type code beginning with 'C', else
  // generation 2.
  static Generation GenerationOf(const NetworkArrayInformation& information);

  // A new array of the generation of GenerationOf, made by the installed device of that
  // generation (ZqScopedNetMicrophoneArrayGenerations). Exceptions of the constructors pass
  // through; a generation that is not installed throws std::runtime_error
  // "No device of network array generation <n> installed".
  static std::unique_ptr<ZqNetMicrophoneArray> CreateMicrophoneArray(NetworkArrayInformation information);
  // The array types of generation 1, then those of generation 2, as installed.
  static std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays();

  // Asks the discovery to replace this object at the array's next status reply (after a reboot,
  // a firmware upgrade or a change of what the reply says). Any thread.
  void MarkArrayForRediscovery();
  bool ArrayMarkedForRediscovery() const;

  // The round-trip time of one status request; called on the discovery thread. Does nothing
  // here.
  virtual void AddTransitTime(ZqTimeInterval roundTrip);

 private:
  std::atomic<bool> mMarkedForRediscovery{false};
};

// The array devices of the two generations.
struct ZqNetMicrophoneArrayGenerations {
  using Factory = std::function<std::unique_ptr<ZqNetMicrophoneArray>(const ZqNetworkArrayInformation&)>;
  using Lister = std::function<std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>()>;
  Factory createFirst;
  Factory createSecond;
  Lister listFirst;
  Lister listSecond;
};

// Installs the generations' devices while it lives (start-up and tests), then restores the
// previous ones. Any thread.
class ZqScopedNetMicrophoneArrayGenerations {
 public:
  explicit ZqScopedNetMicrophoneArrayGenerations(ZqNetMicrophoneArrayGenerations generations);
  ~ZqScopedNetMicrophoneArrayGenerations();
  ZqScopedNetMicrophoneArrayGenerations(const ZqScopedNetMicrophoneArrayGenerations&) = delete;
  ZqScopedNetMicrophoneArrayGenerations& operator=(const ZqScopedNetMicrophoneArrayGenerations&) = delete;

 private:
  ZqNetMicrophoneArrayGenerations mPrevious;
};

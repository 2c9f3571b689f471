#pragma once

#include <core/session/SessionResource.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <mutex>
#include <string>

class StorageModule;

// The values the user sets about the recorded scene (the outside temperature, the distance of the
// target), kept by key for the session. This form keeps them in memory for the session's life;
// the storage module it is made with is not used yet. Any thread.
class UserEnvironment : public SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.UserEnvironment";
  static constexpr const char* kNoValue = "UserEnvironment::GetEnvironmentValue does not contain parameter with value ";

  using ValuesChangedSignal = ZqSignal<void(ZqKeyValueList)>;

  explicit UserEnvironment(StorageModule* storage);

  std::string GetId() const override { return kResourceKey; }

  // The stored value. Throws std::invalid_argument kNoValue followed by the key when none is.
  ZqValue GetEnvironmentValue(const std::string& key) const;
  // Adds or replaces the value and then fires the values-changed signal with a copy of every
  // value, on the calling thread with no lock held; an equal value changes nothing.
  void SetEnvironmentValue(std::string key, ZqValue value);
  ValuesChangedSignal& GetEnvironmentValuesChangedSignal() { return mValuesChanged; }

 private:
  mutable std::mutex mMutex;
  ZqKeyValueList mValues;
  ValuesChangedSignal mValuesChanged;
};

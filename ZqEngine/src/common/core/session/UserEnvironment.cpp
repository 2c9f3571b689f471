#include <core/session/UserEnvironment.h>

#include <zqf/value/ZqKeyValuePair.h>

#include <stdexcept>
#include <utility>

UserEnvironment::UserEnvironment(StorageModule* /*storage*/) {}

ZqValue UserEnvironment::GetEnvironmentValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mValues.HasKey(key)) {
    throw std::invalid_argument(kNoValue + key);
  }
  return mValues.Get(key);
}

void UserEnvironment::SetEnvironmentValue(std::string key, ZqValue value) {
  ZqKeyValueList values;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mValues.HasKey(key) && mValues.Get(key) == value) {
      return;
    }
    mValues.AddOrOverwrite(ZqKeyValuePair(std::move(key), std::move(value)));
    values = mValues;
  }
  mValuesChanged(std::move(values));
}

#include <modules/arrayconnection/ArrayTimeSynchronization.h>

#include <zqf/input/array/ZqMicrophoneArray.h>

#include <utility>

namespace ArrayConnections {

ArrayTimeSynchronization::ArrayTimeSynchronization(ArraysFunction activeArrays)
    : mActiveArrays(std::move(activeArrays)) {}

ArrayTimeSynchronization::~ArrayTimeSynchronization() { Stop(); }

void ArrayTimeSynchronization::Start() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mState != State::Idle) {
      return;
    }
    mState = State::SyncingAndResponding;
  }
  for (const auto& array : mActiveArrays()) {
    if (array && array->TimingSupported() && !array->IsSingleConsumerArray()) {
      array->SetRegulationEnabled(true);
    }
  }
}

void ArrayTimeSynchronization::Stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  mState = State::Idle;
}

void ArrayTimeSynchronization::Reset() {}

ArrayTimeSynchronization::State ArrayTimeSynchronization::GetState() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mState;
}

bool ArrayTimeSynchronization::RegulatesArray(const ZqMicrophoneArray& array) const {
  if (!array.TimingSupported()) {
    return false;
  }
  return array.IsSingleConsumerArray() || GetState() == State::SyncingAndResponding;
}

}  // namespace ArrayConnections

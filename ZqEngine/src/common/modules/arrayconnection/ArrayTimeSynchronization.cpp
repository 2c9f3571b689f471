#include <modules/arrayconnection/ArrayTimeSynchronization.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>

#include <utility>

namespace ArrayConnections {

namespace {

// This computer's last octet on the wide array network, else on the narrow one; 255 without.
uint8_t HostOctet() {
  const uint8_t wide = GetHostOctetOnNetwork("10.0.0.0", "255.255.0.0");
  return wide != 255 ? wide : GetHostOctetOnNetwork("10.0.0.0", "255.255.255.0");
}

ArrayTimeSynchronizer::Hooks HooksFor(ArrayTimeSynchronization::ArraysFunction activeArrays) {
  ArrayTimeSynchronizer::Hooks hooks;
  hooks.activeArrays = std::move(activeArrays);
  return hooks;
}

}  // namespace

ArrayTimeSynchronization::ArrayTimeSynchronization(bool serverAutoSelect, ArraysFunction activeArrays)
    : ArrayTimeSynchronization(serverAutoSelect, std::move(activeArrays), ArrayTimeSynchronizer::Timing{}) {}

ArrayTimeSynchronization::ArrayTimeSynchronization(bool serverAutoSelect, ArraysFunction activeArrays,
                                                   ArrayTimeSynchronizer::Timing timing)
    : mSynchronizer(std::make_unique<ArrayTimeSynchronizer>(serverAutoSelect, HostOctet(),
                                                            HooksFor(std::move(activeArrays)), timing)) {}

ArrayTimeSynchronization::~ArrayTimeSynchronization() { Stop(); }

void ArrayTimeSynchronization::Start() {
  if (!mSynchronizer->ServerAutoSelect() || mSynchronizer->GetState() != State::Idle) return;
  mSynchronizer->TransitionToState(State::CheckForSyncServer);
}

void ArrayTimeSynchronization::Stop() { mSynchronizer->TransitionToState(State::Idle); }

void ArrayTimeSynchronization::Reset() {}

ArrayTimeSynchronization::State ArrayTimeSynchronization::GetState() const { return mSynchronizer->GetState(); }

bool ArrayTimeSynchronization::RegulatesArray(const ZqMicrophoneArray& array) const {
  if (!array.TimingSupported()) {
    return false;
  }
  return array.IsSingleConsumerArray() || GetState() == State::SyncingAndResponding;
}

ArrayTimeSynchronizationData ArrayTimeSynchronization::GetArrayTimeSynchronizationData() const {
  return mSynchronizer->GetArrayTimeSynchronizationData();
}

}  // namespace ArrayConnections

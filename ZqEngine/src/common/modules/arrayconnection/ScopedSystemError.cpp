/*
 * Ties a system error to an object's lifetime: Raise reports it once, Clear withdraws it, and the
 * destructor clears what is still raised.
 */
#include <modules/arrayconnection/ScopedSystemError.h>

#include <cstring>
#include <utility>

ScopedSystemError::ScopedSystemError(SystemEventHandler& handler, std::string id, std::string title,
                                     std::string description)
    : mHandler(handler), mId(std::move(id)), mTitle(std::move(title)), mDescription(std::move(description)) {}

ScopedSystemError::~ScopedSystemError() {
  try {
    Clear();
  } catch (...) {
    // A handler that fails to clear cannot be helped from a destructor.
  }
}

void ScopedSystemError::Raise() {
  if (mRaised) {
    return;
  }
  SystemEventHandler::SystemError error;
  error.severity = SystemEventSeverity::Error;
  error.key = mId;
  std::strncpy(error.title, mTitle.c_str(), sizeof error.title - 1);
  error.message = mDescription;
  mHandler.AddSystemError(error);
  // Set only after the handler has taken the error, so after a throwing handler a later Raise
  // tries again.
  mRaised = true;
}

void ScopedSystemError::Clear() {
  if (!mRaised) {
    return;
  }
  mHandler.ClearSystemError(mId);
  mRaised = false;
}

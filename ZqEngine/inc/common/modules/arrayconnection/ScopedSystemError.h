#pragma once

#include <core/engine/SystemEventHandler.h>

#include <string>

// One system error with a fixed id, title and description, raised at most once at a time and
// cleared when the holder goes. Not thread-safe: its owner serialises Raise and Clear.
class ScopedSystemError {
 public:
  // The title is cut to the 29 characters a system error holds. The handler must outlive the
  // holder.
  ScopedSystemError(SystemEventHandler& handler, std::string id, std::string title, std::string description);
  // Clears the error when raised.
  ~ScopedSystemError();

  ScopedSystemError(const ScopedSystemError&) = delete;
  ScopedSystemError& operator=(const ScopedSystemError&) = delete;

  // Hands the error {severity Error, id, title, description} to AddSystemError unless it is
  // raised already. The handler's errors pass, and the error then stays not raised.
  void Raise();
  // ClearSystemError(id) when raised; nothing otherwise.
  void Clear();
  bool IsRaised() const { return mRaised; }
  const std::string& GetId() const { return mId; }

 private:
  SystemEventHandler& mHandler;
  const std::string mId;
  const std::string mTitle;
  const std::string mDescription;
  bool mRaised = false;
};

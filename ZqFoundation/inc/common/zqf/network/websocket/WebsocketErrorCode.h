#pragma once

#include <string>

// The outcome handed to a websocket session's callbacks: success, or a failure with its text.
class WebsocketErrorCode {
 public:
  // What GetType() tells apart: the operation was cancelled (its socket closed or the wait
  // ended), or anything else, success included.
  enum Type : int { Other = 0, Cancelled = 1 };

  virtual ~WebsocketErrorCode() = default;
  virtual std::string GetMessage() const = 0;
  // True when the value reports a failure.
  virtual explicit operator bool() const = 0;
  virtual int GetType() const = 0;
};

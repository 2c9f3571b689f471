#pragma once

#include <cstdint>
#include <exception>
#include <string>

class ZqStream;

// The error of a byte stream. Its text is the stream's GetId(), ": " and the message.
class ZqIoException : public std::exception {
 public:
  ZqIoException(const ZqStream& stream, const std::string& message);
  ZqIoException(const std::string& streamId, const std::string& message);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// "End of stream reached": a read found fewer bytes than asked. Carries how many the failing
// read did deliver.
class ZqEndOfStreamException : public ZqIoException {
 public:
  ZqEndOfStreamException(const ZqStream& stream, int64_t bytesRead);
  int64_t GetBytesRead() const { return bytesRead_; }

 private:
  int64_t bytesRead_;
};

// "Stream is closed": an operation on a closed file-backed stream.
class ZqStreamClosedException : public ZqIoException {
 public:
  explicit ZqStreamClosedException(const ZqStream& stream);
};

// "Position <position> is before stream start".
class ZqPositionBeforeStreamStartException : public ZqIoException {
 public:
  ZqPositionBeforeStreamStartException(const ZqStream& stream, int64_t position);
};

// "File not found".
class ZqFileNotFoundException : public ZqIoException {
 public:
  explicit ZqFileNotFoundException(const ZqStream& stream);
};

#pragma once

#include <exception>
#include <string>

// Failures of the flash and register operations of the network arrays after all their
// attempts. The text is the class name, one blank and the description of the operation, as in
// "ZqArrayFlashTimeoutException read sector: 0, block: 0, hashed".
class ZqArrayFlashException : public std::exception {
 public:
  explicit ZqArrayFlashException(std::string text) : mText(std::move(text)) {}
  const char* what() const noexcept override { return mText.c_str(); }

 private:
  std::string mText;
};

// The last attempt timed out.
class ZqArrayFlashTimeoutException : public ZqArrayFlashException {
 public:
  explicit ZqArrayFlashTimeoutException(const std::string& description)
      : ZqArrayFlashException("ZqArrayFlashTimeoutException " + description) {}
};

// The last attempt failed for any other reason than a time-out.
class ZqArrayFlashUnknownError : public ZqArrayFlashException {
 public:
  explicit ZqArrayFlashUnknownError(const std::string& description)
      : ZqArrayFlashException("ZqArrayFlashUnknownError " + description) {}
};

// A hashed read returned a block whose checksum does not match.
class ZqArrayFlashNoValidDataException : public ZqArrayFlashException {
 public:
  explicit ZqArrayFlashNoValidDataException(const std::string& description)
      : ZqArrayFlashException("ZqArrayFlashNoValidDataException " + description) {}
};

#pragma once

#include <core/store/lmdb/ZqMessageError.h>

#include <string>

namespace Lmdb {

// Failure of an LMDB operation. Built from a message alone (the text is the message) or from a
// message and LMDB's return code (the message, ": " and LMDB's text for the code).
class LmdbError : public ZqMessageError {
 public:
  explicit LmdbError(std::string message) : ZqMessageError(std::move(message)) {}
  LmdbError(const std::string& message, int returnCode);
};

// The memory map or the environment's database table is full.
class SizeError : public LmdbError {
 public:
  using LmdbError::LmdbError;
};

// The key (or the named database) is absent.
class KeyError : public LmdbError {
 public:
  using LmdbError::LmdbError;
};

// A key or value LMDB does not accept, or a stored entry of the wrong form.
class IllegalValueError : public LmdbError {
 public:
  using LmdbError::LmdbError;
};

}  // namespace Lmdb

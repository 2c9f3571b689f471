/*
 * Builds the text of an LMDB error from a message alone, or from a message, a colon and what
 * mdb_strerror says about the return code.
 */
#include <core/storage/lmdb/LmdbError.h>

#include <lmdb.h>

namespace Lmdb {

LmdbError::LmdbError(std::string message) : mMessage(std::move(message)) {}

LmdbError::LmdbError(const std::string& message, int returnCode)
    : mMessage(message + ": " + mdb_strerror(returnCode)) {}

}  // namespace Lmdb

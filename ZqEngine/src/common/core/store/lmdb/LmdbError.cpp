/*
 * Appends LMDB's own description of the return code to the message.
 */
#include <core/store/lmdb/LmdbError.h>

#include <lmdb.h>

namespace Lmdb {

LmdbError::LmdbError(const std::string& message, int returnCode)
    : ZqMessageError(message + ": " + mdb_strerror(returnCode)) {}

}  // namespace Lmdb

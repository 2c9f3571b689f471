#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Lmdb {

class TxnBase;

// Reads the environment's list of free pages, which every write reads and no lookup does:
// nothing when it reads completely, else why not. Crashes on damage as the reads above do.
std::optional<std::string> CheckFreePagesReadable(const TxnBase& txn);

// Reads every key and value of the environment in `path` in a read-only transaction: nothing
// when all of them can be read, else why not. With `namedDatabases` the unnamed database lists
// named databases, whose entries are read too; without it, it holds the entries itself. The list
// of free pages is read as well. LMDB
// does not check its pages while it reads: a damaged page can end the process, so a caller that
// must survive one runs this in a child process (ZqChildProcessCheck).
std::optional<std::string> CheckEnvironmentReadable(const std::filesystem::path& path, bool namedDatabases);

}  // namespace Lmdb

#pragma once

#include <cstdint>
#include <string>

namespace Api {

// The access level of an API instance (that is of its client) and of every command, stream and
// upload state registered on it. A higher value includes every right of a lower one: a name
// registered at level L may be used by an instance at L or above. Levels compare by value, and
// values other than the three named ones may occur (0 stands for no access).
enum class AccessLevel : int32_t {
  ReadOnly = 10,
  Admin = 20,
  Extended = 100,
};

// "Read-Only access", "Admin access" or "Extended access"; "Not authorized" for any other value.
std::string AccessLevelText(AccessLevel level);

}  // namespace Api

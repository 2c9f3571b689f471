/*
 * Gives the display text of an access level; a value outside the three cases ends as "Not
 * authorized".
 */
#include <zqf/api/framework/AccessLevel.h>

namespace Api {

std::string AccessLevelText(AccessLevel level) {
  switch (level) {
    case AccessLevel::ReadOnly:
      return "Read-Only access";
    case AccessLevel::Admin:
      return "Admin access";
    case AccessLevel::Extended:
      return "Extended access";
  }
  return "Not authorized";
}

}  // namespace Api

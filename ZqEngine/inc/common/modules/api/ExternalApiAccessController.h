#pragma once

#include <zqf/api/framework/AccessLevel.h>

#include <string>

namespace Api {

// What the API's servlets and sessions ask of the server's settings: the least level of every
// client, the level a presented token grants, and the end of the whole API server. Any thread.
class ExternalApiAccessController {
 public:
  virtual ~ExternalApiAccessController() = default;
  virtual AccessLevel GetDefaultApiAccessLevel() const = 0;
  // The level of the token; 0 (no access) for an unknown one.
  virtual AccessLevel ValidateToken(const std::string& token) const = 0;
  // Stops the API server for good.
  virtual void Takedown() = 0;
};

}  // namespace Api

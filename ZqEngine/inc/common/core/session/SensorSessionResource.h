#pragma once

#include <core/session/SessionResource.h>

#include <string>

// The live averages of the arrays' pulse sensors in a session. This form holds none yet.
class SensorSessionResource : public SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.SensorSessionResource";

  std::string GetId() const override { return kResourceKey; }
};

#pragma once

#include <core/session/SessionResource.h>

#include <string>

class ZqEngine;

// The order analysis of machine runs in a session. This form analyses nothing yet.
class RpmSessionResource : public SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.RpmSessionResource";

  explicit RpmSessionResource(ZqEngine* /*engine*/) {}
  std::string GetId() const override { return kResourceKey; }
};

#pragma once

#include <core/session/SessionResource.h>

#include <string>

class ZqEngine;

// The exports of a session (audio, video, pictures of recordings). This form exports nothing yet.
class ExporterSessionResource : public SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.ExporterSessionResource";

  explicit ExporterSessionResource(ZqEngine* /*engine*/) {}
  std::string GetId() const override { return kResourceKey; }
};

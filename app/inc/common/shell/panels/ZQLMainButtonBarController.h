#pragma once

#include <shell/glue/ZQLSubController.h>

// The playback bar under the main view. This form holds no controls yet.
class ZQLMainButtonBarController : public ZQLSubController {
 public:
  void setSession(std::shared_ptr<Session>, ZqEngine*) override {}
  void clearSession() override {}
};

#pragma once

#include <shell/glue/ZQLSubController.h>

// The panel of the arrays' sensors (RPM inputs). This form shows no sensor yet.
class ZQLSensorViewController : public ZQLSubController {
 public:
  void setSession(std::shared_ptr<Session>, ZqEngine*) override {}
  void clearSession() override {}
};

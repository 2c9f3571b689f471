#pragma once

#include <shell/glue/ZQLSubController.h>

#include <mutex>
#include <string>

// The panel of the arrays' sensors: the texts of its two pulse inputs (RPM), "Input 1: ----"
// while a value is being computed and "Input 1: %.0f" once it is there. This form draws no view
// yet. Any thread.
class ZQLSensorViewController : public ZQLSubController {
 public:
  void setSession(std::shared_ptr<Session>, ZqEngine*) override {}
  void clearSession() override {}

  // Input 1 or 2; other inputs change nothing.
  void setSensorInProcessingState(int input);
  void setSensorValue(double value, int input);
  // The input's text; empty before anything was shown.
  std::string inputText(int input) const;
  double inputValue(int input) const;

 private:
  mutable std::mutex mMutex;
  std::string mTexts[2];
  double mValues[2] = {0.0, 0.0};
};

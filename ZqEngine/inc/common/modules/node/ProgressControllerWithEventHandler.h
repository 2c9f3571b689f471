#pragma once

#include <zqf/handheld/ProgressController.h>

#include <functional>
#include <string>

// A progress screen that hands every button event to its owner's handler (nothing without one);
// it never closes itself.
template <typename Hardware>
class ProgressControllerWithEventHandler : public ProgressController<Hardware> {
 public:
  using EventHandler = std::function<void(typename Hardware::Button, ZqHardwareEvent)>;

  // An empty icon name shows no icon.
  ProgressControllerWithEventHandler(std::string title, std::string message, std::string icon)
      : ProgressController<Hardware>(std::move(title), std::move(message), std::move(icon)) {}
  ~ProgressControllerWithEventHandler() override = default;

  void HandleEvent(ZqDisplayDevice&, typename Hardware::Button button, ZqHardwareEvent event) override {
    if (eventHandler) eventHandler(button, event);
  }

  EventHandler eventHandler;
};

/*
 * Draws a text screen from a shared WduState and turns the record button into an action on that
 * state. Init subscribes to the state's updates, each of which asks for a redraw; RenderFrame then
 * reads the values afresh, and ExitView ends the subscription.
 */
#pragma once

#include <modules/node/WduState.h>
#include <zqf/handheld/NavigationController.h>
#include <zqf/handheld/ZqViewController.h>
#include <zqf/image/ZqImgDrawing.h>

#include <memory>
#include <string>
#include <type_traits>

// The unit's root screen: the host name, the source, the recording state and the battery; the
// record button starts and stops the manual recording.
template <typename HW>
class NodeMainScreen : public ZqViewController<HW> {
 public:
  using Frame = ZqScreenFrame<HW>;
  using BuzzerFunction = typename ZqEmbeddedScreenController<HW>::BuzzerFunction;

  explicit NodeMainScreen(std::shared_ptr<WduState> state) : state_(std::move(state)) {}

  void Init(ZqDisplayDevice&, BuzzerFunction, std::function<void()>, std::function<void()> redraw) override {
    // Stored before connecting, so that an update arriving at once finds the function in place.
    redraw_ = std::move(redraw);
    connection_ = state_->ConnectToStateUpdated([this] {
      if (redraw_) redraw_();
    });
  }
  void ExitView(ZqDisplayDevice&) override { connection_ = ZqScopedConnection(); }
  void HandleEvent(ZqDisplayDevice&, typename HW::Button button, ZqHardwareEvent event) override {
    // The record button is number 4 on Fendral and 0 on the other hardware. Only the release
    // counts, so pressing and letting go gives one action.
    constexpr int32_t kRecordButton = std::is_same_v<HW, Fendral> ? 4 : 0;
    if (static_cast<int32_t>(button) != kRecordButton || event != ZqHardwareEvent::Release) return;
    // Only a state of not recording leads to a start; any other state asks for a stop.
    state_->RunAction(WduRecordingState::IsNotRecording(state_->GetRecordingState()) ? WduState::Action::StartRecording
                                                                                     : WduState::Action::StopRecording);
  }
  void RenderFrame(Frame& frame, ZqDisplayDevice&) override {
    constexpr ZqImg::Color kWhite{0xFF, 0xFF, 0xFF};
    const ZqImg::FontHeight font = static_cast<ZqImg::FontHeight>(HW::screenLayout.smallFontHeight);
    ZqImg::DrawRectangle(frame.View(), {0, 0, int32_t(HW::kDisplayWidth), int32_t(HW::kDisplayHeight)}, {}, 1.0f);
    int32_t y = 4;
    const auto line = [&](const std::string& text) {
      ZqImg::DrawText(frame.View(), {4, y}, text, kWhite, font, 1.0f);
      // Moves down by the font height plus 4: with a height of 12 the lines start at 4, 20 and 36.
      y += static_cast<int32_t>(font) + 4;
    };
    line(state_->GetServerInformation().hostName);
    const auto sources = state_->GetConnectedSources();
    line(sources.empty() ? "No source" : sources.front().serial);
    const auto recording = WduRecordingState::IsRecording(state_->GetRecordingState());
    line(recording ? "Recording" : "Not recording");
    // Without a battery reading the line is left out and the status title moves up into its place.
    if (const auto battery = state_->GetBatteryStatus()) {
      line("Battery " + std::to_string(battery->chargePercent.chargeValue) + "%");
    }
    line(state_->GetSystemStatus().title);
  }

 private:
  std::shared_ptr<WduState> state_;
  std::function<void()> redraw_;
  // Declared last and so destroyed first: the slot uses `this` and redraw_, which must still exist
  // while it is connected.
  ZqScopedConnection connection_;
};

template <typename HW>
std::shared_ptr<NavigationController<HW>> MakeNodeNavigation(const std::shared_ptr<WduState>& state) {
  return std::make_shared<NavigationController<HW>>(std::make_shared<NodeMainScreen<HW>>(state));
}

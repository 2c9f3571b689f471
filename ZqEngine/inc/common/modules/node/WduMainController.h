#pragma once

#include <modules/node/ProgressControllerWithEventHandler.h>
#include <modules/node/WduState.h>
#include <zqf/handheld/ProgressController.h>
#include <zqf/handheld/ZqViewController.h>
#include <zqf/image/ZqImgTypes.h>
#include <zqf/signal/ZqSignal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

// The unit's root screen: what the unit does (no source, a connected source, a recording with its
// running time, stopping, shutting down), with the header of storage, battery, network and
// clock. Starts and stops recordings, opens the main menu, shuts the unit down on a long press,
// draws the screensaver and shows a running format as a modal progress screen. It follows the
// unit's state through StateUpdated and asks for every change with WduState::RunAction. All
// calls arrive on the display's work queue; no locks.
template <typename Hardware>
class WduMainController : public ZqViewController<Hardware> {
 public:
  using Frame = ZqScreenFrame<Hardware>;
  using BuzzerFunction = typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction;
  using Button = typename Hardware::Button;

  enum class State : int32_t {
    NoSource = 0,
    ConnectedSource = 1,
    RecordingSource = 2,
    RecordingRefused = 3,
    StoppingRecordingConfirm1 = 4,
    StoppingRecordingConfirm2 = 5,
    StoppingRecordingFinalizing = 6,
    ShuttingDown = 7,
  };
  enum class MenuButtonSide : int32_t { Left = 0, Right = 1 };
  enum class Indicator : int32_t { None = 0, Shown = 1 };
  enum class AvatarRendering : int32_t { Centred = 0, ShiftedRight = 1 };
  enum class Alignment : int32_t { Left = 0, Right = 1 };

  explicit WduMainController(std::shared_ptr<WduState> state);
  ~WduMainController() override;

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override;
  void HandleEvent(ZqDisplayDevice& display, Button button, ZqHardwareEvent event) override;
  void RenderFrame(Frame& frame, ZqDisplayDevice& display) override;
  void ExitView(ZqDisplayDevice& display) override;

  void SwitchToState(ZqDisplayDevice& display, State state);
  void SetRecordingStopTimeout(ZqDisplayDevice& display);
  void CancelRecordingStopTimeout(ZqDisplayDevice& display);
  void StartRecording(ZqDisplayDevice& display);
  void StopRecording();
  void Shutdown(ZqDisplayDevice& display);
  void InitMenu(ZqDisplayDevice& display);
  void LaunchMenu(ZqDisplayDevice& display);
  void DimScreen(ZqDisplayDevice& display);
  void AwakenScreen(ZqDisplayDevice& display);
  void ResetButtonState();

  // Shows a progress screen that fills while `button` stays down and runs `onComplete` once it
  // has been down for `duration`; a release ends it without running anything.
  void ShowHeldButtonProgressBar(ZqDisplayDevice& display, Button button, std::chrono::milliseconds duration,
                                 std::function<void(ZqDisplayDevice&)> onComplete, std::string title);
  void ExitHeldButtonProgressBar(ZqDisplayDevice& display);
  // Fendral: the power button's "Hold to shutdown"; nothing on the uWDU.
  void ShowPowerButtonHeldProgressBar(ZqDisplayDevice& display);

  // Draws the screensaver and gives true, or false where the screen must not dim now.
  bool RenderScreensaverFrame(Frame& frame, ZqDisplayDevice& display);
  // "00h 05:07" for 307.9 s.
  static std::string FormatTime(std::chrono::duration<float> elapsed);
  static int32_t GetScreenSaverFontSize();

  State CurrentState() const { return currentState_; }
  bool IsLocked() const { return locked_; }
  bool IsDimmed() const { return dimmed_; }
  const std::shared_ptr<ProgressController<Hardware>>& FormatProgressScreen() const { return formatProgress_; }
  const std::shared_ptr<ProgressControllerWithEventHandler<Hardware>>& HeldButtonProgressScreen() const {
    return heldProgress_;
  }
  const ZqImg::DynamicImage& Avatar() const { return avatar_; }

 private:
  void UpdateFromState();
  void CallRedraw();
  void PlayBuzzer(int32_t pattern);
  void ArmStateTimer(ZqDisplayDevice& display);
  void HandleUwduEvent(ZqDisplayDevice& display, Button button, ZqHardwareEvent event);
  void HandleFendralEvent(ZqDisplayDevice& display, Button button, ZqHardwareEvent event);
  void ResizeAvatar();
  const ZqImg::DynamicImage& Sprite(const std::string& name) const { return sprites_.at(name); }

  void RenderMainHeader(Frame& frame, const ScreenLayout& layout);
  void RenderStorageStatusInHeader(Frame& frame, const ScreenLayout& layout, int32_t width);
  void RenderSystemTimeInHeader(Frame& frame, const ScreenLayout& layout, int32_t x, Alignment alignment);
  int32_t RenderBatteryStatusInHeader(Frame& frame, const ScreenLayout& layout, int32_t right);
  void RenderWifiStatusInHeader(Frame& frame, const ScreenLayout& layout, int32_t right);
  void RenderNoSourceState(Frame& frame, const ScreenLayout& layout, MenuButtonSide side, Indicator indicator,
                           int32_t y);
  void RenderConnectedSourceState(Frame& frame, const ScreenLayout& layout, const ZqImg::Color& colour);
  void RenderRecordingSourceState(Frame& frame, const ScreenLayout& layout);
  void RenderStoppingRecordingConfirm1State(Frame& frame, const ScreenLayout& layout, int32_t y);
  void RenderStoppingRecordingConfirm2State(Frame& frame, const ScreenLayout& layout, int32_t y);
  void RenderStoppingRecordingFinalizingState(Frame& frame, const ScreenLayout& layout);
  void RenderShuttingDownState(Frame& frame, const ScreenLayout& layout);
  void RenderRecordingStatus(Frame& frame, const ScreenLayout& layout, const WduState::SystemStatus& system,
                             const StorageStatus& storage, const ZqImg::Color& colour, const std::string& label,
                             bool title);
  void RenderStorageFooter(Frame& frame, const ScreenLayout& layout, StorageStatus storage);
  void RenderArrayAvatar(Frame& frame, const ScreenLayout& layout, AvatarRendering rendering);
  void RenderMenuButton(Frame& frame, const ScreenLayout& layout, MenuButtonSide side, Indicator indicator, int32_t y);
  void RenderPowerMenuButton(Frame& frame, const ScreenLayout& layout, int32_t y);
  void RenderScreensaver(Frame& frame, ZqDisplayDevice& display);

  std::shared_ptr<WduState> state_;
  bool buttonPressed0_ = false;
  bool buttonPressed1_ = false;
  std::chrono::steady_clock::time_point button1PressTime_{};
  bool buttonPressed2_ = false;
  bool buttonPressed3_ = false;
  bool buttonPressed4_ = false;
  int32_t redrawTimer_ = -1;
  int32_t holdTimer_ = -1;
  int32_t stateTimer_ = -1;
  int32_t progressTickTimer_ = -1;
  int32_t refusalTimer_ = -1;
  bool refusalPending_ = false;  // a refusal whose picture has not been drawn yet
  State currentState_ = State::NoSource;
  bool hasSource_ = false;
  bool locked_ = false;
  int32_t screensaverX_ = 0;
  int32_t screensaverY_ = 0;
  bool lastScreensaverRecording_ = false;
  bool dimmed_ = false;
  int32_t batteryAnimationStep_ = 0;
  ZqScopedConnection stateConnection_;
  ZqDisplayDevice* display_ = nullptr;
  BuzzerFunction buzzer_;
  std::function<void()> close_;
  std::function<void()> redraw_;
  std::unordered_map<std::string, ZqImg::DynamicImage> sprites_;
  ZqImg::DynamicImage avatar_;
  std::string sourceSerial_;
  std::chrono::steady_clock::time_point recordingStart_{};
  std::shared_ptr<ProgressController<Hardware>> formatProgress_;
  std::shared_ptr<ProgressControllerWithEventHandler<Hardware>> heldProgress_;
  std::chrono::steady_clock::time_point screensaverMoveTime_{};
  // Held weakly by every timer of this screen: none calls it after it has gone.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

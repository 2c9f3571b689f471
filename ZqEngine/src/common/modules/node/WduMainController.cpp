/*
 * Runs the handheld's root screen as a state machine around currentState_. State updates, button
 * events and timers request transitions, which all pass through SwitchToState, and RenderFrame
 * draws whatever state results. Init supplies the display and callbacks and starts the timers;
 * UpdateFromState does nothing while there is no display, and ExitView undoes the setup. Deferred
 * callbacks hold a weak copy of life_ and return if the controller is gone. Once Shutdown sets
 * locked_, no further transition is accepted. uWDU and Fendral share the states but differ in
 * buttons and layout.
 */
#include <modules/node/WduMainController.h>

#include <modules/node/WduMainMenuController.h>
#include <modules/node/WduScreenEnvironment.h>
#include <zqf/image/ZqAvatar.h>
#include <zqf/image/ZqImgDrawing.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace {

using std::chrono::milliseconds;

constexpr ZqImg::Color kWhite{255, 255, 255};
constexpr ZqImg::Color kRed{255, 0, 0};
constexpr ZqImg::Color kStorageUsed{84, 11, 20};
constexpr ZqImg::Color kStorageFree{46, 88, 27};
constexpr ZqImg::Color kWarning{245, 166, 35};
constexpr ZqImg::Color kScreensaverRed{255, 12, 12};

// Used with if constexpr to choose between the two layouts and button schemes; false means the
// Fendral branch.
template <typename Hardware>
constexpr bool kIsUwdu = std::is_same_v<Hardware, uWDU>;

int32_t Width(const std::string& text, int32_t font) {
  return static_cast<int32_t>(ZqImg::MeasureWidth(text, static_cast<ZqImg::FontHeight>(font)));
}
int32_t Height(const std::string& text, int32_t font) {
  return static_cast<int32_t>(ZqImg::MeasureHeight(text, static_cast<ZqImg::FontHeight>(font)));
}
int32_t Width(const ZqImg::DynamicImage& image) { return static_cast<int32_t>(image.dimensions.width); }
int32_t Height(const ZqImg::DynamicImage& image) { return static_cast<int32_t>(image.dimensions.height); }

// Text on this screen is drawn through here, so WduScreenEnvironment is told of each string before
// it appears.
template <typename Frame>
void Text(Frame& frame, int32_t x, int32_t y, const std::string& text, ZqImg::Color colour, int32_t font) {
  WduScreenEnvironment::NoteDrawnText(text);
  ZqImg::DrawText(frame.View(), {x, y}, text, colour, static_cast<ZqImg::FontHeight>(font), 1.0f);
}

template <typename Frame>
void Picture(Frame& frame, int32_t x, int32_t y, const ZqImg::DynamicImage& image) {
  // An avatar that is not loaded has no pixels and is skipped, so callers need no check of their
  // own.
  if (image.pixels.empty()) return;
  ZqImg::DrawImage(frame.View(), {x, y}, image.View(), 1.0f);
}

// "Cancel" under the header and "Confirm stop" at y, each behind its chevron.
template <typename Frame>
void RenderStopConfirmation(Frame& frame, const ScreenLayout& layout, int32_t y, const ZqImg::DynamicImage& cancel,
                            const ZqImg::DynamicImage& confirm) {
  const int32_t M = layout.leftMargin;
  const int32_t large = layout.largeFontHeight;
  Picture(frame, M, 2 * M + layout.headerHeight, cancel);
  Text(frame, 2 * M + Width(cancel), 2 * M + layout.headerHeight, "Cancel", kWhite, large);
  // Subtracting half the picture's height makes y the vertical centre of the row, for the picture
  // and its label alike.
  Picture(frame, M, y - Height(confirm) / 2, confirm);
  Text(frame, 2 * M + Width(confirm), y - Height(confirm) / 2, "Confirm stop", kWhite, large);
}

// Rounds to the given number of decimals without an exponent, so 89.6 with none gives "90".
std::string Fixed(double value, int decimals) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(decimals);
  out << value;
  return out.str();
}

// Gigabytes with no decimal from 10 on, one below.
std::string Gigabytes(double bytes) {
  // Uses decimal gigabytes of 1e9 bytes. The threshold is tested before rounding: 12.6e9 bytes
  // gives "13", 9.5e9 gives "9.5" and 9.96e9 gives "10.0".
  const double gigabytes = bytes * 1e-9;
  return Fixed(gigabytes, gigabytes >= 10.0 ? 0 : 1);
}

// Seconds of recording left at the current data rate, else the expected one, in hours.
double HoursRemaining(const StorageStatus& storage) {
  const int64_t rate = storage.averageDataRate > 0   ? storage.averageDataRate
                       : storage.nominalDataRate > 0 ? storage.nominalDataRate
                                                     : 0;
  // Guards the division below. With 36e9 bytes free at 10e6 bytes per second, the result is 3600 /
  // 3600 = 1.0 hour; the integer division drops a part of a second.
  if (rate <= 0) return 0.0;
  return static_cast<double>(storage.bytesFree / rate) / 3600.0;
}

// A storage that has not reported its free bytes yet (-1) counts as no storage.
StorageStatus Known(StorageStatus storage) {
  // Changes the by-value copy only. A total of zero is what the drawing code tests to leave out
  // the storage text or footer.
  if (storage.bytesFree < 0) storage.bytesTotal = 0;
  return storage;
}

// "14:05 UTC" in zone 0, "16:05 " in any other; the zone in minutes is subtracted.
std::string ClockText(int32_t timezoneMinutes) {
  // Zones east of UTC are negative here: -120 at 14:05 UTC subtracts minus two hours and gives
  // 16:05.
  const auto local = WduScreenEnvironment::SystemNow() - std::chrono::minutes(timezoneMinutes);
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(local.time_since_epoch()).count());
  // The offset is already applied, so the UTC conversion is the right one; a local conversion
  // would shift the time again by the host's zone.
  std::tm calendar{};
  gmtime_r(&seconds, &calendar);
  char buffer[16] = {};
  // The result starts with five characters, HH:MM. Callers cut it at fixed positions, taking two
  // characters for the hours and the rest from the fourth on, so this shape must stay.
  std::strftime(buffer, sizeof buffer, "%R", &calendar);
  return std::string(buffer) + " " + (timezoneMinutes == 0 ? "UTC" : "");
}

// Drives the blinking colon of the clock: shown in odd seconds, hidden in even ones, which the
// one-second redraw timer makes visible.
bool OddSecond() {
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(WduScreenEnvironment::SystemNow().time_since_epoch()).count();
  return seconds % 2 != 0;
}

// Init loads these pictures under their names; the battery icons are loaded separately because
// their names are built from a level.
constexpr const char* kSpriteNames[] = {
    "Chevron_double_right_large_16x24",
    "Chevron_double_right_one_gray_large_16x24",
    "Chevron_left_large_16x24",
    "Chevron_right_large_16x24",
    "Menu_big_icon_16x16",
    "Menu_with_warning_icon_16x16",
    "Status_good_mini_icon_16x16",
    "Status_warning_icon_16x16",
    "power",
    "Percent",
    "external_power_charging",
    "external_power_connected",
    "fendralBackView_122x87",
    "wifi",
};

}  // namespace

// Subscribes to state updates for the life of the controller or until ExitView drops the
// connection. The avatar starts at 0 by 0, which Picture treats as nothing to draw.
template <typename Hardware>
WduMainController<Hardware>::WduMainController(std::shared_ptr<WduState> state) : state_(std::move(state)) {
  avatar_.dimensions = {0, 0, ZqImg::ColorChannels::RGB};
  // The callback captures a plain this, so it must first find this token alive before it touches a
  // member.
  std::weak_ptr<int> life = life_;
  stateConnection_ = state_->ConnectToStateUpdated([this, life] {
    if (life.lock()) UpdateFromState();
  });
  UpdateFromState();
}

template <typename Hardware>
WduMainController<Hardware>::~WduMainController() = default;

// Stores the display and callbacks, loads the pictures and starts the periodic redraw and the two
// idle timeouts. It may run again: loaded pictures are kept and the old redraw timer is cancelled
// first.
template <typename Hardware>
void WduMainController<Hardware>::Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
                                       std::function<void()> redraw) {
  display_ = &display;
  buzzer_ = std::move(buzzer);
  close_ = std::move(close);
  redraw_ = std::move(redraw);
  for (const char* name : kSpriteNames) {
    if (sprites_.count(name) == 0) sprites_.emplace(name, ZqDisplayDevice::LoadPng(name));
  }
  // Gives the eleven names battery-0 to battery-100 in steps of ten, the same names
  // RenderBatteryStatusInHeader builds from its index of 0 to 10.
  for (int level = 0; level <= 100; level += 10) {
    const std::string name = "battery-" + std::to_string(level);
    if (sprites_.count(name) == 0) sprites_.emplace(name, ZqDisplayDevice::LoadPng(name));
  }
  std::weak_ptr<int> life = life_;
  display.CancelTimeout(redrawTimer_);
  // A redraw once a second keeps the clock, its colon and the recording time moving even when
  // neither state nor buttons change.
  redrawTimer_ = display.SetTimeout(milliseconds(1000), true, [this, life](ZqDisplayDevice&) {
    if (life.lock()) CallRedraw();
  });
  auto& navigation = this->GetNavigationItem();
  // After 20 seconds without input the display returns to this screen. UpdateFromState suspends
  // this during a format and must restore the same value.
  navigation.SetPopToRootControllerTimeoutWithNoUserInteraction(display, milliseconds(20000));
  // After 30 seconds without input this callback may draw the screensaver. It returns false when
  // the controller is gone or the current state has to stay visible.
  navigation.SetDimScreenTimeoutWithNoUserInteraction(
      display, milliseconds(30000),
      [this, life](Frame& frame, ZqDisplayDevice& d) { return life.lock() && RenderScreensaverFrame(frame, d); });
}

// Ends what could still call into a screen that has left: the state subscription, the stored
// timers and the callbacks. The one-shot timer started by Shutdown has no stored id and is not
// cancelled here.
template <typename Hardware>
void WduMainController<Hardware>::ExitView(ZqDisplayDevice& display) {
  stateConnection_ = ZqScopedConnection();
  display.CancelTimeout(redrawTimer_);
  redrawTimer_ = -1;
  // Timers that would act on a screen that has left end with it.
  display.CancelTimeout(holdTimer_);
  holdTimer_ = -1;
  display.CancelTimeout(stateTimer_);
  stateTimer_ = -1;
  display.CancelTimeout(progressTickTimer_);
  progressTickTimer_ = -1;
  display.CancelTimeout(refusalTimer_);
  refusalTimer_ = -1;
  // Emptied callbacks behave differently: CallRedraw ignores a missing redraw_, while PlayBuzzer
  // calls buzzer_ without a check.
  close_ = {};
  buzzer_ = {};
  redraw_ = {};
  // With no display, a later UpdateFromState returns at once.
  display_ = nullptr;
}

template <typename Hardware>
void WduMainController<Hardware>::CallRedraw() {
  if (redraw_) redraw_();
}

// Pattern 0 accompanies starting a recording or a hold, pattern 1 a stop or a refusal.
template <typename Hardware>
void WduMainController<Hardware>::PlayBuzzer(int32_t pattern) {
  buzzer_(typename Hardware::BuzzerPattern{pattern});  // throws std::bad_function_call after the exit
}

// Starts, or restarts, the single three-second timer that returns to RecordingSource. It is what
// abandons a stop confirmation the user does not finish.
template <typename Hardware>
void WduMainController<Hardware>::ArmStateTimer(ZqDisplayDevice& display) {
  display.CancelTimeout(stateTimer_);
  std::weak_ptr<int> life = life_;
  stateTimer_ = display.SetTimeout(milliseconds(3000), false, [this, life](ZqDisplayDevice& d) {
    if (!life.lock()) return;
    // The timer has fired, so its id is cleared before SwitchToState would try to cancel it.
    stateTimer_ = -1;
    if (!locked_) SwitchToState(d, State::RecordingSource);
    CallRedraw();
  });
}

// The one place that sets currentState_, so the timers and the refusal flag stay in step with it.
// Requests after Shutdown are dropped.
template <typename Hardware>
void WduMainController<Hardware>::SwitchToState(ZqDisplayDevice& display, State state) {
  if (locked_) return;
  // A timer left from the previous state would otherwise pull the new one back to RecordingSource.
  display.CancelTimeout(stateTimer_);
  stateTimer_ = -1;
  // Each confirmation step gets its own three seconds: confirming the first step after 2.5 seconds
  // still leaves a full three for the second.
  if (state == State::StoppingRecordingConfirm1 || state == State::StoppingRecordingConfirm2) ArmStateTimer(display);
  // Leaving the refusal also cancels its return timer, which would otherwise force ConnectedSource
  // later on.
  if (state != State::RecordingRefused) {
    display.CancelTimeout(refusalTimer_);
    refusalTimer_ = -1;
    refusalPending_ = false;
  } else if (currentState_ != State::RecordingRefused) {
    // Set on entry only, so asking again while already refused does not cause a second buzz.
    // RenderFrame consumes the flag.
    refusalPending_ = true;
  }
  currentState_ = state;
}

// Shares stateTimer_ with the confirmation states, so the next accepted state change cancels it.
template <typename Hardware>
void WduMainController<Hardware>::SetRecordingStopTimeout(ZqDisplayDevice& display) {
  ArmStateTimer(display);
}

template <typename Hardware>
void WduMainController<Hardware>::CancelRecordingStopTimeout(ZqDisplayDevice& display) {
  display.CancelTimeout(stateTimer_);
  stateTimer_ = -1;
}

// A disk status other than None turns the request into a refusal. Otherwise the action is raised
// but the state is left alone: the move to RecordingSource comes when UpdateFromState sees a
// running recording.
template <typename Hardware>
void WduMainController<Hardware>::StartRecording(ZqDisplayDevice& display) {
  const StorageStatus storage = state_->GetStorageStatus();
  if (storage.diskStatus != StorageStatus::DiskStatus::None) {
    SwitchToState(display, State::RecordingRefused);
    CallRedraw();
    return;
  }
  state_->RunAction(WduState::Action::StartRecording);
  PlayBuzzer(0);
}

// Buzzes and raises the action without changing currentState_; the caller moves on to
// StoppingRecordingFinalizing.
template <typename Hardware>
void WduMainController<Hardware>::StopRecording() {
  PlayBuzzer(1);
  state_->RunAction(WduState::Action::StopRecording);
}

// Shows the shutdown text, freezes the state machine and raises the real action one second later.
template <typename Hardware>
void WduMainController<Hardware>::Shutdown(ZqDisplayDevice& display) {
  SwitchToState(display, State::ShuttingDown);
  CallRedraw();
  // Has to follow SwitchToState, which would refuse the change to ShuttingDown if the lock were
  // already set.
  locked_ = true;
  std::weak_ptr<int> life = life_;
  // The delay leaves time for the shutdown frame to be drawn before the host is told to stop.
  display.SetTimeout(milliseconds(1000), false, [this, life](ZqDisplayDevice&) {
    if (!life.lock()) return;
    state_->RunAction(WduState::Action::Shutdown);
    // From here on CallRedraw has no effect, so the periodic timer no longer redraws the screen.
    redraw_ = {};
  });
}

template <typename Hardware>
void WduMainController<Hardware>::InitMenu(ZqDisplayDevice& display) {
  // The release of the button that opened the menu may go to the new screen, so the pressed flags
  // are cleared now and not left set for the return.
  ResetButtonState();
  auto& navigation = this->GetNavigationItem();
  navigation.PushController(display, std::make_shared<WduMainMenuController<Hardware>>(state_), true);
}

template <typename Hardware>
void WduMainController<Hardware>::LaunchMenu(ZqDisplayDevice& display) {
  InitMenu(display);
}

// Called for each screensaver frame; dimmed_ remembers the level so that the brightness is set
// once per change. A display without brightness control leaves the flag untouched.
template <typename Hardware>
void WduMainController<Hardware>::DimScreen(ZqDisplayDevice& display) {
  if (dimmed_ || !display.SupportsBrightness()) return;
  display.SetBrightness(ZqDisplayDevice::Brightness::Dim);
  dimmed_ = true;
}

template <typename Hardware>
void WduMainController<Hardware>::AwakenScreen(ZqDisplayDevice& display) {
  if (!dimmed_ || !display.SupportsBrightness()) return;
  display.SetBrightness(ZqDisplayDevice::Brightness::Full);
  dimmed_ = false;
}

// Clears the flag for button 0 as well, which also serves as the hold flag of the progress bar.
template <typename Hardware>
void WduMainController<Hardware>::ResetButtonState() {
  buttonPressed0_ = buttonPressed1_ = buttonPressed2_ = buttonPressed3_ = buttonPressed4_ = false;
}

// Scales to a square of avatarSize pixels and keeps the channel count; a picture that is not
// square is stretched to fit.
template <typename Hardware>
void WduMainController<Hardware>::ResizeAvatar() {
  const uint32_t size = static_cast<uint32_t>(Hardware::screenLayout.avatarSize);
  avatar_ = ZqImg::Resize(avatar_.View(), {size, size, avatar_.dimensions.channels}, ZqImg::Cubic);
}

// Brings the screen in line with WduState in a fixed order: source, recording, format progress,
// then a redraw. The source step comes first because a running recording is taken up only from
// ConnectedSource.
template <typename Hardware>
void WduMainController<Hardware>::UpdateFromState() {
  if (!display_) return;
  ZqDisplayDevice& display = *display_;

  // The first source in the list is the one shown; further ones are not looked at.
  const auto sources = state_->GetConnectedSources();
  hasSource_ = !sources.empty();
  if (!hasSource_) {
    // Forgetting the serial makes the same source count as new when it returns, so its avatar is
    // loaded again.
    sourceSerial_.clear();
    avatar_ = ZqImg::DynamicImage{};
    avatar_.dimensions = {0, 0, ZqImg::ColorChannels::RGB};
  } else if (sources.front().serial != sourceSerial_) {
    // The picture is decoded and resized when the serial changes, not on each update.
    sourceSerial_ = sources.front().serial;
    if (sources.front().avatar) {
      // The avatar caches its bytes on first read; reading changes nothing a caller sees.
      const auto data = std::const_pointer_cast<ZqAvatar>(sources.front().avatar)->GetImageData();
      avatar_ = ZqDisplayDevice::LoadPng(static_cast<const uint8_t*>(data->Data()), data->Size());
      ResizeAvatar();
    }
  }

  // If a source appears while a recording is already running, a single update goes from NoSource
  // through ConnectedSource to RecordingSource.
  if (hasSource_ && currentState_ == State::NoSource) SwitchToState(display, State::ConnectedSource);
  if (!hasSource_ && currentState_ == State::ConnectedSource) SwitchToState(display, State::NoSource);

  const auto recording = state_->GetRecordingState();
  if (const auto running = WduRecordingState::IsRecording(recording)) {
    // Limiting this to ConnectedSource keeps later updates from throwing the user out of a stop
    // confirmation and from moving the start time.
    if (currentState_ == State::ConnectedSource && !locked_) {
      // The start is dated back by the time already recorded: with 90 seconds elapsed it lies 90
      // seconds before now, and the display begins at 00h 01:30.
      recordingStart_ = WduScreenEnvironment::SteadyNow() -
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(running->elapsed);
      SwitchToState(display, State::RecordingSource);
    }
  } else if (WduRecordingState::IsNotRecording(recording)) {
    // Applies from whatever state is current, so it also ends a stop confirmation or a refusal.
    SwitchToState(display, hasSource_ ? State::ConnectedSource : State::NoSource);
  } else {
    // A recording that is neither running nor idle is treated as being finalized.
    SwitchToState(display, State::StoppingRecordingFinalizing);
  }

  const auto format = state_->GetFormatStatus();
  const auto percent = [&format] {
    // The cast drops the fraction, so 0.425 gives 42. A negative percentage is passed on as -1 and
    // values above 100 are capped.
    const int32_t value = static_cast<int32_t>(format.progress * 100.0);
    return value < 0 ? -1 : std::min(value, 100);
  };
  if (format.inProgress) {
    // Remembers whether the progress screen is created in this update, because it must be
    // presented once and merely refreshed afterwards.
    const bool fresh = !formatProgress_;
    if (fresh) {
      formatProgress_ =
          std::make_shared<ProgressController<Hardware>>("Formatting", format.message, "SDCard_icon_16x16");
    }
    // Message and progress are set before the screen is presented, so its first frame already
    // shows current values.
    formatProgress_->message = format.message;
    formatProgress_->progress = percent();
    if (formatProgress_->RedrawFunction()) formatProgress_->RedrawFunction()();
    if (fresh) {
      auto& navigation = this->GetNavigationItem();
      // Replaces the 20-second idle return with -1 while the format screen is up; the branch below
      // puts 20 seconds back.
      navigation.SetPopToRootControllerTimeoutWithNoUserInteraction(display, milliseconds(-1));
      navigation.PresentModalViewController(display, formatProgress_);
    }
  } else if (formatProgress_) {
    auto& navigation = this->GetNavigationItem();
    navigation.SetPopToRootControllerTimeoutWithNoUserInteraction(display, milliseconds(20000));
    navigation.PopToRootController(display);
    // An empty pointer marks the format as handled: later updates do not pop again, and the next
    // format gets a fresh screen.
    formatProgress_.reset();
  }
  CallRedraw();
}

template <typename Hardware>
void WduMainController<Hardware>::HandleEvent(ZqDisplayDevice& display, Button button, ZqHardwareEvent event) {
  if constexpr (kIsUwdu<Hardware>) {
    HandleUwduEvent(display, button, event);
  } else {
    HandleFendralEvent(display, button, event);
  }
}

// Works in three steps: record which buttons are down, sort button 1 into a short tap or a
// three-second hold, then act on the current state. Flags used by an action are cleared so that
// one press acts once.
template <typename Hardware>
void WduMainController<Hardware>::HandleUwduEvent(ZqDisplayDevice& display, Button button, ZqHardwareEvent event) {
  const int32_t index = static_cast<int32_t>(button);
  // Other kinds of event leave the flags as they are but still run the logic below.
  if (event == ZqHardwareEvent::Press || event == ZqHardwareEvent::Release) {
    const bool down = event == ZqHardwareEvent::Press;
    if (index == 0) buttonPressed0_ = down;
    if (index == 1) buttonPressed1_ = down;
    if (index == 2) buttonPressed2_ = down;
  }
  const bool unrestricted = state_->GetRestrictedUserInterfaceState() == WduState::RestrictedUserInterface::Disabled;
  const State state = currentState_;
  // The confirmation states are left out because button 1 means confirm there and must not start
  // the shutdown hold.
  if (state == State::NoSource || state == State::ConnectedSource || state == State::RecordingSource) {
    if (buttonPressed1_) {
      button1PressTime_ = WduScreenEnvironment::SteadyNow();
      std::weak_ptr<int> life = life_;
      holdTimer_ = display.SetTimeout(milliseconds(3000), false, [this, life](ZqDisplayDevice& d) {
        if (!life.lock()) return;
        // Checked again when the timer fires, so a button let go in the meantime does not shut the
        // unit down.
        if (buttonPressed1_ && currentState_ != State::ShuttingDown) {
          PlayBuzzer(0);
          Shutdown(d);
        }
      });
    } else {
      // A release after 0.4 seconds is a tap: the hold timer is cancelled and, without a
      // recording, the menu opens. After three seconds or more the release does nothing, as the
      // hold has had its turn.
      const std::chrono::duration<float> held = WduScreenEnvironment::SteadyNow() - button1PressTime_;
      // A zero press time is no pending press.
      if (button1PressTime_ != std::chrono::steady_clock::time_point{} && held.count() < 3.0f) {
        display.CancelTimeout(holdTimer_);
        holdTimer_ = -1;
        button1PressTime_ = {};
        // While recording, a tap merely cancels the hold. A restricted interface keeps the menu
        // closed too.
        if ((state == State::NoSource || state == State::ConnectedSource) && unrestricted) {
          InitMenu(display);
          return;
        }
      }
    }
  }
  switch (currentState_) {
    case State::NoSource:
      break;
    case State::ConnectedSource:
      // Starting needs buttons 0 and 2 down at the same time. Clearing both means a refused or
      // repeated start needs a new press.
      if (buttonPressed0_ && buttonPressed2_) {
        buttonPressed0_ = buttonPressed2_ = false;
        StartRecording(display);
      }
      break;
    case State::RecordingSource:
      if (buttonPressed0_) {
        // In the confirmation state button 0 means cancel, so a flag left set would undo this step
        // on the next event.
        buttonPressed0_ = false;
        if (!locked_) SwitchToState(display, State::StoppingRecordingConfirm1);
        CallRedraw();
      }
      break;
    case State::StoppingRecordingConfirm1:
    case State::StoppingRecordingConfirm2:
      if (buttonPressed0_) {
        buttonPressed0_ = false;
        if (!locked_) SwitchToState(display, State::RecordingSource);
        CallRedraw();
      } else if (buttonPressed1_) {
        // Each confirmation needs a press of its own; a flag left set would carry one press
        // through both steps.
        buttonPressed1_ = false;
        if (currentState_ == State::StoppingRecordingConfirm1) {
          if (!locked_) SwitchToState(display, State::StoppingRecordingConfirm2);
        } else {
          StopRecording();
          // Moves on at once, without waiting for WduState to report that the recording is ending.
          if (!locked_) SwitchToState(display, State::StoppingRecordingFinalizing);
        }
        CallRedraw();
      }
      break;
    case State::RecordingRefused:
    case State::StoppingRecordingFinalizing:
    case State::ShuttingDown:
      break;
    default:
      throw std::runtime_error("WduMainController<uWDU>::HandleEvent: Unknown state");
  }
}

// Records the buttons, then acts on the state: button 2 opens the menu, a press of button 4 starts
// a recording, and holding button 4 for three seconds stops it.
template <typename Hardware>
void WduMainController<Hardware>::HandleFendralEvent(ZqDisplayDevice& display, Button button, ZqHardwareEvent event) {
  const int32_t index = static_cast<int32_t>(button);
  if (event == ZqHardwareEvent::Press || event == ZqHardwareEvent::Release) {
    const bool down = event == ZqHardwareEvent::Press;
    bool* flags[] = {&buttonPressed0_, &buttonPressed1_, &buttonPressed2_, &buttonPressed3_, &buttonPressed4_};
    // Buttons outside 0 to 4 have no flag and are left out, which keeps the array access in range.
    if (index >= 0 && index < 5) *flags[index] = down;
  }
  const bool unrestricted = state_->GetRestrictedUserInterfaceState() == WduState::RestrictedUserInterface::Disabled;
  switch (currentState_) {
    case State::NoSource:
      if (unrestricted && buttonPressed2_) InitMenu(display);
      break;
    case State::ConnectedSource:
      if (unrestricted && buttonPressed2_) {
        InitMenu(display);
        break;
      }
      // Looks at the press itself and not at the flag, so other events while button 4 stays down
      // do not ask for a second start.
      if (index == 4 && event == ZqHardwareEvent::Press &&
          WduRecordingState::IsNotRecording(state_->GetRecordingState())) {
        StartRecording(display);
      }
      break;
    case State::RecordingSource:
      if (buttonPressed4_) {
        PlayBuzzer(0);
        // The stop action is raised when the bar has run its full time; letting go earlier closes
        // the bar and the recording goes on.
        ShowHeldButtonProgressBar(
            display, Button{4}, milliseconds(3000),
            [this](ZqDisplayDevice&) {
              PlayBuzzer(1);
              state_->RunAction(WduState::Action::StopRecording);
            },
            "Hold to stop recording");
      } else {
        // Reached on events without button 4 held. The call pops a screen only if a progress bar
        // exists.
        ExitHeldButtonProgressBar(display);
      }
      break;
    // The confirmation states are not entered by this handler, and RenderFrame rejects them on
    // Fendral.
    case State::RecordingRefused:
    case State::StoppingRecordingConfirm1:
    case State::StoppingRecordingConfirm2:
    case State::StoppingRecordingFinalizing:
    case State::ShuttingDown:
      break;
    default:
      throw std::runtime_error("WduMainController<Fendral>::HandleEvent: Unknown state");
  }
}

// Pushes a progress screen and polls it every 50 ms until the button is released or the duration
// has passed. buttonPressed0_ stands for "still held" whichever button is passed in, so it is set
// here by hand.
template <typename Hardware>
void WduMainController<Hardware>::ShowHeldButtonProgressBar(ZqDisplayDevice& display, Button button,
                                                            milliseconds duration,
                                                            std::function<void(ZqDisplayDevice&)> onComplete,
                                                            std::string title) {
  buttonPressed0_ = true;
  const auto start = WduScreenEnvironment::SteadyNow();
  heldProgress_ = std::make_shared<ProgressControllerWithEventHandler<Hardware>>(std::move(title), "", "");
  std::weak_ptr<int> life = life_;
  // Once pushed, the progress screen has its own event handler, so the release is noted there.
  // Other buttons are ignored.
  heldProgress_->eventHandler = [this, life, button](Button pressed, ZqHardwareEvent event) {
    if (!life.lock() || pressed != button) return;
    if (event == ZqHardwareEvent::Release) buttonPressed0_ = false;
    if (event == ZqHardwareEvent::Press) buttonPressed0_ = true;
  };
  heldProgress_->message.clear();
  heldProgress_->progress = 0;
  if (heldProgress_->RedrawFunction()) heldProgress_->RedrawFunction()();
  this->GetNavigationItem().PushController(display, heldProgress_, false);
  // There is one tick timer id, so a bar that is still running has its timer cancelled before the
  // new one replaces it.
  display.CancelTimeout(progressTickTimer_);
  progressTickTimer_ =
      display.SetTimeout(milliseconds(50), true, [this, life, start, duration, onComplete](ZqDisplayDevice& d) {
        if (!life.lock()) return;
        // A release is noticed at the next tick, up to about 50 ms later.
        if (!heldProgress_ || !buttonPressed0_) {
          ExitHeldButtonProgressBar(d);
          return;
        }
        const double elapsed =
            std::chrono::duration<double, std::nano>(WduScreenEnvironment::SteadyNow() - start).count();
        // Elapsed time is in nanoseconds and the duration in milliseconds, so the factor 1e-4
        // gives a percentage directly: 1.5e9 ns of a 3000 ms hold is 150000 / 3000 = 50.
        const double ratio = std::min(100.0, elapsed * 1e-4 / static_cast<double>(duration.count()));
        int32_t percent = static_cast<int32_t>(ratio);
        if (percent < 0) percent = -1;
        heldProgress_->message.clear();
        heldProgress_->progress = std::min(percent, 100);
        if (heldProgress_->RedrawFunction()) heldProgress_->RedrawFunction()();
        // Here 1e-6 turns nanoseconds into milliseconds; the hold must last strictly longer than
        // the duration.
        if (elapsed * 1e-6 > static_cast<double>(duration.count())) {
          // Running the action before the bar closes means that, for the shutdown hold,
          // ShuttingDown is already set when this screen shows again.
          onComplete(d);
          ExitHeldButtonProgressBar(d);
        }
      });
}

// Clears the button flags, stops the tick and takes the bar off the stack. It can be called
// without a bar, in which case nothing is popped.
template <typename Hardware>
void WduMainController<Hardware>::ExitHeldButtonProgressBar(ZqDisplayDevice& display) {
  ResetButtonState();
  display.CancelTimeout(progressTickTimer_);
  progressTickTimer_ = -1;
  if (heldProgress_) {
    this->GetNavigationItem().PopController(display, false);
    heldProgress_.reset();
  }
}

template <typename Hardware>
void WduMainController<Hardware>::ShowPowerButtonHeldProgressBar(ZqDisplayDevice& display) {
  // uWDU needs no bar, since HandleUwduEvent times the hold of button 1 itself.
  if constexpr (!kIsUwdu<Hardware>) {
    ShowHeldButtonProgressBar(
        display, Button{0}, milliseconds(2900), [this](ZqDisplayDevice& d) { Shutdown(d); }, "Hold to shutdown");
  } else {
    (void)display;
  }
}

// Returns true after drawing the screensaver, and false when finalizing, shutdown or a format must
// stay in view.
template <typename Hardware>
bool WduMainController<Hardware>::RenderScreensaverFrame(Frame& frame, ZqDisplayDevice& display) {
  if (currentState_ == State::StoppingRecordingFinalizing || currentState_ == State::ShuttingDown) return false;
  if (state_->GetFormatStatus().inProgress) return false;
  DimScreen(display);
  RenderScreensaver(frame, display);
  return true;
}

// Drops the fraction of a second: 3725.9 seconds becomes 3725 and gives "01h 02:05". Hours grow
// beyond two digits when needed.
template <typename Hardware>
std::string WduMainController<Hardware>::FormatTime(std::chrono::duration<float> elapsed) {
  const int64_t seconds = static_cast<int64_t>(elapsed.count());
  char buffer[48] = {};
  std::snprintf(buffer, sizeof buffer, "%02lldh %02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>((seconds % 3600) / 60), static_cast<long long>(seconds % 60));
  return buffer;
}

template <typename Hardware>
int32_t WduMainController<Hardware>::GetScreenSaverFontSize() {
  return kIsUwdu<Hardware> ? 18 : 23;
}

// Drawing.

template <typename Hardware>
void WduMainController<Hardware>::RenderFrame(Frame& frame, ZqDisplayDevice& display) {
  constexpr ScreenLayout layout = Hardware::screenLayout;
  // Drawing a normal frame means the screensaver has ended, so full brightness is restored here
  // for Fendral.
  if constexpr (!kIsUwdu<Hardware>) {
    if (dimmed_ && display.SupportsBrightness()) {
      display.SetBrightness(ZqDisplayDevice::Brightness::Full);
      dimmed_ = false;
    }
    // Fendral stops a recording by holding a button, so these two states would mean a broken
    // transition.
    if (currentState_ == State::StoppingRecordingConfirm1 || currentState_ == State::StoppingRecordingConfirm2) {
      throw std::runtime_error("Invalid state for Fendral");
    }
    RenderMainHeader(frame, layout);
  } else {
    RenderStorageStatusInHeader(frame, layout, 160);
    RenderSystemTimeInHeader(frame, layout, 155, Alignment::Right);
  }
  switch (currentState_) {
    case State::NoSource:
      if constexpr (kIsUwdu<Hardware>) {
        RenderNoSourceState(frame, layout, MenuButtonSide::Left, Indicator::None, 98);
      } else {
        RenderNoSourceState(frame, layout, MenuButtonSide::Right, Indicator::Shown, 164);
      }
      break;
    case State::ConnectedSource:
      RenderConnectedSourceState(frame, layout, kWhite);
      break;
    case State::RecordingRefused:
      // A refusal shows the same screen as a connected source, with the prompt or heading in red.
      RenderConnectedSourceState(frame, layout, kRed);
      break;
    case State::RecordingSource:
      RenderRecordingSourceState(frame, layout);
      break;
    case State::StoppingRecordingConfirm1:
      RenderStoppingRecordingConfirm1State(frame, layout, 98);
      break;
    case State::StoppingRecordingConfirm2:
      RenderStoppingRecordingConfirm2State(frame, layout, 98);
      break;
    case State::StoppingRecordingFinalizing:
      RenderStoppingRecordingFinalizingState(frame, layout);
      break;
    case State::ShuttingDown:
      RenderShuttingDownState(frame, layout);
      break;
  }
  // One buzz and one return per refusal, however many frames show it.
  if (currentState_ == State::RecordingRefused && refusalPending_) {
    // Cleared before the buzzer is called, so an exception from it cannot make the next frame buzz
    // again.
    refusalPending_ = false;
    PlayBuzzer(1);
    std::weak_ptr<int> life = life_;
    // The half second starts with the first frame that shows the refusal, not with the button
    // press, so the red text is visible for that long.
    refusalTimer_ = display.SetTimeout(milliseconds(500), false, [this, life](ZqDisplayDevice& d) {
      if (!life.lock()) return;
      refusalTimer_ = -1;
      if (!locked_) SwitchToState(d, State::ConnectedSource);
      CallRedraw();
    });
  }
}

template <typename Hardware>
void WduMainController<Hardware>::RenderMainHeader(Frame& frame, const ScreenLayout& layout) {
  if constexpr (kIsUwdu<Hardware>) {
    const int32_t width = layout.screenWidth - layout.headerLineRightInset;
    RenderStorageStatusInHeader(frame, layout, width);
    RenderSystemTimeInHeader(frame, layout, width - 5, Alignment::Right);
  } else {
    const int32_t right = layout.screenWidth - layout.headerLineRightInset;
    ZqImg::DrawRectangle(frame.View(), {0, layout.headerHeight, right, layout.headerHeight + layout.headerBarThickness},
                         kWhite, 1.0f);
    // The battery is laid out first from the right edge, and the width it returns places the wifi
    // icon to its left. Without a battery status the width is 0 and the icon moves to the edge.
    const int32_t reserved = RenderBatteryStatusInHeader(frame, layout, right);
    if (state_->GetWifiStatus() == WduState::WifiStatus::Enabled) {
      const auto& wifi = Sprite("wifi");
      Picture(frame, right - reserved - Width(wifi) - 7, (layout.headerHeight - Height(wifi)) / 2, wifi);
    }
    // With left alignment the clock sits at the left margin and the x passed here is not used.
    RenderSystemTimeInHeader(frame, layout, right - reserved - 5, Alignment::Left);
  }
}

// Draws free space and remaining time as text over a two-coloured bar. An unknown storage leaves
// the text empty and the bar entirely in the used colour.
template <typename Hardware>
void WduMainController<Hardware>::RenderStorageStatusInHeader(Frame& frame, const ScreenLayout& layout, int32_t width) {
  const StorageStatus storage = Known(state_->GetStorageStatus());
  std::string text;
  float fraction = 0.0f;
  if (storage.bytesTotal >= 1) {
    const double hours = HoursRemaining(storage);
    // Remaining time switches unit at one hour: 250e9 bytes and 2.5 hours give "250GB / 2.5h",
    // while 0.75 hours is shown as "45m".
    text = Gigabytes(static_cast<double>(storage.bytesFree)) + "GB / " +
           (hours >= 1.0 ? Fixed(hours, 1) + "h" : Fixed(hours * 60.0, 0) + "m");
    fraction = static_cast<float>(storage.bytesFree) / static_cast<float>(storage.bytesTotal);
  }
  const int32_t top = layout.headerHeight;
  // The used colour fills the full width first and the free part is painted over it from the left:
  // a quarter free of a width of 160 covers 40 pixels.
  ZqImg::DrawRectangle(frame.View(), {0, top, width, top + layout.headerBarThickness}, kStorageUsed, 1.0f);
  ZqImg::DrawRectangle(
      frame.View(),
      {0, top, static_cast<int32_t>(fraction * static_cast<float>(width)), top + layout.headerBarThickness},
      kStorageFree, 1.0f);
  const auto system = state_->GetSystemStatus();
  const int32_t font = layout.smallFontHeight;
  // A system problem takes the place of the storage text; the bar above stays.
  if (system.severity != 0) {
    const auto& icon = Sprite("Status_warning_icon_16x16");
    Picture(frame, layout.leftMargin, (layout.headerHeight - Height(icon)) / 2, icon);
    Text(frame, 2 * layout.leftMargin + Width(icon), (layout.headerHeight - Height(system.title, font)) / 2,
         system.title, kWhite, font);
  } else {
    Text(frame, layout.leftMargin, (layout.headerHeight - Height(text, font)) / 2, text, kWhite, font);
  }
}

template <typename Hardware>
void WduMainController<Hardware>::RenderSystemTimeInHeader(Frame& frame, const ScreenLayout& layout, int32_t x,
                                                           Alignment alignment) {
  const std::string text = ClockText(state_->GetTimezone());
  // "14:05 UTC" is split into "14" and "05 UTC". The colon is drawn separately with its width
  // reserved, so the digits do not move while it blinks.
  const std::string hours = text.substr(0, 2);
  const std::string rest = text.substr(3);
  const int32_t font = layout.clockFontHeight;
  const int32_t height = Height(text, font);
  const int32_t hoursWidth = Width(hours, font);
  const int32_t restWidth = Width(rest, font);
  const int32_t colonWidth = Width(":", font);
  // For right alignment x is the right end of the text; for left alignment it is ignored in favour
  // of the margin.
  const int32_t x0 = alignment == Alignment::Right ? x - hoursWidth - restWidth - colonWidth : layout.leftMargin;
  const int32_t y = (layout.headerHeight - height) / 2;
  Text(frame, x0, y, hours, kWhite, font);
  Text(frame, x0 + hoursWidth + colonWidth, y, rest, kWhite, font);
  if (OddSecond()) Text(frame, x0 + hoursWidth, y, ":", kWhite, font);
}

// Draws battery, plug, percent sign and number from right to left and returns the width they take
// up, or 0 when no status is known.
template <typename Hardware>
int32_t WduMainController<Hardware>::RenderBatteryStatusInHeader(Frame& frame, const ScreenLayout& layout,
                                                                 int32_t right) {
  const auto battery = state_->GetBatteryStatus();
  if (!battery) return 0;
  const int32_t percent = Scale(battery->chargePercent);
  // Rounds down to a tenth: 47 percent gives 4 and the icon battery-40. The upper limit keeps a
  // value above 100 on the last icon.
  const int32_t level = std::min(10, static_cast<int32_t>(std::floor(static_cast<float>(percent) * 10.0f * 0.01f)));
  int32_t index = level;
  if (battery->state == BatteryStatus::State::ConnectedToExternalPowerAndCharging) {
    const int32_t remaining = 10 - level;
    // Advances one step per drawn frame while charging. At level 4 the step runs 3, 6, 0, showing
    // 70, 100 and 40; the limit to the remaining steps keeps the index at 10 or below, where an
    // icon exists.
    batteryAnimationStep_ = batteryAnimationStep_ == remaining ? 0 : std::min(remaining, batteryAnimationStep_ + 3);
    index = level + batteryAnimationStep_;
  }
  const int32_t hh = layout.headerHeight;
  const auto& icon = Sprite("battery-" + std::to_string(index * 10));
  const int32_t batteryWidth = Width(icon);
  Picture(frame, right - batteryWidth, (hh - Height(icon)) / 2, icon);
  const char* plug = nullptr;
  switch (battery->state) {
    case BatteryStatus::State::ConnectedToExternalPowerAndCharging:
    // A fully charged battery on external power shows the same plug as a charging one.
    case BatteryStatus::State::ConnectedToExternalPowerAndFullyCharged:
      plug = "external_power_charging";
      break;
    case BatteryStatus::State::ConnectedToExternalPowerAndDischarging:
      plug = "external_power_connected";
      break;
    default:
      break;
  }
  if (plug) {
    const auto& plugIcon = Sprite(plug);
    // Centres the plug over the battery icon, two pixels to the left.
    Picture(frame, right - (batteryWidth + Width(plugIcon)) / 2 - 2, (hh - Height(plugIcon)) / 2, plugIcon);
  }
  const auto& percentSign = Sprite("Percent");
  const int32_t signWidth = Width(percentSign);
  Picture(frame, right - batteryWidth - signWidth - 1, (hh - Height(percentSign)) / 2, percentSign);
  const std::string number = std::to_string(percent);
  const int32_t font = layout.clockFontHeight;
  Text(frame, right - batteryWidth - signWidth - Width(number, font) - 1, (hh - Height(number, font)) / 2, number,
       kWhite, font);
  // Reserves room for "100" whatever the number is, so the wifi icon does not jump when the digit
  // count changes.
  return batteryWidth + signWidth + Width("100", font);
}

template <typename Hardware>
void WduMainController<Hardware>::RenderWifiStatusInHeader(Frame& frame, const ScreenLayout& layout, int32_t right) {
  if (state_->GetWifiStatus() != WduState::WifiStatus::Enabled) return;
  const auto& wifi = Sprite("wifi");
  Picture(frame, right - Width(wifi) - 2, (layout.headerHeight - Height(wifi)) / 2, wifi);
}

template <typename Hardware>
void WduMainController<Hardware>::RenderPowerMenuButton(Frame& frame, const ScreenLayout& layout, int32_t y) {
  const auto& power = Sprite("power");
  const int32_t b = layout.rightButtonColumnWidth;
  // Centres the icon in the right button column: with a screen of 240, a column of 30 and an icon
  // of 16, x is 210 + 7 = 217. The y passed in is the icon's centre.
  Picture(frame, layout.screenWidth - b + (b - Width(power)) / 2, y - Height(power) / 2, power);
}

template <typename Hardware>
void WduMainController<Hardware>::RenderMenuButton(Frame& frame, const ScreenLayout& layout, MenuButtonSide side,
                                                   Indicator indicator, int32_t y) {
  const auto& icon =
      Sprite(state_->GetSystemStatus().severity != 0 ? "Menu_with_warning_icon_16x16" : "Menu_big_icon_16x16");
  // Only Left together with None draws the chevron and the icon at the left margin; other
  // combinations go to the right button column.
  if (side == MenuButtonSide::Left && indicator == Indicator::None) {
    const auto& chevron = Sprite("Chevron_right_large_16x24");
    Picture(frame, layout.leftMargin, y - Height(chevron) / 2, chevron);
    Picture(frame, layout.leftMargin + Width(chevron), y - Height(icon) / 2, icon);
  } else {
    const int32_t b = layout.rightButtonColumnWidth;
    Picture(frame, layout.screenWidth - b + (b - Width(icon)) / 2, y - Height(icon) / 2, icon);
  }
}

template <typename Hardware>
void WduMainController<Hardware>::RenderNoSourceState(Frame& frame, const ScreenLayout& layout, MenuButtonSide side,
                                                      Indicator indicator, int32_t y) {
  const std::string text = kIsUwdu<Hardware> ? "No source" : "Waiting for array...";
  const int32_t font = layout.largeFontHeight;
  const int32_t w = Width(text, font);
  const int32_t h = Height(text, font);
  const int32_t W = layout.screenWidth;
  if constexpr (!kIsUwdu<Hardware>) RenderPowerMenuButton(frame, layout, 19);
  // The menu button is drawn under the same condition that lets the button handlers open the menu,
  // so a restricted unit does not offer it.
  if (state_->GetRestrictedUserInterfaceState() == WduState::RestrictedUserInterface::Disabled) {
    // With the menu button on the left, the text gets three quarters of the free width before it:
    // 80 free pixels put it at 60, not at the centred 40.
    const int32_t x = side == MenuButtonSide::Left ? (W - w) * 3 / 4 : (W - w) / 2;
    Text(frame, x, y - h / 2, text, kWhite, font);
    RenderMenuButton(frame, layout, side, indicator, y);
  } else {
    Text(frame, (W - w) / 2, y - h / 2, text, kWhite, font);
  }
}

// Places the avatar and, below it, a status icon with the source's serial. Without a picture the
// serial line is still drawn.
template <typename Hardware>
void WduMainController<Hardware>::RenderArrayAvatar(Frame& frame, const ScreenLayout& layout,
                                                    AvatarRendering rendering) {
  const int32_t W = layout.screenWidth;
  const int32_t H = layout.screenHeight;
  const int32_t aw = Width(avatar_);
  const int32_t ah = Height(avatar_);
  int32_t x = 0;
  if (rendering == AvatarRendering::Centred) {
    x = (W - aw) / 2;
  } else if (rendering == AvatarRendering::ShiftedRight) {
    x = (W - aw) * 3 / 4;
  } else {
    throw std::runtime_error("Unknown rendered position");
  }
  const int32_t hh = layout.headerHeight;
  // Centres the avatar in the area below the header, and the drawing adds 8 pixels: height 128,
  // header 16 and avatar 64 give 16 + 56 - 32 = 40, so it lands at 48.
  const int32_t top = hh + (H - hh) / 2 - ah / 2;
  Picture(frame, x, top + 8, avatar_);
  const auto& icon = Sprite("Status_good_mini_icon_16x16");
  const int32_t font = layout.smallFontHeight;
  // Centres icon and serial as one line under the middle of the avatar, whichever position the
  // avatar has.
  const int32_t lineX = x + aw / 2 - (Width(icon) + Width(sourceSerial_, font) + layout.leftMargin) / 2;
  const int32_t lineY = top + 8 + ah;
  Picture(frame, lineX, lineY, icon);
  Text(frame, lineX + Width(icon), lineY, sourceSerial_, kWhite, font);
}

// Draws the idle screen for both hardware types. The colour applies to the prompt or heading,
// which is how a refusal turns red.
template <typename Hardware>
void WduMainController<Hardware>::RenderConnectedSourceState(Frame& frame, const ScreenLayout& layout,
                                                             const ZqImg::Color& colour) {
  const bool unrestricted = state_->GetRestrictedUserInterfaceState() == WduState::RestrictedUserInterface::Disabled;
  const int32_t M = layout.leftMargin;
  const int32_t top = 2 * M + layout.headerHeight;
  if constexpr (kIsUwdu<Hardware>) {
    if (unrestricted) {
      RenderArrayAvatar(frame, layout, AvatarRendering::ShiftedRight);
      RenderMenuButton(frame, layout, MenuButtonSide::Left, Indicator::None, 98);
    } else {
      RenderArrayAvatar(frame, layout, AvatarRendering::Centred);
    }
    const auto& right = Sprite("Chevron_right_large_16x24");
    const auto& left = Sprite("Chevron_left_large_16x24");
    Picture(frame, M, top, right);
    Picture(frame, layout.screenWidth - M - Width(left), top, left);
    const std::string prompt = "Push to rec";
    const int32_t font = layout.largeFontHeight;
    Text(frame, (layout.screenWidth - Width(prompt, font)) / 2, top, prompt, colour, font);
  } else {
    RenderPowerMenuButton(frame, layout, 19);
    if (unrestricted) RenderMenuButton(frame, layout, MenuButtonSide::Right, Indicator::Shown, 164);
    const StorageStatus storage = Known(state_->GetStorageStatus());
    // An unknown storage has a total of zero after Known and so gets no footer.
    if (storage.bytesTotal > 0) RenderStorageFooter(frame, layout, storage);
    const auto system = state_->GetSystemStatus();
    RenderRecordingStatus(frame, layout, system, storage, colour, "Push to rec", true);
    if (system.severity != 0) {
      const int32_t font = layout.mediumFontHeight;
      Text(frame, (layout.screenWidth - layout.headerLineRightInset - Width(system.title, font)) / 2,
           layout.screenHeight - Height(system.title, font) - 36, system.title, kWarning, font);
    }
  }
}

// Draws the picture of the unit with a heading above it. With title false, as used during a
// recording, the heading is left out and the readiness checks are skipped.
template <typename Hardware>
void WduMainController<Hardware>::RenderRecordingStatus(Frame& frame, const ScreenLayout& layout,
                                                        const WduState::SystemStatus& system,
                                                        const StorageStatus& storage, const ZqImg::Color& colour,
                                                        const std::string& label, bool title) {
  const int32_t W = layout.screenWidth;
  const int32_t R = layout.headerLineRightInset;
  const auto& back = Sprite("fendralBackView_122x87");
  const auto& chevron = Sprite("Chevron_right_large_16x24");
  // The hold block of a running recording is always the ready one.
  const bool ready =
      !title || (state_->IsEnoughSpaceToStartRecording() && storage.diskStatus == StorageStatus::DiskStatus::None);
  std::string heading;
  if (ready) {
    // Moves the picture up by 15 pixels when there is a system problem to report.
    const int32_t y0 = system.severity == 0 ? 100 : 85;
    // Centres chevron and picture as a pair and yields the picture's left edge. The difference is
    // divided as unsigned, so the pair must fit the width. With W 240, R 30 and widths 122 and 16,
    // it is 72 / 2 + 16 = 52.
    const int32_t xb =
        static_cast<int32_t>(static_cast<uint32_t>(W - (R + Width(back) + Width(chevron))) / 2u) + Width(chevron);
    const int32_t font = layout.smallFontHeight;
    Text(frame, xb, y0 - Height(label, font), label, kWhite, font);
    Picture(frame, xb - Width(chevron), y0, chevron);
    Picture(frame, xb, y0, back);
    heading = "Ready to record";
  } else {
    Picture(frame, (W - (R + Width(back))) / 2, 85, back);
    heading = "Not ready to record";
  }
  if (!title) return;
  const int32_t font = layout.largeFontHeight;
  Text(frame, (W - (R + Width(heading, font))) / 2, 2 * layout.leftMargin + layout.headerHeight, heading, colour, font);
}

// Shows used and total space with the time left, and above the text an outlined bar filled in
// proportion to the used space. The layout is built upwards from the bottom edge.
template <typename Hardware>
void WduMainController<Hardware>::RenderStorageFooter(Frame& frame, const ScreenLayout& layout, StorageStatus storage) {
  const int32_t W = layout.screenWidth;
  const int32_t H = layout.screenHeight;
  const int32_t R = layout.headerLineRightInset;
  const int32_t M = layout.leftMargin;
  const double hours = HoursRemaining(storage);
  const double total = static_cast<double>(storage.bytesTotal);
  const double available = static_cast<double>(storage.bytesFree);
  const std::string text = Gigabytes(total - available) + " GB / " + Gigabytes(total) + " GB - " +
                           (hours >= 1.0 ? Fixed(hours, 1) + " hours" : Fixed(hours * 60.0, 0) + " minutes") +
                           " remaining";
  const int32_t font = layout.smallFontHeight;
  const int32_t th = Height(text, font);
  Text(frame, (W - (Width(text, font) + R)) / 2, H - (M + th), text, kWhite, font);
  const int32_t bottom = H - (th + 2 * M);
  ZqImg::DrawRectangleOutline(frame.View(), {M, bottom - 10, W - R, bottom}, kWhite, 1.0f);
  // RenderRecordingSourceState calls this without checking the storage, so a total of zero has to
  // be caught before dividing.
  const double used = storage.bytesTotal > 0 ? (total - available) / total : 0.0;
  // The fill keeps two pixels clear of the outline on each side; its right end moves with the used
  // fraction.
  ZqImg::DrawRectangle(frame.View(), {M + 2, bottom - 8, M + static_cast<int32_t>(used * (W - R - M)) - 2, bottom - 2},
                       kWhite, 1.0f);
}

// Shows the running time next to a red dot. The time is computed from recordingStart_ on the
// steady clock, so changes to the system time do not affect it.
template <typename Hardware>
void WduMainController<Hardware>::RenderRecordingSourceState(Frame& frame, const ScreenLayout& layout) {
  const int32_t M = layout.leftMargin;
  const int32_t top = 2 * M + layout.headerHeight;
  const std::string time =
      FormatTime(std::chrono::duration<float>(WduScreenEnvironment::SteadyNow() - recordingStart_));
  if constexpr (kIsUwdu<Hardware>) {
    const auto& chevron = Sprite("Chevron_right_large_16x24");
    Picture(frame, M, top, chevron);
    const int32_t large = layout.largeFontHeight;
    const int32_t stopWidth = Width("Stop", large);
    const int32_t stopHeight = Height("Stop", large);
    const int32_t T = layout.leftButtonColumnWidth;
    Text(frame, T, top, "Stop", kWhite, large);
    RenderArrayAvatar(frame, layout, AvatarRendering::Centred);
    ZqImg::DrawCircle(frame.View(), {T + stopWidth + 2 * M, top + stopHeight / 2}, 3, kRed);
    const int32_t small = layout.smallFontHeight;
    // Centres on the height of a fixed word instead of the time, so the line does not depend on
    // the digits shown.
    Text(frame, T + 3 * M + stopWidth + 6, top + stopHeight / 2 - Height("Dummy", small) / 2, time, kRed, small);
  } else {
    RenderPowerMenuButton(frame, layout, 19);
    const int32_t W = layout.screenWidth;
    const int32_t R = layout.headerLineRightInset;
    const int32_t medium = layout.mediumFontHeight;
    // Measuring a fixed pattern keeps dot and text from shifting as the digits change.
    const int32_t w = Width("00:00:00", medium);
    const int32_t h = Height("00:00:00", medium);
    const int32_t y = top + h / 2;
    ZqImg::DrawCircle(frame.View(), {(W - R - w - 5) / 2, y + 10}, 10, kRed);
    Text(frame, (W - (w + R)) / 2 + 10, y, time, kRed, medium);
    const StorageStatus storage = Known(state_->GetStorageStatus());
    // Passing false for the title leaves out the heading, whose place the red time takes.
    RenderRecordingStatus(frame, layout, state_->GetSystemStatus(), storage, kWhite, "Hold to stop recording", false);
    RenderStorageFooter(frame, layout, storage);
  }
}

template <typename Hardware>
void WduMainController<Hardware>::RenderStoppingRecordingConfirm1State(Frame& frame, const ScreenLayout& layout,
                                                                       int32_t y) {
  RenderStopConfirmation(frame, layout, y, Sprite("Chevron_right_large_16x24"),
                         Sprite("Chevron_double_right_large_16x24"));
}

template <typename Hardware>
void WduMainController<Hardware>::RenderStoppingRecordingConfirm2State(Frame& frame, const ScreenLayout& layout,
                                                                       int32_t y) {
  // The second step differs from the first just in this picture, which tells the user that one
  // press has been counted.
  RenderStopConfirmation(frame, layout, y, Sprite("Chevron_right_large_16x24"),
                         Sprite("Chevron_double_right_one_gray_large_16x24"));
}

template <typename Hardware>
void WduMainController<Hardware>::RenderStoppingRecordingFinalizingState(Frame& frame, const ScreenLayout& layout) {
  const int32_t large = layout.largeFontHeight;
  const int32_t W = layout.screenWidth;
  const int32_t H = layout.screenHeight;
  // The two words are stacked around the middle of the screen: the first ends at half the height
  // and the second starts there.
  Text(frame, (W - Width("Stopping", large)) / 2, H / 2 - Height("Stopping", large), "Stopping", kWhite, large);
  Text(frame, (W - Width("recording...", large)) / 2, H / 2, "recording...", kWhite, large);
}

template <typename Hardware>
void WduMainController<Hardware>::RenderShuttingDownState(Frame& frame, const ScreenLayout& layout) {
  const int32_t large = layout.largeFontHeight;
  const std::string text = "Shutting down...";
  Text(frame, (layout.screenWidth - Width(text, large)) / 2, (layout.screenHeight - Height(text, large)) / 2, text,
       kWhite, large);
}

// Draws the recording time or the clock at a stored random position, which changes after 15
// seconds or when recording starts or stops. Widths are measured first because they limit where
// the text may go.
template <typename Hardware>
void WduMainController<Hardware>::RenderScreensaver(Frame& frame, ZqDisplayDevice& display) {
  const int32_t font = GetScreenSaverFontSize();
  const int32_t W = static_cast<int32_t>(display.GetWidth());
  const int32_t H = static_cast<int32_t>(display.GetHeight());
  const bool recording = currentState_ == State::RecordingSource;
  const auto now = WduScreenEnvironment::SteadyNow();
  std::string text;
  std::string hours;
  std::string rest;
  int32_t textWidth = 0;
  const int32_t colonWidth = Width(":", font);
  if (recording) {
    text = FormatTime(std::chrono::duration<float>(now - recordingStart_));
    textWidth = Width(text, font);
  } else {
    text = ClockText(state_->GetTimezone());
    hours = text.substr(0, 2);
    rest = text.substr(3);
    textWidth = Width(rest, font) + Width(hours, font) + colonWidth;
  }
  const int32_t textHeight = Height(text, font);
  const std::chrono::duration<float> sinceMove = now - screensaverMoveTime_;
  // A change between clock and recording time needs a new position at once, since the old one was
  // chosen for a text of another width.
  if (recording != lastScreensaverRecording_ || sinceMove.count() > 15.0f) {
    screensaverMoveTime_ = now;
    // The allowance covers a margin of 5 on either side and, when recording, the 15 pixels the dot
    // takes before the text.
    const int32_t k = recording ? 25 : 10;
    // The result starts at 5: with W 160, a text of 100 and k 25 the remainder is 0 to 34 and x is
    // 5 to 39, so the text ends at 154 at most. W must exceed textWidth plus k, because the
    // difference is used as an unsigned divisor.
    screensaverX_ =
        static_cast<int32_t>(static_cast<unsigned>(std::rand()) % static_cast<unsigned>(W - textWidth - k)) + 5;
    screensaverY_ =
        static_cast<int32_t>(static_cast<unsigned>(std::rand()) % static_cast<unsigned>(H - textHeight - 10)) + 5;
  }
  const int32_t x = screensaverX_;
  const int32_t y = screensaverY_;
  if (recording) {
    // The dot has radius 5 and starts at x, so the text at x + 15 leaves a gap of 5 pixels.
    ZqImg::DrawCircle(frame.View(), {x + 5, y + textHeight / 2 - 1}, 5, kScreensaverRed);
    Text(frame, x + 15, y, text, kScreensaverRed, font);
  } else {
    const int32_t hoursWidth = Width(hours, font);
    Text(frame, x, y, hours, kWhite, font);
    // The colon's width is left free even when it is hidden, as in the header, so the minutes stay
    // in place.
    Text(frame, x + colonWidth + hoursWidth, y, rest, kWhite, font);
    if (OddSecond()) Text(frame, x + hoursWidth, y, ":", kWhite, font);
  }
  lastScreensaverRecording_ = recording;
}

// Both hardware types are compiled from this source; if constexpr drops the branch that does not
// belong to each.
template class WduMainController<uWDU>;
template class WduMainController<Fendral>;

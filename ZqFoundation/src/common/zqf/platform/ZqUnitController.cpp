/*
 * Gives unit controllers a base that needs no hardware: optional features answer false to their
 * Supports query, and their getters and setters throw. The rest passes events on: the ConnectTo
 * methods attach slots to signals held in one private struct, and LogSystemEvent, SetError,
 * ClearError and the Fire methods call those signals with their arguments. Errors and settings are
 * not stored here, only announced. GenericUnitController adds a controller whose start, stop and
 * recording status do nothing.
 */
#include <zqf/platform/ZqUnitController.h>

#include <zqf/signal/ZqSignal.h>

#include <stdexcept>
#include <utility>

namespace {

// Being noreturn, it lets the non-void getters below end in this call without a return statement.
// The signature is plain text, so it has to be edited by hand when a method is renamed.
[[noreturn]] void ThrowNotSupported(const char* signature) {
  throw std::runtime_error(std::string(signature) + " is not supported");
}

}  // namespace

// The argument lists here have to fit both the slot types taken by the ConnectTo methods and the
// calls in the methods that fire.
struct ZqUnitController::Signals {
  ZqSignal<void(zqf::EventSeverity, std::string_view)> systemEventLogged;
  ZqSignal<void(std::string_view, zqf::SystemErrorTitle, std::string_view, zqf::EventSeverity)> errorSet;
  ZqSignal<void(std::string_view)> errorCleared;
  ZqSignal<void(RecordingEvent, std::function<void()>)> recordingEventTriggered;
  ZqSignal<void()> settingsChanged;
};

ZqUnitController::ZqUnitController() : mSignals(std::make_unique<Signals>()) {}

// Defaulted here because Signals is a complete type only in this file, and a std::unique_ptr needs
// the complete type to delete it.
ZqUnitController::~ZqUnitController() = default;

bool ZqUnitController::SupportsRecordOnBoot() const { return false; }

// Ask SupportsRecordOnBoot first. A subclass that answers true there must override this getter and
// the setter as well, or they still throw. The haptic and restricted-interface groups below follow
// the same rule.
bool ZqUnitController::GetRecordOnBootEnabled() const {
  ThrowNotSupported("virtual bool ZqUnitController::GetRecordOnBootEnabled() const");
}

void ZqUnitController::SetRecordOnBootEnabled(bool) {
  ThrowNotSupported("virtual void ZqUnitController::SetRecordOnBootEnabled(bool)");
}

bool ZqUnitController::IsReady() const { return true; }

bool ZqUnitController::SupportsHapticFeedback() const { return false; }

HapticFeedbackController::HapticFeedbackState ZqUnitController::GetHapticFeedbackState() const {
  ThrowNotSupported(
      "virtual HapticFeedbackController::HapticFeedbackState ZqUnitController::GetHapticFeedbackState() const");
}

void ZqUnitController::SetHapticFeedbackState(const HapticFeedbackState) {
  ThrowNotSupported(
      "virtual void ZqUnitController::SetHapticFeedbackState(const HapticFeedbackController::HapticFeedbackState)");
}

bool ZqUnitController::SupportsRestrictedUserInterface() const { return false; }

bool ZqUnitController::IsUserInterfaceRestriced() const {
  ThrowNotSupported("virtual bool ZqUnitController::IsUserInterfaceRestriced() const");
}

void ZqUnitController::SetUserInterfaceRestricted(bool) {
  ThrowNotSupported("virtual void ZqUnitController::SetUserInterfaceRestricted(bool)");
}

// Ignored without an exception, unlike the setters above, so callers need no support check.
void ZqUnitController::SetHardwareSystemTime(ZqTimestamp) {}

std::optional<std::string> ZqUnitController::GetDiagnosticData() const { return std::nullopt; }

ZqConnection ZqUnitController::ConnectToSystemEventLogged(SystemEventLoggedSlot slot) {
  return mSignals->systemEventLogged.connect(std::move(slot));
}

ZqConnection ZqUnitController::ConnectToErrorSet(ErrorSetSlot slot) {
  return mSignals->errorSet.connect(std::move(slot));
}

ZqConnection ZqUnitController::ConnectToErrorCleared(ErrorClearedSlot slot) {
  return mSignals->errorCleared.connect(std::move(slot));
}

ZqConnection ZqUnitController::ConnectToRecordingEventTriggered(RecordingEventTriggeredSlot slot) {
  return mSignals->recordingEventTriggered.connect(std::move(slot));
}

ZqConnection ZqUnitController::ConnectToSettingsChanged(SettingsChangedSlot slot) {
  return mSignals->settingsChanged.connect(std::move(slot));
}

// The text travels as a view: a slot that keeps it beyond the call must copy it.
void ZqUnitController::LogSystemEvent(zqf::EventSeverity severity, std::string_view text) {
  mSignals->systemEventLogged(severity, text);
}

// The key is what links an error to its later ClearError, so both calls must use the same text.
void ZqUnitController::SetError(std::string_view key, zqf::SystemErrorTitle title, std::string_view detail,
                                zqf::EventSeverity severity) {
  mSignals->errorSet(key, title, detail, severity);
}

void ZqUnitController::ClearError(std::string_view key) { mSignals->errorCleared(key); }

// The callback is only handed to the slots; this method does not run it itself, so it must not be
// relied on when nothing is connected.
void ZqUnitController::FireRecordingEvent(RecordingEvent event, std::function<void()> callback) {
  mSignals->recordingEventTriggered(event, callback);
}

void ZqUnitController::FireSettingsChanged() { mSignals->settingsChanged(); }

bool GenericUnitController::SupportsRecordOnBoot() const { return false; }

bool GenericUnitController::GetRecordOnBootEnabled() const {
  ThrowNotSupported("virtual bool GenericUnitController::GetRecordOnBootEnabled() const");
}

void GenericUnitController::SetRecordOnBootEnabled(bool) {
  ThrowNotSupported("virtual void GenericUnitController::SetRecordOnBootEnabled(bool)");
}

void GenericUnitController::Start() {}

void GenericUnitController::Stop() {}

void GenericUnitController::SetRecordingStatus(RecordingStatus) {}

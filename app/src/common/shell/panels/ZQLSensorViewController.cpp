/*
 * Drives a panel with two pulse inputs from the session's selected source. Setting a session
 * connects to its source and playback signals; a source change finds the array's inputs and
 * serials, after which the averagers are looked up and the view's timer is switched on or off. A
 * timer tick then copies averaged values into the dials and captions. Texts, values, dial kinds
 * and visibility are kept behind mMutex, while the other state has no lock, so the signal handlers
 * hop to the main queue before touching it. Popover edits are written to the sensor resource and
 * the fields are then refilled from the averager.
 */
#include <shell/panels/ZQLSensorViewController.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLNumberText.h>

#include <core/engine/ZqEngine.h>
#include <core/rpm/RpmSessionResource.h>
#include <core/sensor/SensorAverager.h>
#include <core/session/FileSessionResource.h>
#include <core/session/SensorSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>

#include <core/ui/UserErrorHandler.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqSensorType.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

std::string Caption(int input) { return "Input " + std::to_string(input); }

// The dial's kind of a sensor type of the inputs' settings.
int DialTypeOf(const std::string& type) {
  if (type == "SensorTypeRpm") return 1;
  if (type == "SensorTypeMph") return 2;
  if (type == "SensorTypeKmh") return 3;
  return 0;
}

// The inputs of the first array with pulse inputs: for input 1 and 2 whether it is there and
// its dial's kind. The input of a sensor is its instance id, 0 counting as 2.
struct Inputs {
  bool present[2] = {false, false};
  int types[2] = {0, 0};
};

// Groups without a sensor stream, a description or a pulse input are passed over, and the search
// ends at the first group that has one. Reading errors are not caught here; showInputsOf turns
// them into an empty result.
Inputs InputsOf(const std::shared_ptr<StreamGroupSource>& source) {
  Inputs inputs;
  if (!source) return inputs;
  for (const auto& group : source->GetInputStreamGroups()) {
    const auto stream = group ? group->GetFirstBlockInputStreamOfType(SensorDataBlock::kStreamType) : nullptr;
    const auto description = stream ? stream->GetSensorDescription() : nullptr;
    if (!description) continue;
    bool any = false;
    for (const auto& sensor : description->GetSensors(ZqSensorType::ExternalInput)) {
      const int id = sensor->sensorStream.instanceId;
      const int input = id == 0 ? 2 : id;
      if (input != 1 && input != 2) continue;
      inputs.present[input - 1] = true;
      any = true;
    }
    if (!any) continue;
    // The description tells which inputs exist, the stream's attributes tell their kind. Without a
    // "SensorKeys" attribute the inputs still count as present, with kind 0.
    const ZqKeyValueList attributes = stream->GetBlockInputStreamAttributes();
    if (attributes.HasKey("SensorKeys")) {
      for (const ZqValue& entry : attributes.Get("SensorKeys").GetValueList()) {
        const ZqKeyValueList& key = entry.GetKeyValueList();
        const long long id = key.Get("SensorId").GetInt();
        const int input = id == 0 ? 2 : static_cast<int>(id);
        // A key for an input the description did not list is ignored. With a listed sensor of id
        // 0, a key with SensorId 0 and "SensorTypeKmh" sets types[1] to 3.
        if ((input == 1 || input == 2) && inputs.present[input - 1]) {
          inputs.types[input - 1] = DialTypeOf(key.Get("SensorType").GetString());
        }
      }
    }
    return inputs;
  }
  return inputs;
}

}  // namespace

ZQLSensorViewController::ZQLSensorViewController() : mTexts{Caption(1), Caption(2)} {}

ZQLSensorViewController::~ZQLSensorViewController() = default;

// Everything tied to the previous session is replaced before the new signals are connected. The
// playback state starts as playing, so the poll is not held back before a first state signal
// arrives.
void ZQLSensorViewController::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSignalPath.reset();
  mSession = session;
  mEngine = engine;
  mSource = kNone;
  mPlaybackState = FileSessionResource::kPlaying;
  std::shared_ptr<FileSessionResource> file;
  try {
    // The signal path is asked for first: if that throws, the file lookup is skipped too and no
    // playback connection is made below.
    if (session) mSignalPath = session->GetSessionResource<SignalPathSessionResource>();
    if (session) file = session->GetSessionResource<FileSessionResource>();
  } catch (const std::exception&) {
    // A session without a signal path has no source to show the inputs of.
  }
  mFileResource = file;
  // The averagers and the order analysis are optional: without them the panel shows the values
  // it is handed.
  try {
    if (session) mSensorResource = session->GetSessionResource<SensorSessionResource>();
  } catch (const std::exception&) {
    mSensorResource.reset();
  }
  try {
    if (session) mRpmResource = session->GetSessionResource<RpmSessionResource>();
  } catch (const std::exception&) {
    mRpmResource.reset();
  }
  // mSource is still kNone here, so this disables the analysis and configuration controls until a
  // source is taken over.
  EnableControls();
  // The handlers hold the controller weakly: a call still queued when the controller is gone does
  // nothing, and the connections do not keep it alive.
  const std::weak_ptr<ZQLSensorViewController> weak = weak_from_this();
  if (file) {
    mPlaybackConnection =
        ZqScopedConnection::Create(file->GetPlaybackStateChangedSignal().connect([weak](const std::string& state) {
          ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, state] {
            if (const auto self = weak.lock()) self->playbackStateChanged(state);
          });
        }));
  }
  if (!mSignalPath) return;
  mSourceConnection = mSignalPath->ConnectToSelectedSourceChangedSignal([weak](const ZqKeyValueList& change) {
    // The queued call may run after the signal has returned, so it carries its own copy of the
    // change rather than the reference.
    const ZqKeyValueList copy = change;
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, copy] {
      if (const auto self = weak.lock()) {
        // The order matters: the first call settles the array serial and the two sensors, and
        // sensorDataChanged looks up the averagers by them.
        self->selectedSourceChanged(copy);
        self->sensorDataChanged();
      }
    });
  });
  // A source chosen before this session reached the panel sends no signal again: take it as one.
  const std::string selected = mSignalPath->GetSelectedResourceKey();
  if (selected != kNone) {
    selectedSourceChanged(ZqKeyValueList{{"selectedsource", selected}});
    sensorDataChanged();
    return;
  }
  selectedSourceChanged();
}

// Cuts the signals and the poll while the resources are still held. clearSession repeats these
// steps, so it also works when called alone.
void ZQLSensorViewController::willClearSession() {
  mSourceConnection = ZqScopedConnection();
  mPlaybackConnection = ZqScopedConnection();
  SetTimerActive(false);
}

void ZQLSensorViewController::clearSession() {
  mSourceConnection = ZqScopedConnection();
  mPlaybackConnection = ZqScopedConnection();
  SetTimerActive(false);
  // An open analysis was given this session, so it is closed before the panel lets go of the
  // session and its resources.
  if (mAnalysisOpen && mAnalysisOpener) mAnalysisOpener->closeAnalysis();
  mSignalPath.reset();
  mSensorResource.reset();
  mFileResource.reset();
  mRpmResource.reset();
  mEngine = nullptr;
  mSession.reset();
  mSource = kNone;
  {
    // The lock ends before ShowOnMainThread, which takes the same mutex and may run at once on
    // this thread; std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mMutex);
    mShown = false;
  }
  ShowOnMainThread();
}

void ZQLSensorViewController::setView(ZQLSensorPanelView* view) {
  mView = view;
  EnableControls();
  ShowOnMainThread();
}

void ZQLSensorViewController::selectedSourceChanged() {
  showInputsOf(mSignalPath ? mSignalPath->GetMainStreamGroupSource() : nullptr);
}

// Puts both inputs back to their bare captions and 0 and takes over the kinds found. One present
// input is enough to show the panel: with a sensor of id 0 alone, input 2 may get a kind while
// input 1 stays at 0. A null source or a reading error hides the panel.
void ZQLSensorViewController::showInputsOf(const std::shared_ptr<StreamGroupSource>& source) {
  Inputs inputs;
  try {
    inputs = InputsOf(source);
  } catch (const std::exception& error) {
    ZqPrintError("The sensor panel cannot read the source's pulse inputs: %s", error.what());
    inputs = Inputs();
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mShown = inputs.present[0] || inputs.present[1];
    for (int i = 0; i < 2; ++i) {
      mTexts[i] = Caption(i + 1);
      mValues[i] = 0.0;
      mTypes[i] = inputs.types[i];
    }
  }
  ShowOnMainThread();
}

// Every state is remembered, because timerUpdateViews checks it, but only a change to playing
// wipes the texts and values. Other states leave the last readings standing; the kinds and the
// panel's visibility are not touched.
void ZQLSensorViewController::playbackStateChanged(const std::string& state) {
  mPlaybackState = state;
  if (state != FileSessionResource::kPlaying) return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (int i = 0; i < 2; ++i) {
      mTexts[i] = Caption(i + 1);
      mValues[i] = 0.0;
    }
  }
  ShowOnMainThread();
}

// Replaces the caption alone; the dial keeps its last value until a new one is set.
void ZQLSensorViewController::setSensorInProcessingState(int input) {
  if (input != 1 && input != 2) return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mTexts[input - 1] = Caption(input) + ": ----";
  }
  ShowOnMainThread();
}

void ZQLSensorViewController::setSensorValue(double value, int input) {
  if (input != 1 && input != 2) return;
  char text[64];
  // The caption is rounded to a whole number while mValues keeps the full value: 1234.6 for input
  // 1 shows as "Input 1: 1235". An extremely large number is cut to fit the buffer, not written
  // past it.
  std::snprintf(text, sizeof text, "Input %d: %.0f", input, value);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mTexts[input - 1] = text;
    mValues[input - 1] = value;
  }
  ShowOnMainThread();
}

// Returns a copy made under the lock, so the caller's text cannot change while it is being read.
// An input other than 1 or 2 gives an empty text.
std::string ZQLSensorViewController::inputText(int input) const {
  if (input != 1 && input != 2) return {};
  std::lock_guard<std::mutex> lock(mMutex);
  return mTexts[input - 1];
}

double ZQLSensorViewController::inputValue(int input) const {
  if (input != 1 && input != 2) return 0.0;
  std::lock_guard<std::mutex> lock(mMutex);
  return mValues[input - 1];
}

int ZQLSensorViewController::inputType(int input) const {
  if (input != 1 && input != 2) return 0;
  std::lock_guard<std::mutex> lock(mMutex);
  return mTypes[input - 1];
}

bool ZQLSensorViewController::panelShown() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mShown;
}

// Pushes the whole locked state to the view, on the main queue when the controller is shared.
// Without a view nothing happens; setView calls this again, so a view attached later still gets
// the current state.
void ZQLSensorViewController::ShowOnMainThread() {
  // A controller not held by a shared pointer (a test's) shows at once on the calling thread.
  std::weak_ptr<ZQLSensorViewController> weak = weak_from_this();
  const auto show = [this] {
    if (mView == nullptr) return;
    // The state is copied under the lock and the view is called after its release, so a view that
    // asks back through inputText or inputValue does not block on the mutex.
    std::string texts[2];
    double values[2];
    int types[2];
    bool shown;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      for (int i = 0; i < 2; ++i) {
        texts[i] = mTexts[i];
        values[i] = mValues[i];
        types[i] = mTypes[i];
      }
      shown = mShown;
    }
    mView->setPanelHidden(!shown);
    for (int i = 0; i < 2; ++i) {
      mView->setInputType(i + 1, types[i]);
      mView->setInputValue(i + 1, values[i]);
      mView->setInputCaption(i + 1, texts[i]);
    }
  };
  if (weak.expired()) {
    show();
    return;
  }
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, show] {
    // The lambda captured a plain this, which is valid here because self keeps the controller
    // alive for the duration of the call.
    if (const auto self = weak.lock()) show();
  });
}

// The panel over the session's sensor resource.

namespace {

// The dial's kind and the kind selector's index of an averager's type; another type keeps the
// dial's kind and counts as index 0.
struct Kind {
  int dialType;
  int index;
};

// The index must match the order of kTypes in sensorSelectionChanged, or the selector would show
// another type than the one it wrote. Unlike DialTypeOf, an unknown type gives no result instead
// of 0, which lets the caller keep the present dial.
std::optional<Kind> KindOf(const std::string& type) {
  if (type == "SensorTypeRpm") return Kind{1, 0};
  if (type == "SensorTypeKmh") return Kind{3, 1};
  if (type == "SensorTypeMph") return Kind{2, 2};
  return std::nullopt;
}

std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A decimal number filling the whole text (surrounding blanks allowed).
std::optional<double> ParsedNumber(const std::string& text) { return ZQLNumberText::Whole(text); }

// The group must not be null. Groups without the attribute share one text, and a search by serial
// stops at the first match that has a sensor description.
std::string SerialOf(const std::shared_ptr<InputStreamGroup>& group) {
  const ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
  return attributes.HasKey("ArraySerial") ? attributes.Get("ArraySerial").GetString() : std::string("No serial");
}

std::shared_ptr<const SensorDescription> SensorsOf(const std::shared_ptr<InputStreamGroup>& group) {
  const auto stream = group ? group->GetFirstBlockInputStreamOfType(SensorDataBlock::kStreamType) : nullptr;
  return stream ? stream->GetSensorDescription() : nullptr;
}

}  // namespace

// Stores the range for a later analysis. If mSelectionSource is set, analysisControlsClick
// replaces the range with that source's answer.
void ZQLSensorViewController::setSelectedArea(ZqTimestamp start, ZqTimestamp end) {
  mSelectionStart = start;
  mSelectionEnd = end;
}

// Analysis needs a recorded file, and while one is open the other input's button stays off: with
// an analysis open on input 1, input 1 is enabled and input 2 is not. Configuration needs merely
// some selected source. Call this after changing mSource.
void ZQLSensorViewController::EnableControls() {
  if (mView == nullptr) return;
  for (int input = 1; input <= 2; ++input) {
    mView->setAnalysisEnabled(input, mSource == kFile && !(mAnalysisOpen && input != mAnalysisInput));
    mView->setConfigEnabled(input, mSource != kNone);
  }
}

// mSource is set first because EnableControls and updateSelectedArray read it. The overload
// without arguments then resets the inputs and visibility. With no source the method stops there
// and leaves the list of serials as it was.
void ZQLSensorViewController::selectedSourceChanged(const ZqKeyValueList& change) {
  mSource = change.HasKey("selectedsource") ? change.Get("selectedsource").GetString() : std::string(kNone);
  // True means that timerUpdateViews does not look for an active array by itself; a source with
  // more than one group turns this off below.
  mHasAutoUpdatedArraySelector = true;
  EnableControls();
  selectedSourceChanged();
  if (mSource == kNone) return;
  const auto source = mSignalPath ? mSignalPath->GetMainStreamGroupSource() : nullptr;
  std::vector<std::string> serials;
  size_t groups = 0;
  if (source) {
    try {
      const auto all = source->GetInputStreamGroups();
      // All groups are counted, but just those with a sensor description get a serial. Three
      // groups, one of them without sensor data, give two serials and still count as several.
      groups = all.size();
      for (const auto& group : all) {
        if (SensorsOf(group)) serials.push_back(SerialOf(group));
      }
    } catch (const std::exception& error) {
      ZqPrintError("The sensor panel cannot read the source's arrays: %s", error.what());
    }
  }
  mArraySerials = serials;
  const bool several = groups > 1;
  if (several) mHasAutoUpdatedArraySelector = false;
  // The view must have the new serials before updateSelectedArray asks it which one is selected.
  if (mView != nullptr) mView->setArraySerials(serials, several);
  updateSelectedArray();
}

// The view's selector decides the array; without a view the first serial is taken. The inputs are
// looked up when the serial differs from the current one, and mArraySelected is then told the
// serial even if no group matched.
void ZQLSensorViewController::updateSelectedArray() {
  std::string title = mView != nullptr ? mView->selectedArraySerial() : std::string();
  if (title.empty() && mView == nullptr && !mArraySerials.empty()) title = mArraySerials.front();
  if (mSource != kNone && title != mSelectedArraySerial) {
    mSelectedArraySerial = title;
    const auto source = mSignalPath ? mSignalPath->GetMainStreamGroupSource() : nullptr;
    try {
      for (const auto& group :
           source ? source->GetInputStreamGroups() : std::vector<std::shared_ptr<InputStreamGroup>>{}) {
        const auto description = SensorsOf(group);
        if (!description || SerialOf(group) != title) continue;
        const auto inputs = description->GetSensors(ZqSensorType::ExternalInput);
        // Fewer or more than two inputs leave the previous ones.
        if (inputs.size() == 2) {
          mSensor1 = inputs[0];
          mSensor2 = inputs[1];
        }
        break;
      }
    } catch (const std::exception& error) {
      ZqPrintError("The sensor panel cannot read the array's inputs: %s", error.what());
    }
    if (mArraySelected) mArraySelected(title);
  }
  // Set even when the serial is unchanged, so that the next tick refreshes the panel although
  // playback may be stopped.
  mForceUpdateUi = true;
}

// Folds three cases into null: no sensor resource, no known sensor for the input, and an array
// without an averager for it. Callers therefore need one test; exceptions other than out_of_range
// pass through.
std::shared_ptr<SensorAverager> ZQLSensorViewController::AveragerOf(int input) const {
  const auto& instance = sensor(input);
  if (!mSensorResource || !instance) return nullptr;
  try {
    return mSensorResource->GetSensorAveragerFor(mSelectedArraySerial, instance);
  } catch (const std::out_of_range&) {
    return nullptr;  // the array has no averager for the input
  }
}

// Calls the view directly instead of through the main queue, so it belongs on the view's thread.
// The input must already be 1 or 2, as it is used as an index unchecked. The lock is released
// before the view is called.
void ZQLSensorViewController::SetCaption(int input, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mTexts[input - 1] = text;
  }
  if (mView != nullptr) mView->setInputCaption(input, text);
}

void ZQLSensorViewController::SetValue(int input, double value) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mValues[input - 1] = value;
  }
  if (mView != nullptr) mView->setInputValue(input, value);
}

// Brings dials, popover and timer in line with the averagers. An input with an averager of unknown
// type keeps its dial kind; an input without an averager falls back to kind 0, value 0 and the
// bare caption.
void ZQLSensorViewController::sensorDataChanged() {
  if (!mSensorResource) return;
  bool any = false;
  for (int input = 1; input <= 2; ++input) {
    const auto averager = AveragerOf(input);
    if (averager) {
      any = true;
      const std::optional<Kind> kind = KindOf(averager->GetSensorId());
      if (kind) {
        {
          std::lock_guard<std::mutex> lock(mMutex);
          mTypes[input - 1] = kind->dialType;
        }
        if (mView != nullptr) mView->setInputType(input, kind->dialType);
      }
      if (input == mSelectedInput && mView != nullptr) {
        // The range end is read from the view and the other fields from the averager, so refilling
        // also replaces a refused entry with the value in force.
        mView->setPopoverFields(kind ? kind->index : 0, Printed("%.0f", mView->inputMax(input)),
                                Printed("%.2f", averager->GetPulsesPerRound()), averager->GetRoundsDescription(),
                                Printed("%.2f", averager->GetSecondsToAverage()));
      }
    } else {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mTypes[input - 1] = 0;
      }
      if (mView != nullptr) mView->setInputType(input, 0);
      SetValue(input, 0.0);
      SetCaption(input, Caption(input));
    }
  }
  // One averager is enough to ask for the poll; SetTimerActive may still refuse it.
  SetTimerActive(any);
}

void ZQLSensorViewController::SetTimerActive(bool active) {
  // The poll runs only for a selected source of a session with an order analysis resource.
  if (active && (mSource == kNone || !mRpmResource)) active = false;
  // The view hears of the timer when the state changes, not on repeated requests for the same
  // state.
  if (active == mTimerActive) return;
  mTimerActive = active;
  if (mView != nullptr) mView->setTimerActive(active);
}

void ZQLSensorViewController::timerUpdateViews() {
  // A file that is not playing has no new values, so the tick is skipped unless
  // updateSelectedArray asked for one refresh. Other sources are polled on every tick.
  if (mSource == kFile && mPlaybackState == FileSessionResource::kNotPlaying && !mForceUpdateUi) return;
  mForceUpdateUi = false;
  // With several arrays, the first one showing a value above 0 on either input is selected. If
  // array 0 reads 0 and 0 and array 1 reads 0 and 1200, index 1 is chosen. While all read 0, the
  // search repeats on the next tick that gets this far.
  if (!mHasAutoUpdatedArraySelector && mSensorResource) {
    for (size_t i = 0; i < mArraySerials.size(); ++i) {
      std::shared_ptr<SensorAverager> first;
      std::shared_ptr<SensorAverager> second;
      try {
        first = mSensor1 ? mSensorResource->GetSensorAveragerFor(mArraySerials[i], mSensor1) : nullptr;
        second = mSensor2 ? mSensorResource->GetSensorAveragerFor(mArraySerials[i], mSensor2) : nullptr;
      } catch (const std::out_of_range&) {
        // An array without an averager for one of the inputs is passed over and the remaining ones
        // are still tried.
        continue;
      }
      if (first && second && (first->GetValue() > 0.0 || second->GetValue() > 0.0)) {
        if (mView != nullptr) mView->selectArraySerial(static_cast<int>(i));
        arraySelectorChanged();
        // Ends the search, so a later choice by the user is not overridden until a source change
        // clears the flag again.
        mHasAutoUpdatedArraySelector = true;
        break;
      }
    }
  }
  for (int input = 1; input <= 2; ++input) {
    const auto averager = AveragerOf(input);
    if (averager) {
      const double value = averager->GetValue();
      SetValue(input, value);
      const std::string text = "Input " + std::to_string(input) + ": " + Printed("%.0f", value);
      // The value is sent on every update but the caption only when its text differs: 1200.2
      // followed by 1200.4 moves the dial and leaves "Input 1: 1200" alone.
      if (inputText(input) != text) SetCaption(input, text);
    } else {
      if (inputText(input) != Caption(input)) SetCaption(input, Caption(input));
      SetValue(input, 0.0);
    }
  }
}

// Works as a toggle: pressing the input whose popover is open closes it, and pressing the other
// one closes the open popover first. An input of kind 0 has nothing to configure and is ignored.
void ZQLSensorViewController::sensorInputButtonPressed(int input) {
  if ((input != 1 && input != 2) || inputType(input) == 0 || mView == nullptr) return;
  if (mView->popoverInput() == input) {
    mView->showPopover(0);
    return;
  }
  if (mView->popoverInput() != 0) mView->showPopover(0);
  // Must precede sensorDataChanged, which fills the popover fields for mSelectedInput alone; the
  // popover is shown last, with its fields already filled.
  mSelectedInput = input;
  mView->setPopoverMessage("");
  sensorDataChanged();
  // Kind and pulses per round can be edited for a live source only.
  mView->setPopoverKindAndRoundsEnabled(mSource == kLive);
  mView->showPopover(input);
}

// Writes to the input whose popover was opened last, in the selected array. Without a sensor
// resource or a known sensor nothing is written.
void ZQLSensorViewController::WriteParameter(const std::string& key, double value) {
  const auto& instance = sensor(mSelectedInput);
  if (!mSensorResource || !instance) return;
  mSensorResource->SetParameterForSerial(mSelectedArraySerial, instance, key, ZqValue(value));
}

void ZQLSensorViewController::sensorSelectionChanged(int index) {
  // Same order as the indices of KindOf: index 1 writes "SensorTypeKmh", which KindOf reads back
  // as index 1.
  static const char* const kTypes[] = {"SensorTypeRpm", "SensorTypeKmh", "SensorTypeMph"};
  const auto& instance = sensor(mSelectedInput);
  if (index >= 0 && index <= 2 && mSensorResource && instance) {
    mSensorResource->SetParameterForSerial(mSelectedArraySerial, instance, "SensorType", ZqValue(kTypes[index]));
  }
  // Runs even for a refused index, so the selector returns to the type the averager reports.
  sensorDataChanged();
}

// Despite its name this takes the pulses per round. A text such as "abc" or "0" sets the message,
// and the refill puts the averager's own value back into the field.
void ZQLSensorViewController::roundsPerSecondChanged(const std::string& text) {
  const std::optional<double> value = ParsedNumber(text);
  // The averager divides by it.
  if (!value || *value <= 0.0) {
    if (mView != nullptr) mView->setPopoverMessage("The pulses per round must be a number above 0.");
    sensorDataChanged();
    return;
  }
  if (mView != nullptr) mView->setPopoverMessage("");
  WriteParameter("SensorPulsesPerRound", *value);
  sensorDataChanged();
}

void ZQLSensorViewController::averagingTimeChanged(const std::string& text) {
  const std::optional<double> value = ParsedNumber(text);
  // The limit itself is accepted: 0.05 is written and 0.04 is refused.
  if (!value || *value < 0.05) {
    if (mView != nullptr) mView->setPopoverMessage("The averaging time must be at least 0.05 s.");
    sensorDataChanged();
    return;
  }
  if (mView != nullptr) mView->setPopoverMessage("");
  WriteParameter("SensorPulsesAverageTime", *value);
  sensorDataChanged();
}

// The range end lives in the view and is not written to the sensor resource, unlike the other
// popover fields.
void ZQLSensorViewController::sensorRangeEndChanged(const std::string& text) {
  if (mView == nullptr || (mSelectedInput != 1 && mSelectedInput != 2)) return;
  const std::optional<double> value = ParsedNumber(text);
  // A text that is no number is ignored without a word (an older word about another field goes);
  // either way the field shows the end the dial keeps, the clamped one or the old one.
  if (value) mView->setInputMax(mSelectedInput, *value);
  mView->setPopoverMessage("");
  sensorDataChanged();
}

// Tries the injected display first, then the engine's error handler, and logs when neither exists,
// so the text is not lost.
void ZQLSensorViewController::ShowError(const std::string& title, const std::string& text) {
  if (mErrorDisplay) {
    mErrorDisplay(title, text);
    return;
  }
  UserErrorHandler* errors = mEngine != nullptr ? FindRole<UserErrorHandler>(*mEngine) : nullptr;
  if (errors != nullptr) {
    errors->ShowMessage(nullptr, title, text, "Ok", "", "");
  } else {
    ZqPrintError("%s: %s", title.c_str(), text.c_str());
  }
}

// Opens or closes the analysis of one input. The button is already selected when this runs, so
// each refusal must deselect it again. The checks go from the source's kind to its data and then
// to the opener.
void ZQLSensorViewController::analysisControlsClick(int input, bool selected) {
  if (input != 1 && input != 2) return;
  if (!selected) {
    // mAnalysisOpen is not cleared here; that happens in the callback handed to openAnalysis.
    if (mAnalysisOpen && mAnalysisOpener) mAnalysisOpener->closeAnalysis();
    return;
  }
  const auto deselect = [this, input] {
    if (mView != nullptr) mView->setAnalysisSelected(input, false);
  };
  if (mSource != kFile) {
    ShowError("File not selected", "Rpm analysis can only be performed on a recorded file.");
    deselect();
    return;
  }
  const auto source = mSignalPath ? mSignalPath->GetMainStreamGroupSource() : nullptr;
  if (!source) {
    deselect();
    return;
  }
  std::vector<std::shared_ptr<InputStreamGroup>> groups;
  try {
    groups = source->GetInputStreamGroups();
  } catch (const std::exception& error) {
    ZqPrintError("The sensor panel cannot read the recording's groups: %s", error.what());
  }
  // A recording without any group has no RPM data either.
  const auto stream = groups.empty() || !groups.front()
                          ? nullptr
                          : groups.front()->GetFirstBlockInputStreamOfType(SensorDataBlock::kStreamType);
  const auto& instance = sensor(input);
  if (!stream || !instance) {
    ShowError("File not containing rpm data", "Rpm analysis can only be performed on a rpm recorded stream in a file.");
    deselect();
    return;
  }
  // One analysis at a time: a second request is turned down silently while one is open.
  if (!mAnalysisOpener || mAnalysisOpen) {
    deselect();
    return;
  }
  // The selection is fetched at the moment of opening, so the analysis gets the current range and
  // not one stored earlier.
  if (mSelectionSource) std::tie(mSelectionStart, mSelectionEnd) = mSelectionSource();
  const int other = input == 1 ? 2 : 1;
  if (mView != nullptr) mView->setAnalysisEnabled(other, false);
  // Set before openAnalysis, so that an opener calling the callback before it returns still leaves
  // the state closed.
  mAnalysisOpen = true;
  mAnalysisInput = input;
  // A controller not held by a shared pointer (a test's) is called at once.
  const std::weak_ptr<ZQLSensorViewController> weak = weak_from_this();
  // An expired weak pointer can mean "never shared" or "already destroyed". Noting now which
  // applies lets the callback give up only in the second case.
  const bool owned = !weak.expired();
  mAnalysisOpener->openAnalysis(mSession, mSelectionStart, mSelectionEnd,
                                std::make_shared<SensorDescription::SensorInstance>(*instance), mSelectedArraySerial,
                                [weak, owned, this, other] {
                                  if (owned && weak.expired()) return;
                                  mAnalysisOpen = false;
                                  if (mView != nullptr) {
                                    mView->setAnalysisSelected(1, false);
                                    mView->setAnalysisSelected(2, false);
                                    // The source may have changed while the analysis was open, so
                                    // the other button comes back only if a file is still
                                    // selected.
                                    mView->setAnalysisEnabled(other, mSource == kFile);
                                  }
                                });
}

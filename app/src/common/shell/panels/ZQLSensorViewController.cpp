#include <shell/panels/ZQLSensorViewController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqSensorType.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <cstdio>
#include <exception>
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
    const ZqKeyValueList attributes = stream->GetBlockInputStreamAttributes();
    if (attributes.HasKey("SensorKeys")) {
      for (const ZqValue& entry : attributes.Get("SensorKeys").GetValueList()) {
        const ZqKeyValueList& key = entry.GetKeyValueList();
        const long long id = key.Get("SensorId").GetInt();
        const int input = id == 0 ? 2 : static_cast<int>(id);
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

void ZQLSensorViewController::setSession(std::shared_ptr<Session> session, ZqEngine* /*engine*/) {
  mSignalPath.reset();
  std::shared_ptr<FileSessionResource> file;
  try {
    if (session) mSignalPath = session->GetSessionResource<SignalPathSessionResource>();
    if (session) file = session->GetSessionResource<FileSessionResource>();
  } catch (const std::exception&) {
    // A session without a signal path has no source to show the inputs of.
  }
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
  mSourceConnection = mSignalPath->ConnectToSelectedSourceChangedSignal([weak](const ZqKeyValueList&) {
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
      if (const auto self = weak.lock()) self->selectedSourceChanged();
    });
  });
  selectedSourceChanged();
}

void ZQLSensorViewController::willClearSession() {
  mSourceConnection = ZqScopedConnection();
  mPlaybackConnection = ZqScopedConnection();
}

void ZQLSensorViewController::clearSession() {
  mSourceConnection = ZqScopedConnection();
  mPlaybackConnection = ZqScopedConnection();
  mSignalPath.reset();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mShown = false;
  }
  ShowOnMainThread();
}

void ZQLSensorViewController::setView(ZQLSensorPanelView* view) {
  mView = view;
  ShowOnMainThread();
}

void ZQLSensorViewController::selectedSourceChanged() {
  showInputsOf(mSignalPath ? mSignalPath->GetMainStreamGroupSource() : nullptr);
}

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

void ZQLSensorViewController::playbackStateChanged(const std::string& state) {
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
  std::snprintf(text, sizeof text, "Input %d: %.0f", input, value);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mTexts[input - 1] = text;
    mValues[input - 1] = value;
  }
  ShowOnMainThread();
}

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

void ZQLSensorViewController::ShowOnMainThread() {
  // A controller not held by a shared pointer (a test's) shows at once on the calling thread.
  std::weak_ptr<ZQLSensorViewController> weak = weak_from_this();
  const auto show = [this] {
    if (mView == nullptr) return;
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
    if (const auto self = weak.lock()) show();
  });
}

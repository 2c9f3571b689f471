#include <shell/arrays/ZQLLiveDetailsController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqVersion.h>

#include <exception>
#include <sstream>
#include <thread>

namespace {

const char* const kNoManager = "Manual recording manager seems to be disabled";

std::shared_ptr<ZQLManualRecordings> RequireManager(const ZQLLiveDetailsController::Services& services) {
  std::shared_ptr<ZQLManualRecordings> manager = services.manualRecordings ? services.manualRecordings() : nullptr;
  if (!manager) {
    throw ZqException(ZqErrorKind::Unavailable, kNoManager);
  }
  return manager;
}

std::string TextOf(const ZqKeyValueList& attributes, const char* key) { return attributes.Get(key).ConvertToString(); }

}  // namespace

ZQLLiveDetailsController::ZQLLiveDetailsController(ZQLLiveDetailsView& view, Services services)
    : mView(view), mServices(std::move(services)) {
  if (!mServices.runInBackground) {
    mServices.runInBackground = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  }
}

void ZQLLiveDetailsController::setRecordingState(int state) {
  mRecordingState = state;
  mView.setRecordButtonSelected(state == 3);
  mView.setRecordButtonEnabled(state != 0);
  mView.setRecordTypeSelectorEnabled(state == 1 || state == 2);
  mView.setRecordingActive(state == 3);
}

void ZQLLiveDetailsController::stopInBackground(std::shared_ptr<ZQLLiveVideoExport> exporter, bool stopRecordings,
                                                const char* where) {
  std::shared_ptr<ZQLLiveDetailsController> self = shared_from_this();
  mServices.runInBackground([self, exporter = std::move(exporter), stopRecordings, where] {
    try {
      if (exporter) {
        exporter->Stop();
      } else if (stopRecordings) {
        RequireManager(self->mServices)->StopManualRecording(std::string());
      }
    } catch (const std::exception& error) {
      ZqPrintMessage("%s : %s", where, error.what());
    }
    ZQLCocoaDispatch::dispatchAsync([self] { self->setRecordingState(2); });
  });
}

void ZQLLiveDetailsController::recordControlsClick() {
  if (mRecordingState == 3) {
    setRecordingState(1);
    stopInBackground(std::exchange(mVideoRecorder, nullptr), true,
                     "-[ZQLLiveDetailsController recordControlsClick:]_block_invoke_3");
    return;
  }
  if (mRecordingState != 2) {
    return;
  }
  setRecordingState(0);
  if (mView.selectedRecordType() == 0) {
    std::shared_ptr<ZQLLiveDetailsController> self = shared_from_this();
    mServices.runInBackground([self] {
      try {
        const std::shared_ptr<StreamGroupSource> source =
            self->mServices.mainSource ? self->mServices.mainSource() : nullptr;
        std::shared_ptr<ZQLManualRecordings> manager = RequireManager(self->mServices);
        if (!source) {
          throw ZqException(ZqErrorKind::NotFound, "No live source");
        }
        // The state follows the recording manager's report from here on.
        manager->StartManualRecording(source->GetUniqueIdentifier());
      } catch (const std::exception& error) {
        ZqPrintError("%s : %s", "-[ZQLLiveDetailsController recordControlsClick:]_block_invoke", error.what());
        const std::string text = error.what();
        ZQLCocoaDispatch::dispatchAsync([self, text] {
          self->mView.showAlert("Storage location problem", text);
          self->setRecordingState(2);
        });
      }
    });
    return;
  }
  mVideoRecorder = mServices.makeVideoExport ? mServices.makeVideoExport() : nullptr;
  if (mVideoRecorder) {
    mVideoRecorder->Start();
  }
  setRecordingState(3);
}

void ZQLLiveDetailsController::recordStateChanged(const StorageRecordingStatus& status) {
  std::shared_ptr<ZQLLiveDetailsController> self = shared_from_this();
  ZQLCocoaDispatch::dispatchAsync([self, status] {
    if (status == StorageRecordingStatus::Recording()) {
      self->setRecordingState(3);
    } else if (status == StorageRecordingStatus::StartingRecording()) {
      self->setRecordingState(0);
    } else if (status == StorageRecordingStatus::NotRecording()) {
      self->setRecordingState(2);
    } else if (status == StorageRecordingStatus::StoppingRecording()) {
      self->setRecordingState(1);
    } else {
      ZqPrintWarning("Unknown recording state: %s", ZqValue(status.AsList()).ToJson(false).c_str());
    }
  });
}

void ZQLLiveDetailsController::onRecordingEvent(int event) {
  static const char* const kTexts[] = {
      "Recording was stopped because the target disk could not write the data fast enough.",
      "Recording was stopped because there was no more disk space available.",
      "Recording was stopped becaus of an unknown error.",
  };
  if (event < 0 || event > 2) {
    return;
  }
  std::shared_ptr<ZQLLiveDetailsController> self = shared_from_this();
  const std::string text = kTexts[event];
  ZQLCocoaDispatch::dispatchAsync([self, text] { self->mView.showAlert("Recording was stopped", text); });
}

void ZQLLiveDetailsController::arraysLost() {
  const bool recording = mRecordingState == 3;
  std::shared_ptr<ZQLLiveVideoExport> exporter = std::exchange(mVideoRecorder, nullptr);
  if (!recording) {
    exporter.reset();
  }
  stopInBackground(std::move(exporter), recording, "-[ZQLLiveDetailsController arraysLost]_block_invoke");
}

void ZQLLiveDetailsController::appendSourceInfo(const StreamGroupSource& source, std::ostream& stream) {
  for (const std::shared_ptr<InputStreamGroup>& group : source.GetInputStreamGroups()) {
    const std::string type = group->GetType();
    if (type == "ExternalVideoFeed") {
      stream << group->GetShortName() << "\n";
    } else if (type == "MicrophoneArray") {
      const ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
      const ZqVersion version(attributes.Get("ArrayFirmwareVersion").GetString());
      stream << attributes.Get("ArraySerial").GetString() << " @ " << TextOf(attributes, "ArraySampleRate") << "Hz, fw "
             << version.GetMajor() << "." << version.GetMinor() << "." << version.GetBuild() << "\n";
    }
  }
}

std::pair<std::string, std::string> ZQLLiveDetailsController::arrayDescription(const ZqKeyValueList& attributes) {
  struct Family {
    const char* prefix;
    const char* word;
  };
  static const Family kFamilies[] = {{"QRA", "Echoloom"}, {"QRY", "Vantrel"}, {"QRB", "QRL"}};
  struct Model {
    const char* type;
    const char* name;
  };
  static const Model kModels[] = {
      {"C1", "Echoloom QRA-620"}, {"C2", "Echoloom QRA-610"}, {"C3", "Echoloom QRA-630"}, {"P1", "Vantrel QRY-710"}};
  std::ostringstream rest;
  rest << " @ " << TextOf(attributes, "ArraySampleRate") << "Hz, fw " << TextOf(attributes, "ArrayFirmwareVersion");
  if (attributes.HasKey("ArraySerial") && attributes.HasKey("ArrayPartNumber")) {
    const std::string part = TextOf(attributes, "ArrayPartNumber");
    std::ostringstream name;
    for (const Family& family : kFamilies) {
      if (part.rfind(family.prefix, 0) == 0) {
        name << family.word << ' ';
        break;
      }
    }
    name << part;
    return {name.str(), TextOf(attributes, "ArraySerial") + rest.str()};
  }
  const std::string type = attributes.HasKey("ArrayType") ? TextOf(attributes, "ArrayType") : std::string();
  std::string name = "Echoloom";
  for (const Model& model : kModels) {
    if (type == model.type) {
      name = model.name;
    }
  }
  return {name, rest.str()};
}

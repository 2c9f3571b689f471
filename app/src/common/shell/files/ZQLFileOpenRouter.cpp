#include <shell/files/ZQLFileOpenRouter.h>

#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/files/ZQLPresetOpener.h>
#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLProductController.h>

#include <zqf/network/socket/ZqURL.h>

#include <core/engine/ProductConfigurationParameters.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/ui/UserErrorHandler.h>
#include <modules/storage/StorageModule.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>

#include <exception>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

ZQLSourceBrowserViewController* SourceBrowser() {
  ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp();
  const auto product = host == nullptr ? nullptr : host->productController();
  return product == nullptr ? nullptr : dynamic_cast<ZQLSourceBrowserViewController*>(product->sourceController.get());
}

}  // namespace

ZQLFileOpenRouter::ZQLFileOpenRouter(Targets targets, Endings endings)
    : mTargets(std::move(targets)), mEndings(std::move(endings)) {}

ZQLFileOpenRouter::Endings ZQLFileOpenRouter::EndingsOf(const ProductConfigurationParameters& parameters) {
  return Endings{parameters.sceneFileExtension, parameters.singleFileExtension, parameters.bundleExtension,
                 parameters.slicedExtension};
}

ZQLFileOpenRouter::Targets ZQLFileOpenRouter::ApplicationTargets(ZqEngine* engine) {
  Targets targets;
  targets.loadPreset = [](const std::string& path) {
    if (ZQLPresetOpener* opener = ZQLPresetOpener::current()) {
      opener->loadPresetUrl(path);
    } else {
      ZqPrintWarning("No window to load the preset %s in", path.c_str());
    }
  };
  targets.openLink = [](const std::string& link) {
    if (ZQLSourceBrowserViewController* browser = SourceBrowser()) {
      browser->openRelayUrl(ZqURL::ParseURLComponents(link));
    } else {
      ZqPrintWarning("No source browser to open %s in", link.c_str());
    }
  };
  targets.openSource = [](const std::string& path) {
    if (ZQLSourceBrowserViewController* browser = SourceBrowser()) {
      browser->openFile(path);
    } else {
      ZqPrintWarning("No source browser to open %s in", path.c_str());
    }
  };
  targets.probeRecording = [](const std::string& path) {
    const ZqPasswordCallback refuseEncrypted =
        [](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
      throw std::runtime_error(kEncryptedRefused);
    };
    ZqlFileUtils::GetCorrectInputStreamForFile(path, refuseEncrypted, {});
  };
  if (engine == nullptr) {
    return targets;
  }
  targets.recordingRuns = [engine] {
    StorageModule* storage = FindModule<StorageModule>(*engine);
    const auto manager = storage == nullptr ? nullptr : storage->GetRecordingManager();
    if (manager == nullptr) {
      return false;
    }
    for (const StorageRecordingStatus& status :
         {StorageRecordingStatus::Recording(), StorageRecordingStatus::StartingRecording(),
          StorageRecordingStatus::StoppingRecording()}) {
      if (manager->IsAnySourceInRecordingState(status)) {
        return true;
      }
    }
    return false;
  };
  targets.showMessage = [engine](const std::string& title, const std::string& text) {
    if (UserErrorHandler* handler = FindRole<UserErrorHandler>(*engine)) {
      handler->ShowMessage(nullptr, title, text, "Ok", "", "");
    }
  };
  return targets;
}

void ZQLFileOpenRouter::Show(const std::string& title, const std::string& text) const {
  if (mTargets.showMessage) {
    mTargets.showMessage(title, text);
  }
}

std::string ZQLFileOpenRouter::FindRecordingOfScenes(const std::string& scenesPath) const {
  const std::string base = ZqFileSystemUtils::StripFileEnding(scenesPath);
  for (const std::string* ending : {&mEndings.singleFile, &mEndings.bundle, &mEndings.sliced}) {
    if (ZqFileSystemUtils::FileExists(base + *ending)) {
      return base + *ending;
    }
  }
  std::filesystem::path folder = ZqFileSystemUtils::GetParentPath(scenesPath);
  if (scenesPath.find('/') == std::string::npos) {
    folder = ".";
  }
  const std::string name = ZqFileSystemUtils::GetFileNameFromPath(base);
  std::vector<std::string> entries;
  try {
    entries = ZqFileSystemUtils::ListFolderContents(folder, false);
  } catch (const std::exception& error) {
    ZqPrintWarning("Cannot list %s: %s", folder.c_str(), error.what());
    return {};
  }
  for (const std::string& entry : entries) {
    if (entry.compare(0, name.size(), name) != 0) {
      continue;
    }
    const std::string candidate = (folder / entry).string();
    try {
      if (mTargets.probeRecording) {
        mTargets.probeRecording(candidate);
        return candidate;
      }
    } catch (const std::exception&) {
      // Encrypted, no recording or unreadable: the next one.
    }
  }
  return {};
}

void ZQLFileOpenRouter::OpenFile(std::string path) const {
  if (path.rfind("zqrelay:", 0) == 0 || path.rfind("zqdownload:", 0) == 0) {
    if (mTargets.openLink) mTargets.openLink(path);
    return;
  }
  if (ZqFileSystemUtils::VerifyFileName(path, kPresetEnding)) {
    if (mTargets.loadPreset) {
      mTargets.loadPreset(path);
    }
    return;
  }
  if (EndsWith(path, mEndings.scenes)) {
    std::string recording = FindRecordingOfScenes(path);
    if (recording.empty()) {
      const std::string base = ZqFileSystemUtils::StripFileEnding(path);
      Show(kSourceNotFoundTitle, "Could not find the source file " + ZqFileSystemUtils::GetFileNameFromPath(base) +
                                     mEndings.singleFile + " for the supplied scenes bundle " +
                                     ZqFileSystemUtils::GetFileNameFromPath(path) +
                                     ".\n\nWhene moving .scenes bundles the corresponding .vel file or .zqls/.zqld "
                                     "bundle must be moved too.");
      return;
    }
    path = std::move(recording);
  }
  if (mTargets.recordingRuns && mTargets.recordingRuns()) {
    Show(kRecordingTitle, kRecordingText);
    return;
  }
  if (mTargets.openSource) {
    mTargets.openSource(path);
  }
}

// The main view's exports: the spectrum as CSV text, the spectrum plot and the camera picture as
// PNG images.
#include <shell/mainview/ZQLCocoaControlViewController.h>

#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/mainview/ZQLMainViewControls.h>

#include <core/engine/ZqEngine.h>
#include <core/ui/UserErrorHandler.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqDateTime.h>

#include <cstdio>
#include <ctime>
#include <fstream>

namespace {

std::string ProposedName(const char* pattern) {
  char name[128];
  std::snprintf(name, sizeof name, pattern, ZQLCocoaControlViewController::getFilenameFriendlyTimeString().c_str());
  return name;
}

}  // namespace

std::string ZQLCocoaControlViewController::getFilenameFriendlyTimeString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    throw ZqException(ZqErrorKind::Internal, "could not convert calendar time to local time");
  }
  return filenameFriendlyTimeString(local);
}

std::string ZQLCocoaControlViewController::filenameFriendlyTimeString(const std::tm& localTime) {
  char formatted[64];
  std::strftime(formatted, sizeof formatted, "%Y-%m-%dT%H:%M:%S", &localTime);
  std::string text = formatted;
  for (char& c : text) {
    if (c == ' ' || c == '/') c = '-';
  }
  // The first line feed, ":" or "T" goes, then every further line feed or ":".
  size_t at = text.find_first_of("\n:T");
  if (at != std::string::npos) {
    text.erase(at, 1);
    while ((at = text.find_first_of("\n:", at)) != std::string::npos) text.erase(at, 1);
  }
  // The seconds.
  if (text.size() >= 2) text.resize(text.size() - 2);
  return text;
}

std::string ZQLCocoaControlViewController::weightingUnit(int weighting) {
  switch (weighting) {
    case ZqWeightings::AWeighting:
      return "dBA";
    case ZqWeightings::BWeighting:
      return "dBB";
    case ZqWeightings::CWeighting:
      return "dBC";
    case ZqWeightings::NoWeighting:
      return "dB";
    case ZqWeightings::NoWeightingPa:
      return "Pa";
    default:
      throw ZqException(ZqErrorKind::InvalidInput, "Unknown weighting");
  }
}

std::string ZQLCocoaControlViewController::csvText(const std::vector<std::pair<float, float>>& rows, int weighting,
                                                   const std::string& utcDate) {
  std::string text = "Ruvodezu Camera frequency export \nDate," + utcDate + "\n\nFrequency (Hz),SPL (" +
                     weightingUnit(weighting) + ")\n";
  char row[96];
  for (const auto& [frequencyHz, level] : rows) {
    std::snprintf(row, sizeof row, "%.2f, %.9f\n", static_cast<double>(frequencyHz), static_cast<double>(level));
    text += row;
  }
  return text;
}

void ZQLCocoaControlViewController::ShowUserMessage(const std::string& title, const std::string& text) {
  UserErrorHandler* handler = mEngine != nullptr ? FindRole<UserErrorHandler>(*mEngine) : nullptr;
  if (handler != nullptr) {
    handler->ShowMessage(nullptr, title, text, "Ok", "", "");
  } else {
    ZqPrintError("%s: %s", title.c_str(), text.c_str());
  }
}

void ZQLCocoaControlViewController::exportFreqDataPushed() {
  mExportSnapshot =
      spectrumPlotController ? spectrumPlotController->getCurrentPlotData() : std::vector<std::pair<float, float>>();
  if (mExportSnapshot.empty()) {
    UserErrorHandler* handler = mEngine != nullptr ? FindRole<UserErrorHandler>(*mEngine) : nullptr;
    if (handler != nullptr) {
      handler->ShowMessage(nullptr, "No data for export",
                           "There are no data for export. Please use either a file or a live array to calculate data",
                           "Ok", "", "");
    }
    return;
  }
  const std::string name = ProposedName("FFT-Export-%s.csv");
  if (savePanelHost == nullptr) {
    return;
  }
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  savePanelHost->showSavePanel("Export of FFT data", "csv", name, [weak](const std::string& path) {
    if (const auto self = weak.lock()) self->doCSVFFTExport(path);
  });
}

void ZQLCocoaControlViewController::doCSVFFTExport(const std::string& path) {
  const int weighting = mSoundVisualization ? mSoundVisualization->GetSoundWeighting() : ZqWeightings::NoWeighting;
  const std::string text = csvText(mExportSnapshot, weighting, ZqDateTime().GetFormattedString());
  ZqOfstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    ShowUserMessage("Export failed", "The spectrum could not be written to " + path);
    return;
  }
  ShowUserMessage(kExportDone, "The spectrum was exported to " + path);
}

void ZQLCocoaControlViewController::exportFFTImage() {
  const std::shared_ptr<RawRgbImage> snapshot = spectrumPlotView != nullptr ? spectrumPlotView->snapshot() : nullptr;
  const std::string name = ProposedName("FFT-Export-%s.png");
  if (savePanelHost == nullptr) {
    return;
  }
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  savePanelHost->showSavePanel("Export of FFT/Histogram", "png", name, [weak, snapshot](const std::string& path) {
    const auto self = weak.lock();
    if (!self || !snapshot) return;
    try {
      ZqImageUtil::ExportPngImage(path, snapshot, false);
    } catch (const std::exception& error) {
      self->ShowUserMessage("Export failed", error.what());
      return;
    }
    self->ShowUserMessage(kExportDone, "The spectrum picture was exported to " + path);
  });
}

void ZQLCocoaControlViewController::exportCameraImage() {
  const std::shared_ptr<RawRgbImage> snapshot = getCameraViewSnapshot();
  const std::string name = ProposedName("Cameraplot-Export-%s.png");
  if (savePanelHost == nullptr) {
    return;
  }
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  savePanelHost->showSavePanel("Export of MainView", "png", name, [weak, snapshot](const std::string& path) {
    const auto self = weak.lock();
    if (!self) return;
    try {
      // The read-back's rows are bottom-up.
      ZqImageUtil::ExportPngImage(path, snapshot, true);
    } catch (const std::exception& error) {
      self->ShowUserMessage("Export failed", error.what());
      return;
    }
    self->ShowUserMessage(kExportDone, "The camera picture was exported to " + path);
  });
}

#include <core/detection/detector/SpatialAudioScannerController.h>

#include <core/detection/detector/CoverageAreaLogger.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/spatialscanner/SpatialAudioScanner.h>
#include <core/store/events/SystemEventSeverity.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>

#include <zqf/log/ZqLog.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/value/ZqKeyValueList.h>

#include <exception>
#include <stdexcept>

namespace {

const ZqTimeInterval kAverageLength = ZqTimeInterval::Seconds(1.0);
constexpr float kResidualWeight = 0.1f;

ZqCoverageArea Rectangle(double azimuth, double lowElevation, double highElevation) {
  const auto at = [](double az, double el) {
    return ZqAzimuthElevation<double>(ZqAngle<double>::Deg(az), ZqAngle<double>::Deg(el));
  };
  return ZqCoverageArea({at(-azimuth, lowElevation), at(-azimuth, highElevation), at(azimuth, highElevation),
                         at(azimuth, lowElevation), at(-azimuth, lowElevation)});
}

DetectionPipeline Build(SpatialAudioScannerController::PipelineFactory& factory, DetectorAlertLevel level,
                        const SpatialAudioScanner& scanner) {
  const std::shared_ptr<const ScanGrid> grid = scanner.GetScanGrid();
  if (!grid) throw std::invalid_argument("SpatialAudioScannerController: the scanner has no scan grid");
  return factory(level, scanner.GetDataSegmentLength(), *grid);
}

std::unique_ptr<SpatialAudioScanner> Checked(std::unique_ptr<SpatialAudioScanner> scanner) {
  if (!scanner) throw std::invalid_argument("SpatialAudioScannerController: a controller needs a scanner");
  return scanner;
}

}  // namespace

SpatialAudioScannerController::SpatialAudioScannerController(DetectorAlertLevel level,
                                                             std::unique_ptr<SpatialAudioScanner> scanner,
                                                             PipelineFactory factory)
    : mAlertLevel(level),
      mScanner(Checked(std::move(scanner))),
      mFactory(std::move(factory)),
      mPipeline(Build(mFactory, level, *mScanner)),
      mAverage(std::make_shared<ScanGridBeamformedDataMovingAverage>(kAverageLength, kResidualWeight)),
      mCoverageAreaLogger(std::make_unique<CoverageAreaLogger>(mAverage)),
      mApplied{level, mCoverageArea} {
  mScanDataConnection = mScanner->SubscribeToSpatialAudioScanData(
      [this](const std::shared_ptr<ScanGridBeamformedData>& data) { HandleScanData(data); });
}

SpatialAudioScannerController::~SpatialAudioScannerController() {
  try {
    Terminate();
  } catch (const std::exception& error) {
    ZqPrintError("%s caught error in dtor: %s", "SpatialAudioScannerController::~SpatialAudioScannerController()",
                 error.what());
  }
}

void SpatialAudioScannerController::HandleScanData(const std::shared_ptr<ScanGridBeamformedData>& data) {
  if (!data) return;
  mAverage->UpdateAverage(*data);
  if (!mSplLevelsSignal.empty()) mSplLevelsSignal(mAverage->GetSplAverages());
  try {
    UpdateProcessingParameters(mApplied.level, mApplied.area);
  } catch (const std::exception& error) {
    // The old pipeline goes on with the level applied; the next change or reset tries again.
    ZqPrintError("SpatialAudioScannerController: the pipeline for alert level %d could not be built: %s",
                 static_cast<int>(mApplied.level), error.what());
  }
  mPipeline.Process(*data, mApplied.area);
  mSignalHandler.Update(mPipeline.GetDetectionList().GetDetections());
}

void SpatialAudioScannerController::Process(const ScanGridBeamformedData& data, const ZqCoverageArea& area) {
  mPipeline.Process(data, area);
  mSignalHandler.Update(mPipeline.GetDetectionList().GetDetections());
}

void SpatialAudioScannerController::UpdateProcessingParameters(DetectorAlertLevel& appliedLevel,
                                                               ZqCoverageArea& appliedArea) {
  const bool reset = mResetRequested.exchange(false);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (&appliedArea != &mCoverageArea && !(appliedArea == mCoverageArea)) appliedArea = mCoverageArea;
    if (appliedLevel == mAlertLevel && !reset) return;
    appliedLevel = mAlertLevel;
  }
  DetectionList& list = mPipeline.GetDetectionList();
  list.RemoveAll();
  mSignalHandler.Update(list.GetDetections());
  mPipeline = Build(mFactory, appliedLevel, *mScanner);
}

void SpatialAudioScannerController::ConnectToBlockInputStreams(
    const std::vector<std::shared_ptr<ArrayInputStreamGroup>>& groups, bool synchronous) {
  for (const std::shared_ptr<ArrayInputStreamGroup>& group : groups) {
    if (!group) continue;
    const std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType("ArrayAudio");
    if (!stream) continue;
    bool subscribed = false;
    for (const Subscription& subscription : mSubscriptions) {
      if (subscription.stream.lock() == stream) subscribed = true;
    }
    if (subscribed) {
      // A second subscription would scan every block twice.
      ZqPrintWarning("SpatialAudioScannerController: the scanner of %s is already subscribed to group %llu",
                     GetName().c_str(), static_cast<unsigned long long>(group->GetGroupIndex()));
      continue;
    }
    const std::string id = ZqStringUtils::GenerateRandomString(16);
    SpatialAudioScanner* scanner = mScanner.get();
    stream->Subscribe(
        id, [scanner](std::shared_ptr<StreamDataBlock> block) { scanner->DataReady(std::move(block)); },
        synchronous ? BlockInputStream::Direct : BlockInputStream::Lossy);
    mSubscriptions.push_back({stream, id});
  }
}

void SpatialAudioScannerController::Terminate() {
  for (const Subscription& subscription : mSubscriptions) {
    if (const std::shared_ptr<BlockInputStream> stream = subscription.stream.lock())
      stream->UnSubscribe(subscription.id);
  }
  mSubscriptions.clear();
  mTerminated = true;
  mScanner->Terminate();
  DetectionList& list = mPipeline.GetDetectionList();
  list.RemoveAll();
  mSignalHandler.Update(list.GetDetections());
  ZqEngine::GetMainModule().LogSystemEvent(kStopEventCategory, kStopEventName, SystemEventSeverity::Message,
                                           "On array " + GetName(), ZqKeyValueList());
}

std::string SpatialAudioScannerController::GetName() const { return mScanner->GetArrayName(); }

ZqCoverageArea SpatialAudioScannerController::GetCoverageArea() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCoverageArea;
}

void SpatialAudioScannerController::SetCoverageArea(const ZqCoverageArea& area) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCoverageArea == area) return;
    mCoverageArea = area;
  }
  mCoverageAreaChanged();
}

ZqConnection SpatialAudioScannerController::ConnectToCoverageAreaChanged(const ZqSlot<void()>& slot) {
  return mCoverageAreaChanged.connect(slot);
}

DetectorAlertLevel SpatialAudioScannerController::GetDetectorAlertLevel() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mAlertLevel;
}

void SpatialAudioScannerController::SetDetectorAlertLevel(DetectorAlertLevel level) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mAlertLevel == level) return;
    mAlertLevel = level;
  }
  mAlertLevelChanged();
}

ZqConnection SpatialAudioScannerController::ConnectToAlertLevelChanged(const ZqSlot<void()>& slot) {
  return mAlertLevelChanged.connect(slot);
}

void SpatialAudioScannerController::ResetDetectionAlgorithms() {
  mResetRequested = true;
  // A terminated scanner takes no reset.
  if (!mTerminated) mScanner->Reset();
}

ZqConnection SpatialAudioScannerController::ConnectToAverageSplLevelsCalculatedSignal(const SplLevelsSlot& slot) {
  return mSplLevelsSignal.connect(slot);
}

ZqCoverageArea SpatialAudioScannerController::GetDefaultCoverageArea() { return Rectangle(60.0, -10.0, 50.0); }
ZqCoverageArea SpatialAudioScannerController::GetFullCoverageArea() { return Rectangle(60.0, -60.0, 60.0); }
ZqCoverageArea SpatialAudioScannerController::GetHalfsphereCoverageArea() { return Rectangle(90.0, -90.0, 90.0); }

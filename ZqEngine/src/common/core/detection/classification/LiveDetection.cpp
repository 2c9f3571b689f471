/*
 * Runs one detector for each live source that has array streams and turns its scans into
 * classified candidate tracks. UpdateSources, called directly or through the list that Follow
 * connects to, builds detectors for new sources, keeps the known ones and ends the rest. In a
 * detector, blocks go from the source to the controller, whose candidate signals drive the track
 * generator; its handler publishes to the tracking manager the detectors share and to the history,
 * if open. With an event target, a placement controller runs beside this. mMutex guards the
 * detector map, and the Alive record stops list updates that arrive after destruction.
 */
#include <core/detection/classification/LiveDetection.h>

#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/detection/classification/ClassifiedTrack.h>
#include <core/detection/classification/DetectionPipelineFactories.h>
#include <core/detection/classification/RecordOnDetectManager.h>
#include <core/detection/classification/ScanGridTargetBeamFactory.h>
#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/detection/history/DetectorPlacementController.h>
#include <core/detection/history/DetectorPlacementStore.h>
#include <core/detection/history/TrackingDataStore.h>
#include <core/sensor/SensorStreamOrientationCalculator.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/spatialscanner/SpatialAudioScanner.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/GnssBlockDecoder.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/PositionDataBlock.h>
#include <core/stream/block/SensorDataBlock.h>

#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/geopos/ZqPositionStream.h>
#include <zqf/gpsd/ZqGpsdDriver.h>
#include <zqf/gpsd/ZqGpsdIoService.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace {

// A sensor subscription of a placement controller. The controller lets go of it under the lock
// that its callbacks take, and ending a stream waits for a callback in progress: the end runs
// on a thread of the internal pool.
class PlacementSubscription {
 public:
  explicit PlacementSubscription(std::function<void()> end) : mEnd(std::move(end)) {}
  ~PlacementSubscription() {
    // Only the job holds the end, so that what it owns goes on the job's thread.
    auto end = std::make_shared<std::function<void()>>(std::move(mEnd));
    // The job empties the shared function itself. The destructor's own copy of the pointer may be
    // the last to go, and without the reset the captured stream or reader could then be destroyed
    // on the controller's thread.
    auto job = [end] {
      (*end)();
      *end = nullptr;
    };
    // An exception leaving a destructor would terminate the process, so a pool that refuses the
    // job is replaced by a detached thread. On both ways the destructor returns without waiting,
    // and callbacks can still arrive until the job has run.
    try {
      ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).RunFunction(job, "Placement end");
    } catch (const std::exception&) {
      std::thread(job).detach();
    }
  }
  PlacementSubscription(const PlacementSubscription&) = delete;
  PlacementSubscription& operator=(const PlacementSubscription&) = delete;

 private:
  std::function<void()> mEnd;
};

// Takes the first stream of the type in group order. Null means that no group has one, and the
// caller decides what follows: gpsd for positions, an exception for heading and orientation.
std::shared_ptr<BlockInputStream> FindStream(const StreamGroupSource& source, const std::string& type) {
  for (const std::shared_ptr<InputStreamGroup>& group : source.GetInputStreamGroups()) {
    if (!group) continue;
    if (std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType(type)) return stream;
  }
  return nullptr;
}

// The subscription lasts as long as the returned holder. The end function owns the stream as well,
// so the stream lives on until the job has unsubscribed.
DetectorSensorDataProvider::Holder SubscribeBlocks(const std::shared_ptr<BlockInputStream>& stream,
                                                   BlockInputStream::Slot slot) {
  // The counter is shared by the calls and atomic, so subscribers get different names, such as
  // DetectorPlacement-0 and DetectorPlacement-1. UnSubscribe goes by name and thus ends just the
  // one meant, even when one stream serves both positions and headings.
  static std::atomic<uint64_t> next{0};
  const std::string name = "DetectorPlacement-" + std::to_string(next++);
  stream->Subscribe(name, std::move(slot), BlockInputStream::Lossy);
  return std::make_shared<PlacementSubscription>([stream, name] { stream->UnSubscribe(name); });
}

// The GNSS messages of the source's position stream.
DetectorSensorDataProvider::Holder SubscribeGnssStream(const std::shared_ptr<BlockInputStream>& stream,
                                                       std::function<void(const ZqGnssMessage&)> callback) {
  // Null blocks and blocks of another type are passed over. The try covers the callback as well as
  // the reading, so an exception costs one block and a warning and does not reach the stream's
  // delivery thread.
  return SubscribeBlocks(stream, [callback](std::shared_ptr<StreamDataBlock> block) {
    if (!block || !block->Is<PositionDataBlock>()) return;
    try {
      callback(StreamDataBlock::CastDataBlockTo<PositionDataBlock>(block)->GetUpdate());
    } catch (const std::exception& error) {
      ZqPrintWarning("LiveDetection: a GNSS block could not be read: %s", error.what());
    }
  });
}

// The GNSS receiver that gpsd on this machine serves, read on a thread of its own that ends with
// the reader.
class GpsdReader {
 public:
  // The handler is connected before the thread starts, so the first block already finds it. One
  // decoder serves the successive blocks and lives as long as the handler that holds it.
  explicit GpsdReader(std::function<void(const ZqGnssMessage&)> callback)
      : mStream(std::make_unique<ZqGnssDevice>(
            std::make_unique<ZqGpsdIoService>(std::make_unique<ZqGpsdMTK3301Driver>()), false)) {
    auto decoder = std::make_shared<GnssBlockDecoder>();
    mConnection = mStream.ConnectToPositionBlockReady(
        [decoder, callback](ZqTimestamp time, std::shared_ptr<const ZqDataBlock> block) {
          // The exception stays inside the handler: if it went on into ReadPositionBlocks, one
          // unreadable packet would end the reading for good.
          try {
            callback(decoder->DecodeToUpdate(time, std::move(block), StreamEvent{}));
          } catch (const std::exception& error) {
            ZqPrintWarning("LiveDetection: a GNSS packet from gpsd could not be read: %s", error.what());
          }
        });
    // An exception leaving the thread's function would terminate the process. Here it ends the
    // reading with a warning and without a new attempt, and the finished thread stays joinable for
    // the destructor.
    mThread = std::thread([this] {
      try {
        mStream.ReadPositionBlocks();
      } catch (const std::exception& error) {
        ZqPrintWarning("LiveDetection: the GNSS positions from gpsd ended: %s", error.what());
      }
    });
  }
  // The stop comes first, since the join waits until ReadPositionBlocks has returned. Afterwards
  // the members go in reverse order of declaration, the connection before the stream it belongs
  // to.
  ~GpsdReader() {
    mStream.StopPositionBlocks();
    mThread.join();
  }
  GpsdReader(const GpsdReader&) = delete;
  GpsdReader& operator=(const GpsdReader&) = delete;

 private:
  ZqPositionStream mStream;
  ZqScopedConnection mConnection;
  std::thread mThread;
};

DetectorSensorDataProvider::Holder SubscribeGpsd(std::function<void(const ZqGnssMessage&)> callback) {
  auto reader = std::make_shared<GpsdReader>(std::move(callback));
  // The reader's destructor joins its thread, which may be waiting in a callback for the
  // controller's lock. Resetting it in the subscription's job keeps that join off the thread that
  // holds the lock. The pointer is a shared one because std::function needs a copyable target.
  return std::make_shared<PlacementSubscription>([reader]() mutable { reader.reset(); });
}

// A detector's sensors: GNSS from the source's position stream, or from gpsd when the source has
// none; orientation from the source's sensor stream.
class SourceSensors : public DetectorSensorDataProvider {
 public:
  // The source must not be null, as the connect methods use it without a check. UpdateSources
  // passes over null entries before it makes a detector.
  explicit SourceSensors(std::shared_ptr<StreamGroupSource> source) : mSource(std::move(source)) {}

  bool HasGnssHeading(const DetectorIdentifier&) override { return false; }

  // Position and heading messages come in the same stream, so the update type is checked before
  // the position is read. The choice between stream and gpsd is made once, at the time of the
  // call.
  Holder ConnectToGnssPositionUpdates(const DetectorIdentifier&,
                                      std::function<void(const ZqGnssMessage::PositionUpdate&)> callback) override {
    auto positions = [callback](const ZqGnssMessage& message) {
      if (message.GetUpdateType() == ZqGnssMessage::Position) callback(message.GetPositionUpdate());
    };
    if (auto stream = FindStream(*mSource, PositionDataBlock::kStreamType))
      return SubscribeGnssStream(stream, positions);
    return SubscribeGpsd(positions);
  }

  // Unlike positions, headings have no second way through gpsd: without a position stream the call
  // throws, and the caller has to catch it.
  Holder ConnectToGnssHeadingUpdates(const DetectorIdentifier&,
                                     std::function<void(const ZqGnssMessage::HeadingUpdate&)> callback) override {
    auto stream = FindStream(*mSource, PositionDataBlock::kStreamType);
    if (!stream) throw std::runtime_error("the source has no GNSS stream with a heading");
    return SubscribeGnssStream(stream, [callback](const ZqGnssMessage& message) {
      if (message.GetUpdateType() == ZqGnssMessage::Heading) callback(message.GetHeadingUpdate());
    });
  }

  Holder ConnectToOrientationUpdates(const DetectorIdentifier&,
                                     std::function<void(const ZqOrientation<double>&)> callback) override {
    auto stream = FindStream(*mSource, SensorDataBlock::kStreamType);
    if (!stream) throw std::runtime_error("the source has no sensor stream");
    // One lossy delivery thread feeds the calculator.
    auto calculator = std::make_shared<SensorStreamOrientationCalculator>(
        stream->GetSensorDescription(), ZqAngle<double>::Deg(0.5), ZqTimeInterval::Seconds(0.5), 10);
    // The slot owns the calculator, so its state carries over from block to block and ends with
    // the subscription. A block that yields no orientation leads to no callback.
    return SubscribeBlocks(stream, [calculator, callback](std::shared_ptr<StreamDataBlock> block) {
      try {
        if (const auto orientation = calculator->UpdateAndReturnOrientation(std::move(block))) callback(*orientation);
      } catch (const std::exception& error) {
        ZqPrintWarning("LiveDetection: a sensor block could not be read: %s", error.what());
      }
    });
  }

 private:
  std::shared_ptr<StreamGroupSource> mSource;
};

// A live source's time is the present.
class LiveSourceClock : public TmpStreamGroupSourceWrapper {
 public:
  ZqTimestamp GetCurrentTime() override { return ZqTimestamp::Now(); }
};

// Every placement change into the detector's log of the placement store.
class StoreLogger : public DetectorPlacementLogger {
 public:
  explicit StoreLogger(std::shared_ptr<Tracking::DetectorPlacementStoreInternal> log) : mLog(std::move(log)) {}
  void LogPosition(ZqTimestamp time, DetectorPosition position) override {
    mLog->AddDetectorPosition({time, std::move(position)});
  }
  void LogOrientation(ZqTimestamp time, DetectorOrientation orientation) override {
    mLog->AddDetectorOrientation({time, std::move(orientation)});
  }

 private:
  std::shared_ptr<Tracking::DetectorPlacementStoreInternal> mLog;
};

// Without a placement store the changes are only announced.
class NoPlacementLog : public DetectorPlacementLogger {
 public:
  // Lets the placement controller be given a logger in either case, with or without a store.
  void LogPosition(ZqTimestamp, DetectorPosition) override {}
  void LogOrientation(ZqTimestamp, DetectorOrientation) override {}
};

}  // namespace

// One detector and the classified tracks of its detections.
struct LiveDetection::Detector {
  // Also the key in the detector map and the name under which the providers are registered with
  // the tracking manager.
  DetectorIdentifier identifier;
  // Belongs to the LiveDetection, which clears its detectors in the body of its destructor, so the
  // pointer still holds in ~Detector.
  TrackingDataManager* tracking = nullptr;
  // Null when no history root is set or the store could not be opened; tracks are then published
  // but not stored.
  std::shared_ptr<Tracking::TrackingDataStore> history;
  std::unique_ptr<SpatialAudioScannerController> controller;
  // Connected only for the drone pipeline. Its slot holds a plain pointer to the beam factory,
  // which the controller's pipeline factory owns.
  ZqScopedConnection beamData;
  ClassifiedTrackGenerator tracks;
  // Made at the first detection, from its classifier set; remade when the set changes (another
  // alert level), only on the scanner's thread.
  std::shared_ptr<FilteredTransformClassifiedTrackHandler> handler;
  std::vector<ZqScopedConnection> connections;
  ZqScopedConnection handlerLog;
  std::vector<ZqScopedConnection> historyLog;
  // Null when the options name no event target.
  std::unique_ptr<DetectorPlacementController> placement;

  // The order is fixed by who uses whom. The scan slot points into the controller and is cut
  // before it; the candidate connections outlast the controller so that its last removals still
  // reach the tracks and the history. A detector that had no detection has no handler and
  // registered nothing, so there is nothing to remove.
  ~Detector() {
    placement.reset();
    // The detections end (announced removed through the tracks) before the handler goes.
    beamData = ZqScopedConnection();
    controller.reset();
    connections.clear();
    historyLog.clear();
    if (handler) tracking->RemoveDetectionProvider(identifier);
  }

  // Keeps the current handler while the classifier set stays equal: of three candidates with the
  // same set, the first makes the handler and the other two return at once. A different set
  // replaces it, and the old providers are removed first because the new ones are registered under
  // the same identifier.
  void HandlerFor(const ClassifierSet& set) {
    if (handler && handler->GetClassifierSet() == set) return;
    if (handler) tracking->RemoveDetectionProvider(identifier);
    handler = std::make_shared<FilteredTransformClassifiedTrackHandler>(
        &FilteredTransformClassifiedTrackHandler::PassesAnyThreshold, set.thresholds, set.classNames);
    tracking->AddDetectionProvider(identifier, handler->GetUnfilteredProvider());
    tracking->AddFilteredProvider(identifier, handler->GetFilteredProvider());
    // These connections lead from the handler just replaced, so they are cut whether or not a
    // history follows.
    historyLog.clear();
    if (history) {
      for (ZqConnection& connection : Tracking::TrackingDataStoreInternal::ConnectToDetectionProvider(
               history->CreateLog(identifier), handler->GetUnfilteredProvider())) {
        historyLog.emplace_back(std::move(connection));
      }
    }
    // The slot gets a copy of the identifier and so does not depend on the detector. Only the
    // first class and first confidence are printed: 0.8734 comes out as 0.873, and empty lists
    // give an empty label and 0.000.
    const DetectorIdentifier name = identifier;
    handlerLog = handler->GetFilteredProvider().ConnectToCandidateAdded(
        [name](const CandidateIdentifier& candidate, const ClassifierSet& classes, const TrackPoint& point) {
          const std::string label = classes.classNames.empty() ? std::string() : classes.classNames.front();
          ZqPrintMessage("LiveDetection: detector %s classified candidate %s as %s (%.3f)", name.c_str(),
                         candidate.c_str(), label.c_str(), point.confidences.empty() ? 0.0 : point.confidences.front());
        });
  }

  // The slots capture this, which holds because a detector lives on the heap and only its
  // unique_ptr is moved between maps. Called once, before the streams are connected, so that the
  // first candidate is not missed.
  void Connect() {
    InternalDetectionProvider& provider = controller->GetUnfilteredDetectionProvider();
    // HandlerFor has to run first: before the first detection the handler is null, and after a
    // change of the set it would be the old one.
    connections.emplace_back(provider.ConnectToCandidateAdded(
        [this](const CandidateIdentifier& candidate, const ClassifierSet& set, const TrackPoint& point) {
          HandlerFor(set);
          ZqPrintMessage("LiveDetection: detector %s follows candidate %s with a target beam and its classifier",
                         identifier.c_str(), candidate.c_str());
          tracks.CandidateActivated(candidate, point.point, point.confidences, handler);
        }));
    connections.emplace_back(provider.ConnectToCandidateUpdated(
        [this](const CandidateIdentifier& candidate, const ClassifierSet&, const TrackPoint& point) {
          tracks.CandidateClassified(candidate, 0, point.confidences);
          tracks.CandidateUpdated(candidate, point.point);
        }));
    // The last confidences go in before the deactivation, while the candidate's track is still
    // active.
    connections.emplace_back(
        provider.ConnectToCandidateRemoved([this](const CandidateIdentifier& candidate, const TrackPoint& point) {
          tracks.CandidateClassified(candidate, 0, point.confidences);
          tracks.CandidateDeactivated(candidate, point.point);
        }));
  }
};

namespace {

// Bounds of the live candidate history: the newest 200,000 track points of each detector and
// label list.
Tracking::CandidateStore::Options HistoryOptions() {
  // The truncate chunks are a small part of their limits: 10 of 100, 1,000 of 20,000 and 10,000 of
  // 200,000.
  Tracking::CandidateStore::Options options;
  options.maxDetectionConfigs = 100;
  options.detectionConfigBufferChunk = 1;
  options.detectionConfigTruncateChunk = 10;
  options.maxCandidateDescriptions = 20000;
  options.descriptionBufferChunk = 1;
  options.descriptionTruncateChunk = 1000;
  options.maxTrackPoints = 200000;
  options.trackBufferChunk = 100;
  options.trackTruncateChunk = 10000;
  return options;
}

// Bounds of the placement log: 100 detectors, the newest 100,000 changes of each.
Tracking::DetectorPlacementStore::Options PlacementOptions() {
  Tracking::DetectorPlacementStore::Options options;
  options.maxDetectorDescriptions = 100;
  options.descriptionBufferChunk = 1;
  options.descriptionTruncateChunk = 10;
  options.maxTrackPoints = 100000;
  options.trackBufferChunk = 10;
  options.trackTruncateChunk = 1000;
  return options;
}

}  // namespace

// Neither store is a condition for detection: one that fails to open is reported and its pointer
// stays null, which HandlerFor and MakePlacement check. The two are tried separately, so the
// placement store can be open without the candidate history.
LiveDetection::LiveDetection(std::shared_ptr<RecordingTriggerManager> triggers, Options options)
    : mOptions(options), mAlive(std::make_shared<Alive>()) {
  mAlive->detection = this;
  if (!options.historyRoot.empty()) {
    try {
      mHistory = std::make_shared<Tracking::TrackingDataStore>(options.historyRoot, HistoryOptions());
      ZqPrintMessage("LiveDetection: candidate history in %s", options.historyRoot.c_str());
    } catch (const std::exception& error) {
      ZqPrintError("LiveDetection: the candidate history could not be opened: %s", error.what());
    }
    // Without an event target no placement controller is made, so the store would have nothing to
    // log.
    if (options.events != nullptr) {
      try {
        mPlacements = std::make_shared<Tracking::DetectorPlacementStore>(options.historyRoot / "DetectorPlacementStore",
                                                                         PlacementOptions());
      } catch (const std::exception& error) {
        ZqPrintError("LiveDetection: the placement store could not be opened: %s", error.what());
      }
    }
  }
  // Listens to the manager's default provider and not to single detectors, so it can be made
  // before there are any.
  if (triggers) mRecordOnDetect = std::make_unique<RecordOnDetectManager>(mTracking.DefaultProvider(), triggers);
}

LiveDetection::~LiveDetection() {
  // The connection is cut first so that no new update starts. The Alive mutex is released before
  // mMutex is taken: a list update takes them in the order Alive, then mMutex, and holding them
  // the other way round could deadlock.
  mLiveConnection = ZqScopedConnection();
  {
    // A list update under way ends first; later ones find nothing.
    std::lock_guard<std::mutex> alive(mAlive->mutex);
    mAlive->detection = nullptr;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // Record-on-detect goes after the detectors, so it is still there while they announce their last
  // candidates as removed.
  mDetectors.clear();
  mRecordOnDetect.reset();
}

// Called with mMutex held and with a source that has array streams. The detector is wired
// completely before its streams are connected in the last step. An exception on the way destroys
// the half-built detector, whose destructor copes with unset members, and UpdateSources then
// leaves the source out.
std::unique_ptr<LiveDetection::Detector> LiveDetection::MakeDetector(const std::shared_ptr<StreamGroupSource>& source) {
  auto detector = std::make_unique<Detector>();
  detector->identifier = source->GetUniqueIdentifier();
  detector->tracking = &mTracking;
  detector->history = mHistory;
  auto scanner = std::make_unique<SpatialAudioScanner>(source, mOptions.segmentLength, false);
  // Plain pointers to the scanner and the beam factory are kept because both are moved into the
  // controller below, which owns them from then on.
  SpatialAudioScanner* scannerView = scanner.get();
  ScanGridTargetBeamFactory* beams = nullptr;
  SpatialAudioScannerController::PipelineFactory factory;
  // The sustained pipeline takes no beam factory, so beams stays null and the scan subscription
  // further down is left out.
  if (mOptions.sustained) {
    factory = SustainedDetectionPipelineFactory(detector->identifier);
  } else {
    auto beamFactory = std::make_unique<ScanGridTargetBeamFactory>();
    beams = beamFactory.get();
    factory = DroneDetectionPipelineFactory(detector->identifier, std::move(beamFactory), ZqClassifierFactoryFactory(),
                                            mOptions.synchronousClassifiers);
  }
  detector->controller =
      std::make_unique<SpatialAudioScannerController>(mOptions.level, std::move(scanner), std::move(factory));
  detector->controller->SetCoverageArea(SpatialAudioScannerController::GetDefaultCoverageArea());
  // After the controller's own subscription: the beams hear each scan after its pipeline step.
  if (beams != nullptr) {
    detector->beamData =
        scannerView->SubscribeToSpatialAudioScanData([beams](const std::shared_ptr<ScanGridBeamformedData>& data) {
          if (data) beams->Deliver(*data);
        });
  }
  detector->Connect();
  if (mOptions.events != nullptr) detector->placement = MakePlacement(source);
  // On the publishing thread, which only hands the blocks to the scanner's own queue: that queue
  // keeps 3 buffers and counts what it drops beyond them. On the stream's lossy delivery thread a
  // slow neighbour would hold the scans up, and its backlog would be cut to 100 ms without a word.
  detector->controller->ConnectToBlockInputStreams(source->GetSortedArrayInputStreamGroups(), true);
  return detector;
}

std::unique_ptr<DetectorPlacementController> LiveDetection::MakePlacement(
    const std::shared_ptr<StreamGroupSource>& source) {
  const DetectorIdentifier identifier = source->GetUniqueIdentifier();
  std::shared_ptr<DetectorPlacementLogger> logger;
  // The detector is first entered in the store, and the entry returned by that call selects the
  // log its changes go to.
  if (mPlacements) {
    logger = std::make_shared<StoreLogger>(
        mPlacements->GetDetectorTrackLog(mPlacements->AddDetector(Tracking::DbDeviceDescription{identifier})));
  } else {
    logger = std::make_shared<NoPlacementLog>();
  }
  auto placement = std::make_unique<DetectorPlacementController>(identifier, std::make_shared<LiveSourceClock>(),
                                                                 std::make_shared<SourceSensors>(source),
                                                                 std::move(logger), *mOptions.events);
  // A sensor that cannot be reached leaves its part of the placement out; the detector runs on.
  try {
    // Position and orientation have a try each, so that a failure of one does not keep the other
    // from being set. A source without a sensor stream, for one, can still have its GNSS position.
    placement->SetPositionOptions(mOptions.positioning);
  } catch (const std::exception& error) {
    ZqPrintWarning("LiveDetection: detector %s has no GNSS position: %s", identifier.c_str(), error.what());
  }
  try {
    placement->SetOrientationOptions(mOptions.orientation);
  } catch (const std::exception& error) {
    ZqPrintWarning("LiveDetection: detector %s has no sensor orientation: %s", identifier.c_str(), error.what());
  }
  return placement;
}

// Builds the new map beside the old one. With detectors A and B and the list B, C, B is moved
// over, C is made, and A stays behind and ends. Between the first move and the swap mDetectors has
// emptied entries, which mMutex hides from other threads.
void LiveDetection::UpdateSources(const std::vector<std::shared_ptr<StreamGroupSource>>& sources) {
  std::unordered_map<StreamGroupSourceIdentifier, DetectorIdentifier> present;
  std::lock_guard<std::mutex> lock(mMutex);
  std::map<DetectorIdentifier, std::unique_ptr<Detector>> kept;
  for (const std::shared_ptr<StreamGroupSource>& source : sources) {
    // A source whose array streams have gone counts as absent, so its detector ends as well.
    if (!source || source->GetSortedArrayInputStreamGroups().empty()) continue;
    const std::string identifier = source->GetUniqueIdentifier();
    const auto found = mDetectors.find(identifier);
    if (found != mDetectors.end()) {
      // The match is by identifier alone, and the running detector is kept as it is. If the
      // identifier comes twice, the second emplace finds the key taken and changes nothing.
      kept.emplace(identifier, std::move(found->second));
    } else {
      try {
        kept.emplace(identifier, MakeDetector(source));
        ZqPrintMessage("LiveDetection: detector %s runs at alert level %d (%s pipeline)", identifier.c_str(),
                       static_cast<int>(mOptions.level), mOptions.sustained ? "sustained" : "drone");
      } catch (const std::exception& error) {
        // Catching here lets the loop reach the swap for the other sources. The failed one enters
        // neither map, so the next list update tries it again.
        ZqPrintError("LiveDetection: no detector for source %s: %s", identifier.c_str(), error.what());
        continue;
      }
    }
    present.emplace(identifier, identifier);
  }
  // After the swap, kept holds the old map. Clearing it ends the detectors left there, still under
  // mMutex and before record-on-detect learns the new sources.
  mDetectors.swap(kept);
  kept.clear();  // the detectors of sources gone
  if (mRecordOnDetect) {
    try {
      mRecordOnDetect->UpdateCurrentSources(present);
    } catch (const std::exception& error) {
      ZqPrintError("LiveDetection: record-on-detect could not follow the sources: %s", error.what());
    }
  }
}

// A null list changes nothing, and a second call replaces the list followed before. The slot holds
// the list weakly, because the list owning a slot that owns the list would keep both alive; mLive
// is what keeps it.
void LiveDetection::Follow(std::shared_ptr<SourceQueryResult> live) {
  if (!live) return;
  const std::weak_ptr<SourceQueryResult> list = live;
  const std::shared_ptr<Alive> alive = mAlive;
  mLiveConnection = live->ConnectToListUpdated([list, alive] {
    // Taken before the lock and thus released after it, so if this is the last reference, the list
    // is destroyed outside the Alive mutex.
    const std::shared_ptr<SourceQueryResult> held = list.lock();
    std::lock_guard<std::mutex> lock(alive->mutex);
    if (held && alive->detection != nullptr) alive->detection->UpdateSources(held->GetStreamGroupSources());
  });
  mLive = std::move(live);
  // Reading the list after connecting means that a change in between is not lost. At worst the
  // same sources are handled twice, which keeps the detectors as they are.
  UpdateSources(mLive->GetStreamGroupSources());
}

// The identifiers come in ascending order, as the map is sorted by them. The list is a copy and
// may be out of date once the lock is released.
std::vector<DetectorIdentifier> LiveDetection::ListDetectors() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<DetectorIdentifier> list;
  for (const auto& entry : mDetectors) list.push_back(entry.first);
  return list;
}

// Calls use under mMutex, so the detector cannot go meanwhile. Since the mutex is not recursive,
// use must not call a method of this object that locks it, and a long call holds up source
// updates.
bool LiveDetection::WithController(const DetectorIdentifier& detector,
                                   const std::function<void(const SpatialAudioScannerController&)>& use) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mDetectors.find(detector);
  if (found == mDetectors.end()) return false;
  use(*found->second->controller);
  return true;
}

// The lock ends with the return: the pointer is valid only until an update drops the source or
// this object is destroyed. WithController keeps the detector alive during the use.
SpatialAudioScannerController* LiveDetection::GetController(const DetectorIdentifier& detector) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mDetectors.find(detector);
  return found == mDetectors.end() ? nullptr : found->second->controller.get();
}

// Null for an unknown detector and also for one without placement. The pointer has the same
// limited life as that of GetController.
DetectorPlacementController* LiveDetection::GetPlacement(const DetectorIdentifier& detector) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mDetectors.find(detector);
  return found == mDetectors.end() ? nullptr : found->second->placement.get();
}

// False covers both an unknown detector and one without a placement controller; use is then not
// called. The rules for use are those of WithController.
bool LiveDetection::WithPlacement(const DetectorIdentifier& detector,
                                  const std::function<void(const DetectorPlacementController&)>& use) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mDetectors.find(detector);
  if (found == mDetectors.end() || !found->second->placement) return false;
  use(*found->second->placement);
  return true;
}

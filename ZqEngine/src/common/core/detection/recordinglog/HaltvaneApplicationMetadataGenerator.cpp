#include <core/detection/recordinglog/HaltvaneApplicationMetadataGenerator.h>

#include <core/detection/coverage/ZqCoverageAreaSerializer.h>
#include <core/detection/history/DetectorPlacementStore.h>
#include <core/detection/history/TrackingDataStore.h>

#include <zqf/api/commands/TimeSyncCommandConfig.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqTimeController.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <stdexcept>

HaltvaneApplicationMetadataGenerator::HaltvaneApplicationMetadataGenerator(
    std::shared_ptr<DetectorManagerInterface> detectors, std::shared_ptr<ZqTimeController> time,
    std::shared_ptr<TrackingDatabaseManager> tracking)
    : mDetectors(std::move(detectors)), mTime(std::move(time)), mTracking(std::move(tracking)) {
  if (!mDetectors || !mTracking) throw std::runtime_error("HaltvaneApplicationMetadataGenerator got nullptr in ctor");
}

std::string HaltvaneApplicationMetadataGenerator::AlertLevelText(DetectorAlertLevel level) {
  const int32_t value = static_cast<int32_t>(level);
  switch (value) {
    case -3:
      return "low";
    case -2:
      return "normal";
    case -1:
      return "high";
    default:
      break;
  }
  if (value >= 1 && value <= 9) return std::to_string(value);
  if (value >= 10 && value <= 18) return std::to_string(value - 9) + "-quadcopter";
  throw std::runtime_error("Unknown sensitivity mode");
}

ZqKeyValueList HaltvaneApplicationMetadataGenerator::CreateMetadata(const ZqTimestamp& start,
                                                                    const ZqTimestamp& end) const {
  ZqValueList detectors = CreateDetectorMetadata(start, end);
  ZqKeyValueList device = CreateDeviceMetadata();
  return ZqKeyValueList{{"detectorMetadata", ZqValue(std::move(detectors))},
                        {"deviceMetadata", ZqValue(std::move(device))}};
}

ZqValueList HaltvaneApplicationMetadataGenerator::CreateDetectorMetadata(const ZqTimestamp& start,
                                                                         const ZqTimestamp& end) const {
  ZqValueList result;
  for (const DetectorIdentifier& id : mDetectors->ListDetectors()) {
    try {
      const DetectorDescription description = mDetectors->GetDetectorDescription(id);
      const std::string level = AlertLevelText(mDetectors->GetAlertLevel(id));
      ZqKeyValueList placement{
          {"positioningOptions",
           ZqValue(DetectorPlacementOptionsSerializer::SerializePosOpts(mDetectors->GetPositioningOptions(id)))},
          {"orientationOptions",
           ZqValue(DetectorPlacementOptionsSerializer::SerializeOriOpts(mDetectors->GetOrientationOptions(id)))},
          {"position", ZqValue(DetectorPlacementOptionsSerializer::SerializePosition(mDetectors->GetPosition(id)))},
          {"orientation",
           ZqValue(DetectorPlacementOptionsSerializer::SerializeOrientation(mDetectors->GetOrientation(id)))}};
      ZqKeyValueList coverage(ZqCoverageAreaSerializer::SerializeRelativePolygon(mDetectors->GetCoverageArea(id)));
      ZqKeyValueList tracks{{"detections", ZqValue(LoadDetectionTracks(id, start, end))},
                            {"placement", ZqValue(LoadPlacementTracks(id, start, end))}};
      result.push_back(
          ZqValue(ZqKeyValueList{{"detectorIdentifier", ZqValue(std::string(id))},
                                 {"description", ZqValue(ZqKeyValueList{{"name", ZqValue(description.name)}})},
                                 {"alertLevel", ZqValue(level)},
                                 {"placement", ZqValue(std::move(placement))},
                                 {"coverage", ZqValue(std::move(coverage))},
                                 {"tracks", ZqValue(std::move(tracks))}}));
    } catch (const DetectorNotFoundError&) {
      ZqPrintWarning("Lost metadata for detector %s. Connection lost.", std::string(id).c_str());
    }
  }
  return result;
}

ZqValueList HaltvaneApplicationMetadataGenerator::LoadDetectionTracks(const DetectorIdentifier& detector,
                                                                      const ZqTimestamp& start,
                                                                      const ZqTimestamp& end) const {
  const auto store = mTracking->GetTrackingDataStore();
  if (!store) throw std::runtime_error("HaltvaneApplicationMetadataGenerator missing detection track database");
  ZqValueList detections;
  for (const Tracking::CandidateTrackSet& log : store->GetLogs(detector, start, end)) {
    ZqValueList labels;
    for (const auto& label : log.labels) labels.push_back(ZqValue(label));
    for (const Tracking::CandidateTrackSample& sample : log.points) {
      const float x = static_cast<float>(sample.point.pos[0]);
      const float y = static_cast<float>(sample.point.pos[1]);
      const float z = static_cast<float>(sample.point.pos[2]);
      ZqValueList confidences;
      for (double confidence : sample.point.confidences) confidences.push_back(ZqValue(confidence));
      detections.push_back(ZqValue(
          ZqKeyValueList{{"candidateIdentifier", ZqValue(sample.candidateId)},
                         {"timeStamp", ZqValue(sample.point.timeStamp.ToIso8601(9))},
                         {"azimuth", ZqValue(ZqAngle<float>::Rad(std::atan2(x, z)).Deg())},
                         {"elevation", ZqValue(ZqAngle<float>::Rad(std::atan2(y, std::sqrt(x * x + z * z))).Deg())},
                         {"confidence", ZqValue(std::move(confidences))},
                         {"labels", ZqValue(labels)}}));
    }
  }
  return detections;
}

ZqKeyValueList HaltvaneApplicationMetadataGenerator::LoadPlacementTracks(const DetectorIdentifier& detector,
                                                                         const ZqTimestamp& start,
                                                                         const ZqTimestamp& end) const {
  const auto store = mTracking->GetDetectorPlacementStore();
  if (!store) throw std::runtime_error("HaltvaneApplicationMetadataGenerator missing detector track database");
  ZqValueList positions;
  ZqValueList orientations;
  for (const Tracking::DbDetectorTrack& track : store->LoadDetectorTrack(detector, start, end)) {
    for (const auto& point : track.positions) {
      positions.push_back(ZqValue(DetectorPlacementOptionsSerializer::SerializePosition(point.position)
                                      .Add({"timeStamp", ZqValue(point.timestamp)})));
    }
    for (const auto& point : track.orientations) {
      orientations.push_back(ZqValue(DetectorPlacementOptionsSerializer::SerializeOrientation(point.orientation)
                                         .Add({"timeStamp", ZqValue(point.timestamp)})));
    }
  }
  return ZqKeyValueList{{"position", ZqValue(std::move(positions))}, {"orientation", ZqValue(std::move(orientations))}};
}

ZqKeyValueList HaltvaneApplicationMetadataGenerator::CreateDeviceMetadata() const {
  if (!mTime) return {};
  ZqKeyValueList settings = TimeSyncSerializer::MapToApiTimeSyncSettings(mTime->GetSynchronizationSettings());
  const std::string status = TimeSyncGetStatusCommand::ConvertStatusToString(mTime->GetSynchronizationStatus().status);
  return ZqKeyValueList{
      {"timeSync", ZqValue(ZqKeyValueList{{"settings", ZqValue(std::move(settings))}, {"status", ZqValue(status)}})}};
}

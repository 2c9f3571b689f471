#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/history/CandidateRecords.h>
#include <core/detection/history/DetectorPlacementOptions.h>

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZqKeyValueList;

namespace Tracking {

struct DbDeviceDescription {
  std::string detectorId;
};

struct DbDetectorPositionTrackPoint {
  ZqTimestamp timestamp;
  DetectorPosition position;
};

struct DbDetectorOrientationTrackPoint {
  ZqTimestamp timestamp;
  DetectorOrientation orientation;
};

// The placement track of one detector, in stored order.
struct DbDetectorTrack {
  std::vector<DbDetectorPositionTrackPoint> positions;
  std::vector<DbDetectorOrientationTrackPoint> orientations;
};

// Stored position record: 48 bytes, little-endian, zero padding.
struct LmdbDetectorPositionEntry {
  int64_t timeNs = 0;
  uint8_t hasLatLong = 0;
  uint8_t padding0[7] = {};
  double latitudeRad = 0;
  double longitudeRad = 0;
  uint8_t hasAltitude = 0;
  uint8_t padding1[7] = {};
  double altitude = 0;
};
static_assert(sizeof(LmdbDetectorPositionEntry) == 48);

// Stored orientation record: 56 bytes, little-endian, zero padding.
struct LmdbDetectorOrientationEntry {
  int64_t timeNs = 0;
  uint8_t hasPan = 0;
  uint8_t padding0[7] = {};
  double panRad = 0;
  uint8_t hasTilt = 0;
  uint8_t padding1[7] = {};
  double tiltRad = 0;
  uint8_t hasRoll = 0;
  uint8_t padding2[7] = {};
  double rollRad = 0;
};
static_assert(sizeof(LmdbDetectorOrientationEntry) == 56);

class DeviceDescriptionSerializer {
 public:
  static ZqKeyValueList Serialize(const DbDeviceDescription& description);
  static DbDeviceDescription Deserialize(const ZqKeyValueList& list);
};

class LmdbDetectorLog;

// The placement log of one detector: positions and orientations, each queued and written in
// batches by a writer thread of its own.
class DetectorPlacementStoreInternal {
 public:
  struct Options {
    uint64_t maxTrackPoints = 0;
    uint64_t trackBufferChunk = 0;
    uint64_t trackTruncateChunk = 0;
  };
  DetectorPlacementStoreInternal(const std::filesystem::path& folder, const Options& options);
  ~DetectorPlacementStoreInternal();
  void AddDetectorPosition(const DbDetectorPositionTrackPoint& point);
  void AddDetectorOrientation(const DbDetectorOrientationTrackPoint& point);
  // Waits for the queued points; [from, to).
  DbDetectorTrack LoadDetectorTrack(const ZqTimestamp& from, const ZqTimestamp& to) const;

 private:
  std::shared_ptr<LmdbDetectorLog> mLog;
};

class LmdbDetectorStorePimpl;

// The detectors whose placements are logged, each under an integer key with a log of its own.
// A damaged environment (an LMDB assertion, after which LMDB ends the process) is moved aside as
// "<folder>.backup<time>", the store's with the logs inside it, not deleted; the next opening
// starts an empty one.
//
// Threads: every operation from any thread.
class DetectorPlacementStore {
 public:
  struct Options {
    uint64_t maxDetectorDescriptions = 0;
    uint64_t descriptionBufferChunk = 0;
    uint64_t descriptionTruncateChunk = 0;
    uint64_t maxTrackPoints = 0;
    uint64_t trackBufferChunk = 0;
    uint64_t trackTruncateChunk = 0;
  };

  DetectorPlacementStore(const std::filesystem::path& folder, const Options& options);
  ~DetectorPlacementStore();
  DetectorPlacementStore(const DetectorPlacementStore&) = delete;
  DetectorPlacementStore& operator=(const DetectorPlacementStore&) = delete;

  uint64_t AddDetector(const DbDeviceDescription& description);
  std::vector<uint64_t> LoadDetectors() const;
  DbDeviceDescription LoadDetectorDescription(uint64_t key) const;
  DbDetectorTrack LoadDetectorTrack(uint64_t key, const ZqTimestamp& from, const ZqTimestamp& to) const;
  std::vector<DbDetectorTrack> LoadDetectorTrack(const DetectorIdentifier& detector, const ZqTimestamp& from,
                                                 const ZqTimestamp& to) const;
  std::shared_ptr<DetectorPlacementStoreInternal> GetDetectorTrackLog(uint64_t key) const;

 private:
  std::unique_ptr<LmdbDetectorStorePimpl> mImpl;
};

}  // namespace Tracking

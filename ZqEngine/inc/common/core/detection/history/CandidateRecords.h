#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <array>
#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The kind of position a candidate reports.
enum class DbPositionType : int32_t {
  Point = 0,       // a Cartesian point
  LatLongAlt = 1,  // latitude, longitude and altitude
};

// One time-stamped position of a candidate with one confidence per class label.
struct DbCandidateTrackPoint {
  ZqTimestamp timeStamp;
  std::array<double, 3> pos{};
  std::vector<double> confidences;

  bool operator==(const DbCandidateTrackPoint&) const = default;
};

// A track point and the description id of its candidate.
struct DbCandidateTrackEntry {
  uint64_t candidate = 0;
  DbCandidateTrackPoint value;

  bool operator==(const DbCandidateTrackEntry&) const = default;
};

struct DbCandidateDescription {
  std::string candidateId;
  DbPositionType posType = DbPositionType::Point;

  bool operator==(const DbCandidateDescription&) const = default;
};

// A detector with the class labels of the classifier that rated its candidates.
struct DbDetectionConfig {
  std::string detectorIdentifier;
  std::vector<std::string> labels;

  bool operator==(const DbDetectionConfig&) const = default;
};

// The stored position record: 40 bytes, little-endian, no padding.
#pragma pack(push, 1)
struct LmdbCandidateTrackEntry {
  int64_t timeStampNs = 0;
  uint64_t candidate = 0;
  double x = 0;
  double y = 0;
  double z = 0;
};
#pragma pack(pop)
static_assert(sizeof(LmdbCandidateTrackEntry) == 40);

std::ostream& operator<<(std::ostream& stream, const DbCandidateTrackPoint& point);
std::ostream& operator<<(std::ostream& stream, const DbCandidateTrackEntry& entry);

namespace Tracking {

// An id without an entry in a tracking store.
class KeyError : public std::exception {
 public:
  explicit KeyError(std::string message) : mMessage(std::move(message)) {}
  const char* what() const noexcept override { return mMessage.c_str(); }

 private:
  std::string mMessage;
};

// Chooses stored entries while a log is read.
template <typename... Entries>
class CandidateStoreFilter;

template <typename Entry>
class CandidateStoreFilter<Entry> {
 public:
  virtual ~CandidateStoreFilter() = default;
  virtual bool Accept(const Entry& entry) const = 0;
};

}  // namespace Tracking

// Accepts entries stamped in [from, to), in nanoseconds.
template <typename Entry>
class CandidateTrackTimeFilter : public Tracking::CandidateStoreFilter<Entry> {
 public:
  CandidateTrackTimeFilter(int64_t fromNs, int64_t toNs) : from(fromNs), to(toNs) {}
  bool Accept(const Entry& entry) const override { return from <= entry.timeStampNs && entry.timeStampNs < to; }

  int64_t from;
  int64_t to;
};

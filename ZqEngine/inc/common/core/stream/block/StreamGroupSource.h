#pragma once

#include <core/stream/block/StreamIdentifier.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqPolygon.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ArrayConfiguration;
class ArrayGroup;
class ArrayInputStreamGroup;
class BlockInputStream;
class InputStreamGroup;
class ZqKeyValueList;

using StreamGroupSourceIdentifier = std::string;

// The source of a group of streams that belong together (a live array group, a recording, joined
// recordings, relayed streams): one input stream group per device, plus what only makes sense
// for the whole: the array group, the speed of sound, the limitation polygon, and queries for
// the arrays in a fixed order, the main video, the far-field distance and the endpoint rate.
//
// Threads: the list of groups is guarded by one mutex; every query copies the list under it
// and works on the copy, so no query holds the lock while it calls into groups, streams or
// configurations. The array group is set during the implementation's set-up, before the source
// is handed out, and only read afterwards. The speed of sound is atomic. Slots of both signals
// run synchronously, in connection order, on the thread that changes the value.
// Group and stream types are compared as whole, case-sensitive texts.
class StreamGroupSource {
 public:
  enum EndpointProcessingRate : int { ArrayRate = 0, OmniAudioRate = 1 };

  struct BufferFillLevel {
    std::string description;
    double fillLevels[3] = {0.0, 0.0, 0.0};
    std::string unit;  // of the fill values, e.g. "sec"
  };

  using Polygon = ZqPolygon<ZqPoint3<float>>;

  // No array group, no groups, speed of sound 343.5 m/s.
  StreamGroupSource();
  virtual ~StreamGroupSource();

  StreamGroupSource(const StreamGroupSource&) = delete;
  StreamGroupSource& operator=(const StreamGroupSource&) = delete;

  virtual StreamGroupSourceIdentifier GetUniqueIdentifier() const = 0;
  // Read here: "Type".
  virtual ZqKeyValueList GetStreamGroupSourceAttributes() const = 0;
  // True when the position can be moved (recordings).
  virtual bool IsSeekable() const = 0;
  // One entry per internal buffer; none in the base.
  virtual std::vector<BufferFillLevel> GetBufferFillLevels() const;

  // The text of the attributes' "Type"; the key-value list's and value's errors propagate.
  std::string GetType() const;
  std::vector<std::shared_ptr<InputStreamGroup>> GetInputStreamGroups() const;
  bool HasInputStreamGroupOfType(const std::string& type) const;
  // The first group whose attributes hold key with a text equal to value, or empty.
  std::shared_ptr<InputStreamGroup> GetInputStreamFor(std::string key, std::string value) const;
  // Throws std::runtime_error "<signature> Out of bounds" when the identifier's group index is
  // not below the number of groups or when no stream of any group has the identifier.
  std::shared_ptr<BlockInputStream> GetBlockInputStreamWithIdentifier(const StreamIdentifier& identifier) const;
  // The identifiers of every stream of that type over all groups, ordered.
  std::set<StreamIdentifier> GetIdentifiersForStreamsOfType(const std::string& streamType) const;

  // Possibly empty.
  std::shared_ptr<const ArrayGroup> GetArrayGroup() const { return mArrayGroup; }
  // The "MicrophoneArray" groups in the order of the array group's elements: by their serial
  // numbers when every element has one (elements without a group are skipped), else ascending
  // by "ArraySerial" (byte-wise) and cut to the number of elements. Empty without an array group.
  std::vector<std::shared_ptr<ArrayInputStreamGroup>> GetSortedArrayInputStreamGroups() const;
  // The configuration of each sorted array group, in that order; errors propagate.
  std::vector<std::shared_ptr<const ArrayConfiguration>> GetArrayConfigurations() const;
  // The configurations of the "MicrophoneArray" groups of the list, in list order; a group
  // whose configuration throws std::runtime_error is logged as a warning and skipped, an
  // empty configuration is skipped.
  static std::vector<std::shared_ptr<const ArrayConfiguration>> GetArrayConfigurations(
      const std::vector<std::shared_ptr<InputStreamGroup>>& groups);
  // The array group that a source's attributes give its arrays (configurations in list order):
  // the "ArrayGroup" list when there is one (without default serial numbers); else the legacy
  // layout that "RecordedArrayGrouping" names (ArrayGroup::GetAvailableLegacyArrayGroups), an
  // empty pointer for a name it does not offer; else, for exactly one configuration, the
  // single-array group of its serial number and outline; else an empty pointer. The errors of
  // the key-value list, the group list and the layouts propagate.
  static std::shared_ptr<const ArrayGroup> CreateArrayGroupFromSourceAttributes(
      const ZqKeyValueList& attributes, const std::vector<std::shared_ptr<const ArrayConfiguration>>& configurations);

  // The distance in metres from which a point source in front of the arrays looks like a plane
  // wave (bisection on the largest extra delay, half a sample at 44100 Hz); -1 without an array
  // group. Logs an error above 150 m and still returns it. Throws std::runtime_error
  // "ZqDsp::CalculateTimeDelays returned a zero-length array." for an array without microphones.
  double CalculateFarFieldLimit() const;
  // True when an array's description supports vertical steering or an array group element is
  // offset in y or z or rotated. False without an array group.
  bool HasVerticalSteering() const;

  // The first "VideoStream" of the first sorted array group that has one, else of the first
  // group of the list that has one. Throws std::runtime_error when no group has video.
  StreamIdentifier GetMainVideoStreamIdentifier() const;
  // The first sorted array group with a "VideoStream"; only when there are no sorted array
  // groups, the first group of the list with one. Possibly empty.
  std::shared_ptr<InputStreamGroup> GetMainVideoInputStreamGroup() const;
  // The array group's extra cameras: with s > 0 secondary video sources and exactly e + s groups
  // (e elements), the groups at positions e .. e + s - 1 that have a "VideoStream".
  std::vector<std::shared_ptr<InputStreamGroup>> GetSecondaryVideoInputStreamGroup() const;
  // OmniAudioRate or ArrayRate after the first "OmniAudio" or "MicrophoneArray" group; with
  // neither, logs a warning and answers ArrayRate.
  EndpointProcessingRate GetAudioEndpointProcessingSamplerate() const;

  // Metres per second.
  double GetSoundSpeed() const { return mSoundSpeedMps; }
  // Stores a speed that differs from the current one (neither NaN) and fires the
  // sound-speed-changed signal with it on this thread; otherwise does nothing.
  void SetSoundSpeed(double soundSpeedMps);
  ZqScopedConnection ConnectToSoundSpeedChanged(std::function<void(double)> slot);
  ZqScopedConnection ConnectToLimitationPolygonChanged(std::function<void(Polygon)> slot);

  // 18 vertices on a circle at depth 10 m of radius 10 * tan(75 degrees), every 20 degrees.
  Polygon GetDefaultLimitationPolygon() const;

 protected:
  // Fires the limitation-polygon-changed signal with a copy of polygon on this thread.
  void SignalPolygonChanged(const Polygon& polygon);
  // Appends the group (the same group may be added twice).
  void AddInputStreamGroup(std::shared_ptr<InputStreamGroup> group);
  // Removes the first entry pointing to the group, if any.
  void RemoveInputStreamGroup(const std::shared_ptr<InputStreamGroup>& group);

  // Set by the implementation during set-up, before the source is handed out.
  std::shared_ptr<const ArrayGroup> mArrayGroup;

 private:
  struct Signals;

  mutable std::mutex mGroupMutex;
  std::vector<std::shared_ptr<InputStreamGroup>> mInputStreamGroups;
  std::atomic<double> mSoundSpeedMps{343.5};
  std::unique_ptr<Signals> mSignals;
};

#pragma once

#include <core/session/SessionResource.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class BlockInputStream;
class SensorAverager;
class SensorDataConsumer;
class SignalPathSessionResource;
class ZqKeyValueList;
class ZqValue;

// The live averages of the arrays' pulse sensors in a session, for the views. For every
// microphone array of the signal path's main source whose sensor stream carries pulse-sensor
// settings ("SensorKeys" of the stream's attributes: {"SensorId", "SensorType",
// "SensorPulsesPerRound", "SensorPulsesAverageTime"} per sensor), it attaches one sensor data
// consumer to the stream and feeds one averager per configured sensor with that sensor's
// readings. Whenever the selected source changes, or a local live array announces new sensor
// settings, it throws all of this away and builds it again from the current source. A view that
// holds an averager keeps it after a rebuild; it is then fed no more.
//
// Threads: the selected-source changes arrive on the thread that changes the selection, setting
// changes on the caller of SetParameterForSerial; the consumers feed the averagers on the
// streams' delivery threads (the averagers guard their own values). The resource's own state is
// guarded by one recursive lock, so that a setting change may rebuild it from inside
// SetParameterForSerial.
class SensorSessionResource : public virtual SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.SensorSessionResource";

  SensorSessionResource();
  // Releases the subscriptions and the averagers; detaches the consumers still attached.
  ~SensorSessionResource() override;
  SensorSessionResource(const SensorSessionResource&) = delete;
  SensorSessionResource& operator=(const SensorSessionResource&) = delete;

  std::string GetId() const override { return kResourceKey; }
  // Follows the selected source of the session's signal-path resource. Throws the session's
  // std::invalid_argument without one.
  void SetupForSession(Session& session) override;
  // No further change reaches the resource; the consumers and averagers stay.
  void SessionWillTerminate() override;
  // Drops the averagers, detaches and destroys the consumers, releases the signal path.
  void SessionDidTerminate() override;

  // Rebuilds everything for the source named by "selectedsource" (text) of the change. Throws
  // the key-value list's and the value's errors for a change without it, then empty; and for an
  // array group without "ArraySerial" or a "SensorKeys" entry without one of its four keys (or
  // of the wrong type), keeping what was built before.
  void SourceChanged(const ZqKeyValueList& change);
  // Rebuilds everything for the current selected source; the argument is not read.
  void ArraySensorConsumerChanged(const ZqKeyValueList& parameters);

  // Creates the averagers of one sensor stream and subscribes them to their sensors' values
  // through the consumer, by sensor instance id (a later entry of an id replaces the earlier
  // averager). An entry whose id is no external-input sensor of the description, or whose type
  // gives no averager, is passed over. Empty without "SensorKeys". Throws as SourceChanged.
  std::map<uint16_t, std::shared_ptr<SensorAverager>> GetSensorAveragersForParameters(
      const ZqKeyValueList& attributes, SensorDataConsumer* consumer,
      const std::shared_ptr<const SensorDescription>& description);

  // The averager of the array's sensor. An empty serial number asks the first array: empty
  // without arrays or without an averager for the sensor. A serial number of no array gives an
  // empty pointer; of an array without an averager for the sensor, std::out_of_range.
  std::shared_ptr<SensorAverager> GetSensorAveragerFor(
      const std::string& arraySerial, const std::shared_ptr<const SensorDescription::SensorInstance>& sensor) const;
  // Changes one setting ("SensorType", "SensorPulsesPerRound", "SensorPulsesAverageTime") of a
  // pulse sensor of a local live array (the first array for an empty serial number). Does
  // nothing unless the live source is selected, without a main source, or without that array's
  // changeable sensor stream.
  void SetParameterForSerial(std::string arraySerial,
                             const std::shared_ptr<const SensorDescription::SensorInstance>& sensor,
                             const std::string& parameter, const ZqValue& value);

  // The key of the selected source as last reported; "SourceNone" at first.
  std::string GetSelectedSource() const;

 private:
  using Averagers = std::map<uint16_t, std::shared_ptr<SensorAverager>>;

  void DetachConsumers();

  mutable std::recursive_mutex mMutex;  // guards everything below it
  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  std::list<ZqScopedConnection> mSourceSubscriptions;
  std::map<std::shared_ptr<BlockInputStream>, std::unique_ptr<SensorDataConsumer>> mConsumers;
  std::vector<std::pair<std::string, Averagers>> mAveragersPerArray;
  std::list<ZqScopedConnection> mParameterSubscriptions;
  std::list<ZqScopedConnection> mValueSubscriptions;
  std::string mSelectedSource;
};

#pragma once

#include <core/stream/block/StreamGroupSource.h>

#include <zqf/geometry/ZqPoint3.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ArrayGroup;
class BeamformingConfigurationCache;
class InputStreamGroup;
class SystemEventHandler;
class ZqKeyValueList;

// The stream-group source of one live setup. With an array group it holds the microphone
// arrays of the group's elements (matched by "ArraySerial") and the cameras the group names as
// secondary video sources (matched by "CameraName"); without one it bundles the groups it is
// given. Live sources are not seekable.
//
// Limitation polygons: named polygons of 3-D points, shared by all live sources through two
// records of the atomic key-value store, "LimitationPolygonStoredInPreferences" (the polygons)
// and "SelectedLimitaitonPolygon" (the name last made active). A missing or empty record gives
// the single polygon "default" (the base's default polygon). A store that cannot be opened, or a
// record that cannot be read or has the wrong shape, keeps the polygons read before the fault,
// adds "default", and is logged as an error and raised as the system event
// "System"/"LimitationPolygonsDamaged" (Warning) when an event handler is given. The record is
// never rewritten here (the store puts an unparsable file aside under another name).
//
// Threads: the polygon map and the active name are guarded by a mutex that is never held while
// the store is written or the changed signal fires; changes of the active polygon are
// serialised among themselves. Construction and pre-calculation run on the caller's thread.
class LiveStreamGroupSource : public StreamGroupSource {
 public:
  using PolygonPoints = std::vector<ZqPoint3<float>>;

  // What a source reports to and pre-calculates with; both may be absent.
  struct Services {
    // Told about a damaged polygon store during construction only; not kept.
    SystemEventHandler* events = nullptr;
    std::shared_ptr<BeamformingConfigurationCache> beamformingConfigurationCache;
  };

  // arrayGroup may be null. With an array group every group of `groups` gets its position in
  // `groups` as group index, added or not. Never fails for the polygon records.
  LiveStreamGroupSource(std::vector<std::shared_ptr<InputStreamGroup>> groups,
                        std::shared_ptr<const ArrayGroup> arrayGroup, Services services);
  // Without event handler and configuration cache.
  LiveStreamGroupSource(std::vector<std::shared_ptr<InputStreamGroup>> groups,
                        std::shared_ptr<const ArrayGroup> arrayGroup);
  ~LiveStreamGroupSource() override;

  // Fixed at construction: derived from the array group, or the legacy identifier without one.
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override;
  // "Type" "Network", "LimitationPolygon" {"points": active corners as {"x","y","z"}},
  // "SourceIdentifier", and "ArrayGroup" (the group's key-value form) when there is a group.
  ZqKeyValueList GetStreamGroupSourceAttributes() const override;
  bool IsSeekable() const override { return false; }

  // Without an array group or without a configuration cache, does nothing. Otherwise hands the
  // element vectors of the sorted array configurations to the cache, which stops as soon as
  // shouldCancel answers true. Errors of the configurations and the cache propagate.
  void PrecalculateBeamformingConfig(const std::function<bool()>& shouldCancel);

  // Makes the named polygon active, stores the name under "SelectedLimitaitonPolygon" and fires
  // the limitation-polygon-changed signal with its corners. Throws std::runtime_error "could not
  // find polygon with name" for an unknown name; a failure of the store propagates. Either
  // failure leaves the active polygon, the stored selection and the signal untouched.
  void SetActiveLimitationPolygon(const std::string& name);
  std::string GetActiveLimitationPolygon() const;
  // The names in byte order.
  std::vector<std::string> ListLimitationPolygons() const;

 private:
  void LoadLimitationPolygons(SystemEventHandler* events);
  void ChooseActiveLimitationPolygon();

  std::shared_ptr<BeamformingConfigurationCache> mConfigurationCache;
  mutable std::mutex mPolygonMutex;
  // Held across a whole change of the active polygon, never with mPolygonMutex held before it.
  std::mutex mChangeMutex;
  std::map<std::string, PolygonPoints> mLimitationPolygons;
  std::string mActiveLimitationPolygon;
  StreamGroupSourceIdentifier mUniqueIdentifier;
};

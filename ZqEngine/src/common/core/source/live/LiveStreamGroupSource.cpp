/*
 * Presents connected input stream groups, bound to an array group or not, as one source, and keeps
 * its named limitation polygons together with the name of the active one. Construction picks the
 * groups, loads the polygons, chooses the active one and then computes the identifier. Afterwards
 * mPolygonMutex covers short reads and writes of the polygon map and the active name, while
 * mChangeMutex spans a whole change of selection. The selection goes through the key-value store,
 * where a source constructed later looks it up again.
 */
#include <core/source/live/LiveStreamGroupSource.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/selection/BeamformingConfigurationCache.h>
#include <core/engine/SystemEventHandler.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <core/stream/block/InputStreamGroup.h>

#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <optional>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kPolygonsKey = "LimitationPolygonStoredInPreferences";
// This exact text is the key under which the selection is both stored and looked up; with any
// other spelling, selections saved so far would no longer be found.
constexpr const char* kSelectionKey = "SelectedLimitaitonPolygon";
constexpr const char* kDefaultPolygonName = "default";

// The first group of that type whose attribute key holds the text value, or empty.
std::shared_ptr<InputStreamGroup> FindGroup(const std::vector<std::shared_ptr<InputStreamGroup>>& groups,
                                            const std::string& type, const std::string& key, const std::string& value) {
  for (const auto& group : groups) {
    if (group->GetType() != type) continue;
    const ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
    // HasKey is asked first, so a group without the attribute is passed over and its value is
    // never requested.
    if (attributes.HasKey(key) && attributes.Get(key).GetString() == value) return group;
  }
  return nullptr;
}

ZqValueList PointsAsValueList(const LiveStreamGroupSource::PolygonPoints& points) {
  ZqValueList list;
  for (const auto& point : points) list.push_back(ZqPoint3Serializer<float>::AsValue(point));
  return list;
}

// One vector of enabled and disabled microphones per configuration, in order.
std::vector<ArrayDescription::MicrophoneElementVector> ElementVectors(
    const std::vector<std::shared_ptr<const ArrayConfiguration>>& configurations) {
  std::vector<ArrayDescription::MicrophoneElementVector> vectors;
  for (size_t i = 0; i < configurations.size(); ++i) {
    // A gap is refused, not skipped, because skipping would move the later vectors to a wrong
    // index. For a list whose second entry is null, the exception names index 1.
    if (!configurations[i]) {
      throw std::invalid_argument("LiveStreamGroupSource::PrecalculateBeamformingConfig: no configuration at index " +
                                  std::to_string(i));
    }
    vectors.push_back(configurations[i]->GetMicrophoneElements());
  }
  return vectors;
}

}  // namespace

// With an array group, only groups that match one of its serial numbers or camera models are
// added. For elements S1 and S2 and incoming groups S2, S3, S1, the source gets S1, then S2, and
// S3 is left out. An element or camera without a match is passed over silently. Without an array
// group, the incoming groups are all added in the order given.
LiveStreamGroupSource::LiveStreamGroupSource(std::vector<std::shared_ptr<InputStreamGroup>> groups,
                                             std::shared_ptr<const ArrayGroup> arrayGroup, Services services)
    : mConfigurationCache(std::move(services.beamformingConfigurationCache)) {
  mArrayGroup = std::move(arrayGroup);
  if (mArrayGroup) {
    // Arrays in element order, then cameras in secondary-video-source order; at most one
    // group per element or camera.
    for (unsigned long i = 0; i < mArrayGroup->GetNumberOfArrayGroupElements(); ++i) {
      const std::string& serial = mArrayGroup->GetArrayGroupElementWithIndex(i).GetSerialNumber();
      if (auto group = FindGroup(groups, "MicrophoneArray", "ArraySerial", serial)) AddInputStreamGroup(group);
    }
    for (size_t i = 0; i < mArrayGroup->GetNumberOfSecondaryVideoSources(); ++i) {
      const std::string& model = mArrayGroup->GetSecondaryVideoSourceAtIndex(i).GetCameraDescription().GetCameraModel();
      if (auto group = FindGroup(groups, "ExternalVideoFeed", "CameraName", model)) AddInputStreamGroup(group);
    }
    for (size_t i = 0; i < groups.size(); ++i) groups[i]->SetGroupIndex(i);
  } else {
    for (const auto& group : groups) AddInputStreamGroup(group);
  }
  LoadLimitationPolygons(services.events);
  ChooseActiveLimitationPolygon();
  // Computed last because the calculation receives the whole object: the groups, the array group
  // and the active polygon must be in place by then.
  mUniqueIdentifier = ZqlFileUtils::CalculateUniqueIdentifier(*this);
}

// Default services carry no event handler and no cache: a damaged polygon record is then only
// logged, and PrecalculateBeamformingConfig returns without doing anything.
LiveStreamGroupSource::LiveStreamGroupSource(std::vector<std::shared_ptr<InputStreamGroup>> groups,
                                             std::shared_ptr<const ArrayGroup> arrayGroup)
    : LiveStreamGroupSource(std::move(groups), std::move(arrayGroup), Services()) {}

LiveStreamGroupSource::~LiveStreamGroupSource() = default;

// Leaves at least one polygon in the map whatever the store holds, which
// ChooseActiveLimitationPolygon relies on. A missing record is no fault and quietly gives the
// default polygon; an exception while reading ends the loop, is reported, and keeps the polygons
// read before it.
void LiveStreamGroupSource::LoadLimitationPolygons(SystemEventHandler* events) {
  // Read and reported without the lock (reporting calls out); only the result is stored under it.
  decltype(mLimitationPolygons) polygons;
  std::optional<std::string> fault;
  try {
    const ZqKeyValueAtomicStore store;
    if (store.HasKey(kPolygonsKey)) {
      const ZqKeyValueList record = store.Load(kPolygonsKey);
      if (!record.HasKey("polygons")) throw std::runtime_error("wrong format, defaulting");
      for (const ZqValue& element : record.Get("polygons").GetValueList()) {
        const ZqKeyValueList& entry = element.GetKeyValueList();
        const std::string& name = entry.Get("name").GetString();
        ZqPrintMessage("Found limitation polygon named: %s", name.c_str());
        PolygonPoints points;
        for (const ZqValue& corner : entry.Get("polygon").GetKeyValueList().Get("points").GetValueList()) {
          points.push_back(ZqPoint3Serializer<float>::FromValue(corner));
        }
        // Stored only once its points have all been read, so a broken corner never leaves a
        // partial polygon in the map. An entry that repeats a name replaces the earlier one.
        polygons[name] = std::move(points);
      }
    }
  } catch (const std::exception& error) {
    fault = error.what();
  }
  if (fault) {
    // The record holds the user's polygons: it stays for a person to mend, and the user learns
    // that the polygons in use are not all of them.
    const std::string message = "The stored limitation polygons cannot be read (" + *fault + "); using " +
                                std::to_string(polygons.size()) + " of them and the default polygon";
    ZqPrintError("LiveStreamGroupSource: %s", message.c_str());
    if (events != nullptr) {
      events->LogSystemEvent("System", "LimitationPolygonsDamaged", SystemEventSeverity::Warning, message,
                             ZqKeyValueList{{"storeKey", kPolygonsKey}});
    }
  }
  // If the third of three entries is broken, the first two stay, the default is added and the
  // message says 2 are in use. An empty list without a fault gets the default too, but no warning.
  if (fault || polygons.empty()) {
    polygons[kDefaultPolygonName] = GetDefaultLimitationPolygon().GetVertices();
  }
  std::lock_guard<std::mutex> lock(mPolygonMutex);
  mLimitationPolygons = std::move(polygons);
}

void LiveStreamGroupSource::ChooseActiveLimitationPolygon() {
  std::lock_guard<std::mutex> lock(mPolygonMutex);
  // The first entry is the fallback, and taking it needs a map that is not empty, so the polygons
  // must be loaded before this runs. With polygons a and b, a stored selection of b makes b
  // active, while a stored c, which is unknown, leaves a active.
  mActiveLimitationPolygon = mLimitationPolygons.begin()->first;
  if (mLimitationPolygons.size() == 1) return;
  try {
    const std::string selected = ZqKeyValueAtomicStore().Load(kSelectionKey).Get("selectedLimitation").GetString();
    if (mLimitationPolygons.count(selected) != 0) mActiveLimitationPolygon = selected;
  } catch (const std::exception&) {
    // No selection yet, or one that cannot be read: the first polygon stays active.
  }
}

StreamGroupSourceIdentifier LiveStreamGroupSource::GetUniqueIdentifier() const { return mUniqueIdentifier; }

ZqKeyValueList LiveStreamGroupSource::GetStreamGroupSourceAttributes() const {
  PolygonPoints active;
  {
    std::lock_guard<std::mutex> lock(mPolygonMutex);
    // The active name is a key of the map at all times, since both places that set it take it from
    // the map or check it there first, so at() finds it. The points are copied so that the list is
    // built without the lock.
    active = mLimitationPolygons.at(mActiveLimitationPolygon);
  }
  ZqKeyValueList attributes{{"Type", "Network"},
                            {"LimitationPolygon", ZqKeyValueList{{"points", ZqValue(PointsAsValueList(active))}}},
                            {"SourceIdentifier", mUniqueIdentifier}};
  if (mArrayGroup) attributes.Add(ZqKeyValuePair("ArrayGroup", ZqValue(mArrayGroup->AsList())));
  return attributes;
}

// Needs both an array group and a cache, otherwise there is nothing to compute or nowhere to keep
// it. The cancel function is handed on by reference and must stay valid for the duration of the
// call. A missing configuration throws std::invalid_argument, which LiveSourceQueryResult catches
// and logs for that source.
void LiveStreamGroupSource::PrecalculateBeamformingConfig(const std::function<bool()>& shouldCancel) {
  if (!mArrayGroup || !mConfigurationCache) return;
  const auto elements = ElementVectors(GetArrayConfigurations());
  mConfigurationCache->StoreConfigsInCache(elements, mArrayGroup, [&shouldCancel](double) { return shouldCancel(); });
}

// mChangeMutex is held across the store and the assignment, so two concurrent changes cannot leave
// one name stored and the other active. mPolygonMutex is released while storing, so readers do not
// wait for the store. An unknown name throws before anything is written.
void LiveStreamGroupSource::SetActiveLimitationPolygon(const std::string& name) {
  std::unique_lock<std::mutex> change(mChangeMutex);
  Polygon polygon;
  {
    std::lock_guard<std::mutex> lock(mPolygonMutex);
    const auto found = mLimitationPolygons.find(name);
    if (found == mLimitationPolygons.end()) throw std::runtime_error("could not find polygon with name");
    polygon = Polygon(found->second);
  }
  // The selection is stored before the name changes, so a failed store changes nothing.
  ZqKeyValueAtomicStore().Store(kSelectionKey, ZqKeyValueList{{"selectedLimitation", name}});
  {
    std::lock_guard<std::mutex> lock(mPolygonMutex);
    mActiveLimitationPolygon = name;
  }
  // A slot may change the polygon again.
  change.unlock();
  // Sent with neither mutex held: a slot that reads or sets the polygon takes them again, and a
  // std::mutex locked twice by one thread may deadlock. The polygon is the copy made above.
  SignalPolygonChanged(polygon);
}

std::string LiveStreamGroupSource::GetActiveLimitationPolygon() const {
  std::lock_guard<std::mutex> lock(mPolygonMutex);
  return mActiveLimitationPolygon;
}

std::vector<std::string> LiveStreamGroupSource::ListLimitationPolygons() const {
  std::lock_guard<std::mutex> lock(mPolygonMutex);
  std::vector<std::string> names;
  for (const auto& entry : mLimitationPolygons) names.push_back(entry.first);
  return names;
}

/*
 * Keeps a schedule for one type of scene state: an initial state plus transitions ordered in time
 * that may not overlap. Additions, whether from a list or from AddSceneStateTransition, go through
 * File, which refuses intervals that meet. Lookups find the transition at or after a time and
 * return its target, a blend with the preceding state, or null when nothing changed since the
 * caller's last update. AsList writes the form that the list constructor reads.
 */
#include <core/scene/ZqSceneStateTransitions.h>

#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqSceneStateRegistry.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <boost/icl/closed_interval.hpp>
#include <boost/icl/split_interval_map.hpp>

#include <iterator>
#include <stdexcept>

namespace {

using Interval = boost::icl::closed_interval<long long>;

// Both ends belong to the interval, so transitions over 10 to 20 ns and 20 to 30 ns clash at 20,
// while one starting at 21 fits.
Interval IntervalOf(const ZqSceneStateTransition& transition) {
  return Interval(transition.Start().GetNanoSeconds(), transition.End().GetNanoSeconds());
}

void CheckKind(const std::string& expected, const std::shared_ptr<const ZqSceneState>& state) {
  if (state->GetStateType() != expected) {
    throw std::runtime_error("ZqSceneStateTransitions: a schedule of " + expected + " holds a state of " +
                             state->GetStateType());
  }
}

}  // namespace

// The transitions by their closed intervals. A split map keeps every stored interval whole
// (it never joins neighbours), so each segment is one transition.
struct ZqSceneStateTransitions::Store {
  // inplace_plus makes the map call the transition's operator+= where intervals overlap, and that
  // operator throws.
  boost::icl::split_interval_map<long long, ZqSceneStateTransition, boost::icl::partial_absorber, std::less,
                                 boost::icl::inplace_plus, boost::icl::inter_section, Interval>
      map;
};

ZqSceneStateTransitions::ZqSceneStateTransitions() : mStore(std::make_unique<Store>()) {}

ZqSceneStateTransitions::ZqSceneStateTransitions(std::shared_ptr<const ZqSceneState> initialState)
    : mInitialState(std::move(initialState)), mStore(std::make_unique<Store>()) {}

ZqSceneStateTransitions::ZqSceneStateTransitions(const ZqKeyValueList& list) : mStore(std::make_unique<Store>()) {
  const std::string type = list.Get("stateType").GetString();
  mInitialState =
      ZqSceneStateRegistry::GetInstance().CreateSceneState(type, list.Get("initialState").GetKeyValueList());
  CheckKind(type, mInitialState);
  for (const ZqValue& element : list.Get("transitions").GetValueList()) {
    const ZqKeyValueList& entry = element.GetKeyValueList();
    // Compares the stored name before the state is built; CheckKind below then tests the type that
    // the built state itself reports.
    if (entry.Get("targetStateType").GetString() != type) {
      throw std::runtime_error("ZqSceneStateTransitions: a schedule of " + type + " holds a state of " +
                               entry.Get("targetStateType").GetString());
    }
    const ZqSceneStateTransition transition(entry);
    CheckKind(type, transition.GetTargetState());
    // Entries that start after they end are skipped, as in AddSceneStateTransition, whereas
    // overlapping ones make File throw.
    if (transition.Start() <= transition.End()) {
      File(transition);
    }
  }
}

ZqSceneStateTransitions::ZqSceneStateTransitions(const ZqSceneStateTransitions& other)
    : mInitialState(other.mInitialState), mStore(std::make_unique<Store>(*other.mStore)) {}

ZqSceneStateTransitions& ZqSceneStateTransitions::operator=(const ZqSceneStateTransitions& other) {
  if (this != &other) {
    // The copy is made before any member changes, so if it throws, this schedule stays as it was.
    // State objects are shared between the copies; the store is not.
    auto store = std::make_unique<Store>(*other.mStore);
    mInitialState = other.mInitialState;
    mStore = std::move(store);
  }
  return *this;
}

ZqSceneStateTransitions::~ZqSceneStateTransitions() = default;

std::string ZqSceneStateTransitions::GetStateType() const { return mInitialState->GetStateType(); }

size_t ZqSceneStateTransitions::Size() const { return boost::icl::interval_count(mStore->map); }

void ZqSceneStateTransitions::File(const ZqSceneStateTransition& transition) {
  const Interval interval = IntervalOf(transition);
  // Checked first: the store's combining step (ZqSceneStateTransition::operator+=) throws when
  // intervals meet, which could leave part of the interval filed.
  if (boost::icl::intersects(mStore->map, interval)) {
    throw std::runtime_error("ZqSceneStateTransition cannot overlap for same ZqSceneState");
  }
  mStore->map.add(std::make_pair(interval, transition));
}

// Adds a change that finishes at end. A zero duration means a jump, and a negative one is ignored.
void ZqSceneStateTransitions::AddSceneStateTransition(std::shared_ptr<ZqSceneState> state, ZqTimestamp end,
                                                      ZqTimeInterval duration) {
  const ZqSceneStateTransition transition(std::move(state), end, duration);
  auto& map = mStore->map;
  // A jump at the same instant as the latest jump replaces it: of two jumps at 10, the second
  // remains. Without the erase, File would throw, as it still does when the latest entry is a
  // longer transition ending at that instant.
  if (!map.empty() && duration.GetNanoSeconds() == 0) {
    const auto latest = std::prev(map.end());
    if (latest->second.End() == end && latest->second.Duration().GetNanoSeconds() == 0) {
      map.erase(latest);
    }
  }
  if (transition.Start() > transition.End()) {
    return;
  }
  File(transition);
}

std::shared_ptr<const ZqSceneState> ZqSceneStateTransitions::GetStateForTime(const ZqTimestamp& t) const {
  return GetStateUpdateForTime(t, ZqTimestamp::DistantPast());
}

// Returns the state at t, or null if it has not changed since lastUpdate. DistantPast as
// lastUpdate means the caller has seen nothing yet, which is how the initial state can be
// returned.
std::shared_ptr<const ZqSceneState> ZqSceneStateTransitions::GetStateUpdateForTime(
    const ZqTimestamp& t, const ZqTimestamp& lastUpdate) const {
  const auto& map = mStore->map;
  const bool fromTheBeginning = lastUpdate == ZqTimestamp::DistantPast();
  if (map.empty()) {
    return fromTheBeginning ? mInitialState : nullptr;
  }
  // The first transition that ends at or after t.
  const auto next = map.lower_bound(Interval(t.GetNanoSeconds(), t.GetNanoSeconds()));
  if (next == map.end()) {
    const ZqSceneStateTransition& last = std::prev(map.end())->second;
    // All transitions are over, so the last target holds. If it ended at 20, a lastUpdate of 19
    // gets the target and one of 20 gets null.
    return lastUpdate < last.End() ? last.GetTargetState() : nullptr;
  }
  const ZqSceneStateTransition& transition = next->second;
  if (transition.Start() <= t) {
    // A jump has no length to divide by, so its target is returned before the fraction is
    // computed.
    if (transition.Start() == transition.End()) {
      return transition.GetTargetState();
    }
    if (!transition.GetTargetState()->SupportsInterpolation()) {
      throw std::runtime_error("ZqSceneStateTransitions: ZqSceneState of type " + transition.StateType() +
                               " does not support interpolation but has non-zero duration. ");
    }
    // The blend starts from the state just before this transition. Asking at Start itself would
    // find this same transition again and recurse without end; DistantPast keeps an old, unchanged
    // state from coming back as null.
    const std::shared_ptr<const ZqSceneState> from =
        GetStateUpdateForTime(transition.Start() - ZqTimeInterval(1), ZqTimestamp::DistantPast());
    // Runs from 0 at the start to 1 at the end: for a transition from 10 s to 20 s, t = 12.5 s
    // gives 2.5 / 10 = 0.25.
    const double fraction =
        (t - transition.Start()).GetSeconds() / (transition.End() - transition.Start()).GetSeconds();
    return from->Interpolate(transition.GetTargetState(), fraction);
  }
  // Here t lies before the next transition begins. With no earlier one, the initial state still
  // applies; otherwise the previous target does.
  if (next == map.begin()) {
    return fromTheBeginning ? mInitialState : nullptr;
  }
  const ZqSceneStateTransition& previous = std::prev(next)->second;
  return lastUpdate < previous.End() ? previous.GetTargetState() : nullptr;
}

ZqKeyValueList ZqSceneStateTransitions::AsList() const {
  ZqValueList transitions;
  // The map iterates in time order, so the list is written from the earliest transition to the
  // latest.
  for (const auto& segment : mStore->map) {
    transitions.Add(ZqValue(segment.second.AsList()));
  }
  ZqKeyValueList list;
  list.Add({"stateType", ZqValue(GetStateType())});
  list.Add({"initialState", ZqValue(mInitialState->AsList())});
  list.Add({"transitions", ZqValue(std::move(transitions))});
  return list;
}

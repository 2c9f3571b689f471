/*
 * Models one source within a scene: its identity, the time range it covers and the audio tracks
 * placed on its timeline. Tracks are added by code or from a stored list, and the queries for
 * present, added and removed tracks are answered by the same container, mTracks. AsList and the
 * list constructor mirror each other key by key.
 */
#include <core/scenemodel/ZqSceneSource.h>

#include <core/scenemodel/ZqSourceIdentifierSerialization.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kCreateTrackSignature =
    "std::shared_ptr<ZqAudioTrack> ZqSceneSource::CreateAndAddAudioTrack(const std::string &, ZqTimestamp, "
    "ZqTimestamp)";

}  // namespace

ZqSceneSource::ZqSceneSource(ZqSourceIdentifier id, ZqTimestamp rangeStart, ZqTimestamp rangeEnd)
    : mIdentifier(std::move(id)), mRangeStart(rangeStart), mRangeEnd(rangeEnd) {}

// The sources let the deserializer translate an older identifier; it throws when none fits, before
// any track is built.
ZqSceneSource::ZqSceneSource(const ZqKeyValueList& list, const std::vector<std::shared_ptr<StreamGroupSource>>& sources)
    : mIdentifier(
          ZqSourceIdentifierSerialization::Deserialize(list.Get("sourceIdentifier").GetKeyValueList(), sources)),
      mRangeStart(list.Get("start").GetTimeStamp()),
      mRangeEnd(list.Get("end").GetTimeStamp()) {
  LoadFromList(list.Get("stateTransitions").GetKeyValueList());
  mTracks.AddEntries(list.Get("sourceAudioTracks").GetValueList(),
                     [](const ZqKeyValueList& data) { return std::make_shared<ZqAudioTrack>(data); });
}

std::shared_ptr<ZqAudioTrack> ZqSceneSource::CreateAndAddAudioTrack(const std::string& trackId, ZqTimestamp start,
                                                                    ZqTimestamp end) {
  if (mRangeEnd < start) {
    throw std::invalid_argument(std::string(kCreateTrackSignature) + " track end after source end.");
  }
  // A start equal to the source's start passes. A refusal comes before the track exists, so
  // mTracks stays as it was.
  if (start < mRangeStart) {
    throw std::invalid_argument(std::string(kCreateTrackSignature) + " track start before source start.");
  }
  auto track = std::make_shared<ZqAudioTrack>(trackId);
  mTracks.Add(track, start, end);
  return track;
}

void ZqSceneSource::UpdateEndTimeForAudioTrack(std::shared_ptr<ZqAudioTrack> track, ZqTimestamp end) {
  // The start must be fetched before Remove, because the removal takes away the entry that holds
  // it. An unknown track throws with nothing changed; a known one is put back as the same object,
  // so pointers held elsewhere still refer to it.
  const std::optional<ZqTimestamp> start = mTracks.StartOf(track);
  if (!start) {
    throw std::runtime_error("trying to modify with unadded track");
  }
  mTracks.Remove(track);
  mTracks.Add(track, *start, end);
}

ZqSceneSource::TrackSet ZqSceneSource::GetAudioTracksForTime(const ZqTimestamp& t) const { return mTracks.At(t); }

ZqSceneSource::TrackSet ZqSceneSource::GetAudioTracksAddedSinceLastUpdate(const ZqTimestamp& t,
                                                                          const ZqTimestamp& lastUpdate) const {
  return mTracks.AddedSince(t, lastUpdate);
}

ZqSceneSource::TrackSet ZqSceneSource::GetAudioTracksRemovedSinceLastUpdate(const ZqTimestamp& t,
                                                                            const ZqTimestamp& lastUpdate) const {
  return mTracks.RemovedSince(t, lastUpdate);
}

ZqKeyValueList ZqSceneSource::AsList() const {
  // State transitions get a list of their own, so whatever keys StoreToList writes can't clash
  // with "start" and "end" below.
  ZqKeyValueList states;
  StoreToList(states);
  ZqValueList tracks = mTracks.AsEntries([](const ZqAudioTrack& track) { return track.AsList(); });
  ZqKeyValueList list;
  list.Add({"sourceIdentifier", ZqValue(ZqSourceIdentifierSerialization::Serialize(mIdentifier))});
  list.Add({"start", ZqValue(mRangeStart)});
  list.Add({"end", ZqValue(mRangeEnd)});
  list.Add({"stateTransitions", ZqValue(std::move(states))});
  list.Add({"sourceAudioTracks", ZqValue(std::move(tracks))});
  return list;
}

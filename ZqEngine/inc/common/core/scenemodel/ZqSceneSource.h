#pragma once

#include <core/scene/ZqSequenceableStates.h>
#include <core/scenemodel/ZqAudioTrack.h>
#include <core/scenemodel/ZqPresenceTimeline.h>
#include <core/scenemodel/ZqSourceIdentifier.h>

#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

class StreamGroupSource;
class ZqKeyValueList;

// A recorded source of a scene: the recording (its identifier), the part of it the scene plays,
// the states that apply to it (beam colours, the sound map) and its audio tracks on a presence
// timeline. Not locked: one thread at a time per scene.
//
// Key-value form, in this order: "sourceIdentifier" (ZqSourceIdentifierSerialization), "start"
// and "end" (timestamps: the range), "stateTransitions" (a list holding the source's own
// "stateTransitions"), "sourceAudioTracks" (one list per track: "start", "end" (DistantFuture()
// for a track without end) and "data", the track's AsList()).
class ZqSceneSource : public ZqSequenceableStates {
 public:
  using Tracks = ZqPresenceTimeline<ZqAudioTrack>;
  using TrackSet = Tracks::ItemSet;

  // No states, no tracks.
  ZqSceneSource(ZqSourceIdentifier id, ZqTimestamp rangeStart, ZqTimestamp rangeEnd);
  // Reads the key-value form; `sources` resolve identifiers of the older form. The key-value
  // list's, the states' and the identifier's errors pass through.
  ZqSceneSource(const ZqKeyValueList& list, const std::vector<std::shared_ptr<StreamGroupSource>>& sources);

  ZqTimestamp SourceRangeStart() const { return mRangeStart; }
  ZqTimestamp SourceRangeEnd() const { return mRangeEnd; }
  const ZqSourceIdentifier& SourceIdentifier() const { return mIdentifier; }

  Tracks::Map::iterator AudioTracksBegin() { return mTracks.begin(); }
  Tracks::Map::iterator AudioTracksEnd() { return mTracks.end(); }
  Tracks::Map::const_iterator AudioTracksBegin() const { return mTracks.begin(); }
  Tracks::Map::const_iterator AudioTracksEnd() const { return mTracks.end(); }

  // A new track without states, present over [start, end). Throws std::invalid_argument
  // "std::shared_ptr<ZqAudioTrack> ZqSceneSource::CreateAndAddAudioTrack(const std::string &,
  // ZqTimestamp, ZqTimestamp) track end after source end." when the range ends before `start`,
  // and the same text with " track start before source start." when `start` lies before the
  // range. The track's end is not compared with the range.
  std::shared_ptr<ZqAudioTrack> CreateAndAddAudioTrack(const std::string& trackId, ZqTimestamp start, ZqTimestamp end);
  // The track is then present over [its start, end). Throws std::runtime_error "trying to
  // modify with unadded track" for a track the source does not hold.
  void UpdateEndTimeForAudioTrack(std::shared_ptr<ZqAudioTrack> track, ZqTimestamp end);

  TrackSet GetAudioTracksForTime(const ZqTimestamp& t) const;
  TrackSet GetAudioTracksAddedSinceLastUpdate(const ZqTimestamp& t, const ZqTimestamp& lastUpdate) const;
  TrackSet GetAudioTracksRemovedSinceLastUpdate(const ZqTimestamp& t, const ZqTimestamp& lastUpdate) const;

  ZqKeyValueList AsList() const;

 private:
  Tracks mTracks;
  ZqSourceIdentifier mIdentifier;
  ZqTimestamp mRangeStart;
  ZqTimestamp mRangeEnd;
};

inline ZqSceneSource::Tracks::Map::iterator begin(ZqSceneSource& source) { return source.AudioTracksBegin(); }
inline ZqSceneSource::Tracks::Map::iterator end(ZqSceneSource& source) { return source.AudioTracksEnd(); }
inline ZqSceneSource::Tracks::Map::const_iterator begin(const ZqSceneSource& source) {
  return source.AudioTracksBegin();
}
inline ZqSceneSource::Tracks::Map::const_iterator end(const ZqSceneSource& source) { return source.AudioTracksEnd(); }

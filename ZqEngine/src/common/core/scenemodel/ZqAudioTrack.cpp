/*
 * Converts an audio track to a key-value list and back, keeping the track id next to the entries
 * that StoreToList and LoadFromList handle.
 */
#include <core/scenemodel/ZqAudioTrack.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <utility>

ZqAudioTrack::ZqAudioTrack(std::string trackId) : mTrackId(std::move(trackId)) {}

ZqAudioTrack::ZqAudioTrack(const ZqKeyValueList& list) : mTrackId(list.Get("trackId").GetString()) {
  LoadFromList(list);
}

ZqKeyValueList ZqAudioTrack::AsList() const {
  ZqKeyValueList list;
  list.Add({"trackId", ZqValue(mTrackId)});
  StoreToList(list);
  return list;
}

#pragma once

#include <atomic>
#include <cstdint>

// The engine's product policies that other machines' users see of this one. Live audio and live
// video tell what a remote client gets of the live streams: 0 nothing (silence for audio), 1
// everything, 2 only while recording, 3 only while not recording. Any thread.
class ZqPolicyManager {
 public:
  enum Policy : int32_t { Off = 0, On = 1, OnlyWhileRecording = 2, OnlyWhileNotRecording = 3 };

  int32_t GetLiveAudioPolicy() const { return mLiveAudio.load(); }
  void SetLiveAudioPolicy(int32_t policy) { mLiveAudio.store(policy); }
  int32_t GetLiveVideoPolicy() const { return mLiveVideo.load(); }
  void SetLiveVideoPolicy(int32_t policy) { mLiveVideo.store(policy); }

 private:
  std::atomic<int32_t> mLiveAudio{On};
  std::atomic<int32_t> mLiveVideo{On};
};

#pragma once

#include <core/audio/endpoint/AudioEndpoint.h>

#include <zqf/thread/ZqReadWriteLock.h>

// The endpoint's graph lock held for the object's lifetime; nothing without an endpoint. The
// writer's thread may take the lock again, so a caller that already writes loses nothing by
// taking it once more.
class AudioEndpointGraphLock {
 public:
  // AdoptRead: this thread has already taken the read lock; the object only releases it.
  enum class Mode { Write, Read, AdoptRead };

  AudioEndpointGraphLock(AudioEndpoint* endpoint, Mode mode)
      : mLock(endpoint ? &endpoint->GetGraphLock() : nullptr), mWrite(mode == Mode::Write) {
    if (!mLock) {
      return;
    }
    if (mode == Mode::Write) {
      mLock->AcquireWriteLock();
    } else if (mode == Mode::Read) {
      mLock->AcquireReadLock();
    }
  }
  ~AudioEndpointGraphLock() {
    if (!mLock) {
      return;
    }
    if (mWrite) {
      mLock->WriteRelease();
    } else {
      mLock->ReadRelease();
    }
  }
  AudioEndpointGraphLock(const AudioEndpointGraphLock&) = delete;
  AudioEndpointGraphLock& operator=(const AudioEndpointGraphLock&) = delete;

 private:
  ZqReadWriteLock* const mLock;
  const bool mWrite;
};

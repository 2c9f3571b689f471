#pragma once

#include <core/recording/format/MultiplexedStreamsBase.h>
#include <core/recording/format/RecordingSchemes.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamIdentifier.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <memory>

class CameraLens;

// The writer of a recording. Open it at a new path, give the counts and attribute lists, then
// append the blocks of all streams; Close ends the recording. Failures throw std::exception
// subclasses. A writer is used from one thread at a time.
class MultiplexedOutputStreams : public virtual MultiplexedStreamsBase {
 public:
  ~MultiplexedOutputStreams() override = default;

  // Writers without digests answer false and refuse SetHashingScheme with std::runtime_error
  // "SetHashingScheme not supported"; the same for encryption ("SetEncryptionScheme not
  // supported"). Set before the first block.
  virtual bool SupportsHashingScheme() const { return false; }
  virtual void SetHashingScheme(HashingScheme scheme);
  virtual bool SupportsEncryptionScheme() const { return false; }
  virtual void SetEncryptionScheme(EncryptionScheme scheme, const ZqCryptoUtils::StoredRsaKey& key);

  virtual void SetStreamGroupCount(uint64_t groupCount) = 0;
  virtual void SetStreamCount(uint64_t groupIndex, uint64_t streamCount) = 0;
  virtual void SetSourceAttributes(const ZqKeyValueList& attributes) = 0;
  virtual void SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) = 0;
  virtual void SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) = 0;
  // The block's bytes are stored (or copied) before the call returns: the caller may reuse its
  // data block afterwards.
  virtual void AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) = 0;
  // Every block of the stream has this many bytes (0: varying); writers that store every size
  // ignore it.
  virtual void SetFixedBlockSizeForStream(StreamIdentifier identifier, long long size);
  // The lens of the camera whose video the recording holds; writers that store no lens ignore it.
  virtual void SetCameraLens(std::shared_ptr<const CameraLens> lens) { (void)lens; }
  // The bytes written to the file so far; 0 where a writer does not count them. Any thread.
  virtual int64_t BytesWritten() const { return 0; }

 protected:
  MultiplexedOutputStreams() = default;
};

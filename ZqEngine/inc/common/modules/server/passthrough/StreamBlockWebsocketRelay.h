#pragma once

#include <core/stream/block/BlockInputStream.h>

#include <atomic>
#include <functional>
#include <memory>

class MetaDataSection_4_X;
class ZqDataBlock;
class ZqPolicyManager;

// The relay of one block stream to a relay client: each block becomes one block frame (stream
// block identifier, little-endian time stamp, payload size, payload) handed to the sink. The
// live policies of the policy manager decide the payload: array audio goes out as that many zero
// bytes and video is dropped where they say, by the recording and exporting flags (which the
// connection sets). Without a policy manager everything goes out.
//
// Construction does not subscribe; the connection adds the relay to its stream's consumers.
// Destruction removes it from them (waiting for a running delivery) and releases the stream.
// DataReady runs on the stream's threads; the flags may be set from any thread.
class StreamBlockWebsocketRelay : public BlockInputStream::StreamBlockConsumer {
 public:
  using Sink = std::function<void(std::shared_ptr<const ZqDataBlock>)>;

  // The section numbers the streams and must outlive the relay.
  StreamBlockWebsocketRelay(Sink sink, const MetaDataSection_4_X& section, std::shared_ptr<BlockInputStream> stream,
                            const ZqPolicyManager* policies);
  ~StreamBlockWebsocketRelay() override;
  StreamBlockWebsocketRelay(const StreamBlockWebsocketRelay&) = delete;
  StreamBlockWebsocketRelay& operator=(const StreamBlockWebsocketRelay&) = delete;

  // Logs and drops a block that cannot be framed.
  void DataReady(std::shared_ptr<StreamDataBlock> block) override;

  void SetRecording(bool recording) { mRecording.store(recording); }
  void SetExporting(bool exporting) { mExporting.store(exporting); }
  const std::shared_ptr<BlockInputStream>& GetStream() const { return mStream; }
  // Subscribes the relay to its stream: array audio directly, the others lossy.
  void Subscribe();

 private:
  Sink mSink;
  const MetaDataSection_4_X& mSection;
  std::shared_ptr<BlockInputStream> mStream;
  const ZqPolicyManager* mPolicies;
  std::atomic<bool> mRecording{false};
  std::atomic<bool> mExporting{false};
  bool mSubscribed = false;
};

/*
 * Takes the place of a real output and keeps everything in memory: setup calls become lines of
 * text in calls, with attribute lists and blocks kept beside them, while blocks leave no line in
 * calls. One mutex guards these containers, so a writing thread and the test can use the object
 * together; the byte count and the closed and failAppend flags are atomic and need no lock.
 * supportsEncryption, delayPerBlock and beforeClose are plain members and have to be set before
 * another thread uses the writer.
 */
#pragma once

// A recording writer that keeps every call made to it, for tests of what reaches a writer.

#include <core/recording/format/MultiplexedOutputStreams.h>
#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingFakeWriter : public MultiplexedOutputStreams {
 public:
  void Open(const std::string& path) override { Log("Open " + path); }
  void Close() override {
    // The hook runs with the mutex free, so it may call Blocks() or Calls(). The line is logged
    // before closed turns true, so whoever sees closed also finds Close in calls.
    if (beforeClose) beforeClose();
    Log("Close");
    closed = true;
  }
  bool SupportsHashingScheme() const override { return true; }
  void SetHashingScheme(HashingScheme scheme) override { Log("Hashing " + std::to_string(int(scheme))); }
  bool SupportsEncryptionScheme() const override { return supportsEncryption; }
  void SetEncryptionScheme(EncryptionScheme scheme, const ZqCryptoUtils::StoredRsaKey&) override {
    Log("Encryption " + std::to_string(int(scheme)));
  }
  void SetStreamGroupCount(uint64_t count) override { Log("GroupCount " + std::to_string(count)); }
  void SetStreamCount(uint64_t group, uint64_t count) override {
    Log("StreamCount " + std::to_string(group) + " " + std::to_string(count));
  }
  void SetSourceAttributes(const ZqKeyValueList& attributes) override {
    // Locks and pushes directly, because Log takes the same non-recursive mutex and would
    // deadlock. One lock over both steps also keeps the attributes and their line in step.
    std::lock_guard<std::mutex> lock(mutex);
    sourceAttributes = attributes;
    calls.push_back("Source");
  }
  void SetGroupAttributes(uint64_t group, const ZqKeyValueList& attributes) override {
    std::lock_guard<std::mutex> lock(mutex);
    groupAttributes[group] = attributes;
    calls.push_back("Group " + std::to_string(group));
  }
  void SetStreamAttributes(StreamIdentifier id, const ZqKeyValueList& attributes) override {
    std::lock_guard<std::mutex> lock(mutex);
    streamAttributes[{id.groupIndex, id.streamIndex}] = attributes;
    calls.push_back("Stream " + std::to_string(id.groupIndex) + " " + std::to_string(id.streamIndex));
  }
  void SetFixedBlockSizeForStream(StreamIdentifier, long long size) override {
    Log("FixedSize " + std::to_string(size));
  }
  void SetCameraLens(std::shared_ptr<const CameraLens> lens) override { Log(lens ? "Lens" : "NoLens"); }
  void AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) override {
    // The delay and the refusal come before the lock, so a slow append does not hold up Blocks()
    // or Calls(), and a refused block is neither kept nor counted. A block without data counts as
    // 0 bytes.
    if (delayPerBlock.count() > 0) std::this_thread::sleep_for(delayPerBlock);
    if (failAppend) throw std::runtime_error("the fake writer refuses the block");
    std::lock_guard<std::mutex> lock(mutex);
    blocks.push_back(block);
    bytes += static_cast<int64_t>(block->data ? block->data->Size() : 0);
  }
  int64_t BytesWritten() const override { return bytes; }

  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> Blocks() const {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  void Log(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }

  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> blocks;
  ZqKeyValueList sourceAttributes;
  std::map<uint64_t, ZqKeyValueList> groupAttributes;
  std::map<std::pair<uint64_t, uint64_t>, ZqKeyValueList> streamAttributes;
  std::atomic<int64_t> bytes{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> failAppend{false};
  bool supportsEncryption = true;
  std::chrono::microseconds delayPerBlock{0};
  // Runs first in Close (on the closing thread); set before the writer is used.
  std::function<void()> beforeClose;
};

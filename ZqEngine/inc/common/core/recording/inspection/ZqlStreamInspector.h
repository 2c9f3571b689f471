#pragma once

#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamIdentifier.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The checks of one stream of a recording, block by block in recording order. Every stream is
// checked for time order; array audio streams also for gaps, backward jumps and a DC offset,
// video streams for frames that do not decode. Findings go to the issue function as they are
// made; Summary tells what was seen. One thread at a time.
class ZqlStreamInspector {
 public:
  enum class IssueType : int32_t {
    TimeOrder = 0,  // a block earlier than the block before it
    Audio = 1,      // missing audio, a backward time jump, a DC offset
    Other = 2,      // no check reports it
  };
  using IssueFunction = std::function<void(ZqTimestamp, IssueType, std::string)>;

  // An inspector for the stream with these attributes in a group with these; one that checks the
  // time order only when the stream is no array audio or video, or its format or array cannot be
  // told from the attributes (the reason goes into the summary).
  static std::unique_ptr<ZqlStreamInspector> Create(StreamIdentifier stream, const ZqKeyValueList& streamAttributes,
                                                    const ZqKeyValueList& groupAttributes);

  virtual ~ZqlStreamInspector() = default;
  ZqlStreamInspector(const ZqlStreamInspector&) = delete;
  ZqlStreamInspector& operator=(const ZqlStreamInspector&) = delete;

  // Checks the next block of the stream; a finding's message begins with the stream's name.
  void Inspect(const MultiplexedStreamBlock& block, const IssueFunction& issue);
  // After the stream's last block: the checks over spans of blocks report what is left.
  virtual void Finish(const IssueFunction& issue) { (void)issue; }
  // One line without its line feed: the name, the blocks and findings, and what the stream's own
  // checks saw.
  virtual std::string Summary() const;
  // "<Type> <group>.<stream>", for example "ArrayAudio 0.0".
  const std::string& GetName() const { return mName; }

 protected:
  explicit ZqlStreamInspector(std::string name) : mName(std::move(name)) {}

  virtual void InspectContent(const MultiplexedStreamBlock& block, const IssueFunction& issue) {
    (void)block;
    (void)issue;
  }
  void Report(const IssueFunction& issue, ZqTimestamp at, IssueType type, const std::string& text);

 private:
  std::string mName;
  int64_t mBlocks = 0;
  int64_t mIssues = 0;
  bool mHaveLast = false;
  int64_t mLast = 0;
};

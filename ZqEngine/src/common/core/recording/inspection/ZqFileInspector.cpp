/*
 * Reads a multiplexed recording from front to back and reports what is wrong with it.
 * PerformAnalysis creates one inspector per stream, hands each block to the inspector of its
 * stream, lets the inspectors finish, and then checks the hash chain over the whole recording.
 * Issues go out through a callback as they are found, while the text summary is collected and
 * passed to the done callback at the end. Setting mStop ends the reading early and skips the
 * closing checks.
 */
#include <core/recording/inspection/ZqFileInspector.h>

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/RecordingHashChainCheck.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace fileinspection {

constexpr int64_t kProgressPeriodNs = 100000000;

}  // namespace fileinspection

ZqFileInspector::ZqFileInspector(std::shared_ptr<MultiplexedInputStreams> input) : mInput(std::move(input)) {
  if (!mInput) throw std::invalid_argument("ZqFileInspector: no recording");
}

void ZqFileInspector::PerformAnalysis(const IssueFunction& issue, const DoneFunction& done,
                                      const ProgressFunction& progress) {
  std::map<StreamIdentifier, std::unique_ptr<ZqlStreamInspector>> inspectors;
  const uint64_t groups = mInput->GetStreamGroupCount();
  for (uint64_t group = 0; group < groups; ++group) {
    const ZqKeyValueList groupAttributes = mInput->GetGroupAttributes(group);
    const uint64_t streams = mInput->GetStreamCount(group);
    for (uint64_t stream = 0; stream < streams; ++stream) {
      const StreamIdentifier identifier{group, stream};
      // Inspectors are created before the try block below, so an exception during setup reaches
      // the caller and done is not called.
      inspectors[identifier] =
          ZqlStreamInspector::Create(identifier, mInput->GetStreamAttributes(identifier), groupAttributes);
    }
  }
  const int64_t start = mInput->GetStartTimestamp().GetNanoSeconds();
  const int64_t end = mInput->GetEndTimestamp().GetNanoSeconds();
  std::string failure;
  int64_t lastProgress = ZqMonotonicClock::NowNanoseconds();
  try {
    while (!mStop) {
      std::shared_ptr<const MultiplexedStreamBlock> block;
      try {
        block = mInput->ReadNextBlock();
      } catch (const ZqEndOfStreamException&) {
        break;
      }
      const auto found = inspectors.find(block->blockIdentifier.streamIdentifier);
      // A block of a stream that was not listed is not inspected, but it still moves the progress
      // forward.
      if (found != inspectors.end()) found->second->Inspect(*block, issue);
      const int64_t now = ZqMonotonicClock::NowNanoseconds();
      if (progress && now - lastProgress > fileinspection::kProgressPeriodNs) {
        lastProgress = now;
        const double span = static_cast<double>(end) - static_cast<double>(start);
        const double at = static_cast<double>(block->blockIdentifier.sampleTimestamp.GetNanoSeconds()) - start;
        // Progress is the block's position in the recording's time span: from 10 s to 20 s, a
        // block at 12.5 s gives 0.25. A span of zero gives 1.0 instead of a division by zero.
        progress(span > 0 ? at / span : 1.0);
      }
    }
  } catch (const std::exception& error) {
    // A read error only ends the loop; what was inspected up to then is still summarised.
    failure = error.what();
  }
  std::string summary;
  for (auto& [identifier, inspector] : inspectors) {
    // Finish may report issues, so it has to run before Summary for the counts to include them.
    if (!mStop) inspector->Finish(issue);
    summary += inspector->Summary() + "\n";
  }
  if (!failure.empty()) summary += "Reading stopped: " + failure + "\n";
  if (!mStop) summary += CheckHashChain(issue);
  summary +=
      "Total file length " + ZqlFileUtils::GetHumanFriendlyDuration(static_cast<double>(end - start) / 1e9) + "\n";
  if (done) done(mStop, summary);
}

std::string ZqFileInspector::CheckHashChain(const IssueFunction& issue) const {
  try {
    const auto recording = RecordingHashChainCheck::ReaderWithHashChain(mInput);
    // Without a hash chain there is nothing to compare, and the summary gets no checksum line.
    if (!recording) return "";
    const auto damaged = recording->FindDamagedSlices();
    for (const RecordingHashChainCheck::DamagedSlice& slice : damaged) {
      if (issue) {
        // These issues bypass the stream inspectors and so do not appear in their issue counts.
        issue(slice.start, ZqlStreamInspector::IssueType::Other,
              RecordingHashChainCheck::Describe(slice, mInput->GetStartTimestamp()));
      }
    }
    if (damaged.empty()) return "Checksums: the whole recording matches\n";
    if (damaged.size() == 1) return "Checksums: 1 part of the recording does not match\n";
    return "Checksums: " + std::to_string(damaged.size()) + " parts of the recording do not match\n";
  } catch (const std::exception& error) {
    // The error becomes a summary line, so a failed check does not keep PerformAnalysis from
    // calling done.
    return std::string("Checksums could not be checked: ") + error.what() + "\n";
  }
}

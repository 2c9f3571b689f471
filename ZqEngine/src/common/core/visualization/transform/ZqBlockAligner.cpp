/*
 * Collects the newest block of each expected stream and returns them as a set once their
 * timestamps lie close together. AddBlock checks and stores a block, then HasDataBlocksAligned
 * compares the stored ones and fills mAlignedSet. The class takes no lock, so callers must
 * serialise their calls.
 */
#include <core/visualization/transform/ZqBlockAligner.h>

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/ArrayDataBlock.h>

#include <zqf/log/ZqLog.h>

#include <cstdlib>

namespace {

// 2.1 sample periods, truncated towards zero.
int64_t TwoPointOneSamplePeriods(double sampleRateHz) {
  const long long period =
      ArrayDescription::AudioNetworkProtocol::GetSamplePeriodForArraySampleRate(sampleRateHz).GetNanoSeconds();
  // A period of 22675 ns, for example, gives 47617.5 and is cut to 47617 ns.
  return static_cast<int64_t>(static_cast<double>(period) * 2.1);
}

const int64_t gToleranceAt16537Hz = TwoPointOneSamplePeriods(16537.5);
const int64_t gToleranceOtherwise = TwoPointOneSamplePeriods(44100.0);

}  // namespace

ZqBlockAligner::ZqBlockAligner(std::set<StreamIdentifier> expectedIdentifiers)
    : mExpectedIdentifiers(std::move(expectedIdentifiers)) {}

int64_t ZqBlockAligner::ToleranceAt16537Hz() { return gToleranceAt16537Hz; }

int64_t ZqBlockAligner::ToleranceOtherwise() { return gToleranceOtherwise; }

std::optional<std::map<StreamIdentifier, ArrayDataBlockPtr>> ZqBlockAligner::AddBlock(const ArrayDataBlockPtr& block) {
  if (!DataBlockValidForIdentifiers(block)) {
    const StreamIdentifier identifier = block ? block->GetStreamIdentifier() : StreamIdentifier{};
    ZqPrintWarning("%s invalid streamIdentifer of block, invalid block identifier = %llu, %llu", __PRETTY_FUNCTION__,
                   static_cast<unsigned long long>(identifier.groupIndex),
                   static_cast<unsigned long long>(identifier.streamIndex));
    return std::nullopt;
  }
  if (const auto& configuration = block->GetArrayConfiguration()) {
    // Zero means that no rate is known yet. The first configured block sets it and thereby the
    // tolerance; a later block with another rate is logged but still used.
    if (mSampleRate == 0.0) {
      mSampleRate = configuration->GetArraySampleRate();
    } else if (configuration->GetArraySampleRate() != mSampleRate) {
      ZqPrintMessage("%s Samplerate from blocks are not equal", __PRETTY_FUNCTION__);
    }
  }
  // Blocks stay stored after a set was returned. The next block of one stream then usually lies a
  // block length ahead, so no new set forms until the other streams have followed.
  mLatestBlocks[block->GetStreamIdentifier()] = block;
  if (!HasDataBlocksAligned()) {
    return std::nullopt;
  }
  return mAlignedSet;
}

bool ZqBlockAligner::DataBlockValidForIdentifiers(const ArrayDataBlockPtr& block) const {
  return block && mExpectedIdentifiers.count(block->GetStreamIdentifier()) != 0;
}

bool ZqBlockAligner::HasDataBlocksAligned() {
  // An aligner expecting nothing has no first stream to align to.
  if (mExpectedIdentifiers.empty() || mLatestBlocks.size() != mExpectedIdentifiers.size()) {
    return false;
  }
  if (mExpectedIdentifiers.size() == 1) {
    mAlignedSet = mLatestBlocks;
    return true;
  }
  const int64_t tolerance = mSampleRate == 16537.5 ? gToleranceAt16537Hz : gToleranceOtherwise;
  // The reference is the first stream in map order, not the earliest block, so two other streams
  // may lie almost twice the tolerance apart.
  const long long reference = mLatestBlocks.begin()->second->GetSampleTimestamp().GetNanoSeconds();
  mAlignedSet.clear();
  for (const auto& [identifier, block] : mLatestBlocks) {
    const long long difference = block->GetSampleTimestamp().GetNanoSeconds() - reference;
    // A difference equal to the tolerance already fails. The set may then be partly filled, which
    // is why it is returned only on success.
    if (std::llabs(difference) >= tolerance) {
      return false;
    }
    mAlignedSet.emplace(identifier, block);
  }
  return true;
}

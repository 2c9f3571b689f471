#include "../mixing/MixingTestNodes.h"

#include "classifier/VoiceActivityTestSignals.h"
#include "classifierconfig/ClassifierConfigResources.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <core/audio/mixing/CombiningBeamBlocksTapNode.h>
#include <core/audio/speech/SpeechMutingNode.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

namespace {

// The node on the built-in "Voice Activity Detection" configuration, written into the platform's
// protected store as ./run writes it, fed with the blocks of 256 samples the tap node hands on.
TEST(SpeechMutingVoiceActivityTest, MutesTheSimulatedTalkerThroughTheBuiltInConfiguration) {
  ZqScopedXdgFolders xdg;
  ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(
                          ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)),
                      ClassifierConfigResources::kNotWritten);
  ZqLogCapture log;
  SpeechMutingNode node(std::make_shared<CombiningBeamBlocksTapNode>());
  EXPECT_EQ(log.Count("Selected classifier config: Voice Activity Detection"), 1u);
  EXPECT_EQ(log.Count("energy voice activity classifier"), 0u);

  // A block per poll, as the tap node hands them on, until the node switches.
  const auto feed = [&](const std::vector<float>& sound, bool muted) {
    size_t start = 0;
    return ZqWaitUntil([&] {
      const std::vector<float> block(sound.begin() + start, sound.begin() + start + 256);
      node.OnCombinedBlockReceived(MakeSamples(block));
      start = (start + 256) % (sound.size() - 256);
      return node.IsMuted() == muted;
    });
  };
  EXPECT_FALSE(node.IsMuted());
  EXPECT_TRUE(feed(SpeechLike(2.0), true));
  EXPECT_TRUE(feed(Silence(1.0), false));
  EXPECT_TRUE(feed(SpeechLike(2.0), true));
  EXPECT_TRUE(feed(WhiteNoise(1.0), false));
}

// A steady 1 kHz tone whose stream loses about 75 ms of every 120 ms, as a recording of a live
// array lost them when the machine fell behind (8 blocks of tone, then 13 blocks marked as lost
// data with their samples silent), is judged by the tone alone and stays unmuted; the dropouts
// left unmarked swing like syllables, and mute it.
TEST(SpeechMutingVoiceActivityTest, DropoutsMarkedAsLostDataAreNotTakenForSpeech) {
  ZqScopedXdgFolders xdg;
  ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(
                          ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)),
                      ClassifierConfigResources::kNotWritten);
  constexpr size_t kBlock = 256;
  constexpr size_t kToneBlocks = 8;
  constexpr size_t kCycleBlocks = 21;
  // Three seconds of blocks: false for a tone block, true for a lost one.
  std::vector<std::pair<std::vector<float>, bool>> blocks;
  for (size_t b = 0; b * kBlock < static_cast<size_t>(3.0 * kTestRateHz); ++b) {
    std::vector<float> block(kBlock, 0.0f);
    const bool lost = b % kCycleBlocks >= kToneBlocks;
    if (!lost) {
      for (size_t i = 0; i < kBlock; ++i) {
        const double t = static_cast<double>(b * kBlock + i) / kTestRateHz;
        block[i] = static_cast<float>(0.003 * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
      }
    }
    blocks.emplace_back(std::move(block), lost);
  }
  const auto mutedBy = [&](bool marked) {
    // Synchronous, as offline renders classify: every result is in before the next block.
    SpeechMutingNode node(std::make_shared<CombiningBeamBlocksTapNode>(), true);
    bool everMuted = false;
    for (size_t b = 0; b < blocks.size(); ++b) {
      const int32_t event = marked && blocks[b].second ? SpeechMutingNode::kLostDataEvent : StreamEvent::Continuing;
      node.OnCombinedBlockReceived(MakeSamples(blocks[b].first, event, static_cast<long long>(b) * 5'804'988));
      everMuted = everMuted || node.IsMuted();
    }
    return everMuted;
  };
  EXPECT_FALSE(mutedBy(true)) << "the tone of the blocks that arrived is no speech";
  EXPECT_TRUE(mutedBy(false)) << "unmarked, the dropouts read as syllables";
}

// The nodes of many beams load the configuration once, until its stored files change.
TEST(SpeechMutingVoiceActivityTest, NodesLoadTheConfigurationOnceWhileItsStoredFilesStay) {
  ZqScopedXdgFolders xdg;
  const std::filesystem::path store =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(store), ClassifierConfigResources::kNotWritten);
  ZqLogCapture log;
  std::vector<std::unique_ptr<SpeechMutingNode>> nodes;
  for (int i = 0; i < 3; ++i)
    nodes.push_back(std::make_unique<SpeechMutingNode>(std::make_shared<CombiningBeamBlocksTapNode>()));
  EXPECT_EQ(log.Count("Selected classifier config: Voice Activity Detection"), 1u);
  EXPECT_EQ(log.Count("energy voice activity classifier"), 0u);
  // Each node has a classifier of its own: the last one mutes the talker alone.
  size_t start = 0;
  const std::vector<float> speech = SpeechLike(2.0);
  EXPECT_TRUE(ZqWaitUntil([&] {
    const std::vector<float> block(speech.begin() + start, speech.begin() + start + 256);
    nodes.back()->OnCombinedBlockReceived(MakeSamples(block));
    start = (start + 256) % (speech.size() - 256);
    return nodes.back()->IsMuted();
  }));
  EXPECT_FALSE(nodes.front()->IsMuted());

  // Without the store's index the configuration is gone for the next node.
  std::filesystem::remove(store / ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kVirtualFolderIndexName));
  SpeechMutingNode after(std::make_shared<CombiningBeamBlocksTapNode>());
  EXPECT_EQ(log.Count("energy voice activity classifier"), 1u);
}

}  // namespace

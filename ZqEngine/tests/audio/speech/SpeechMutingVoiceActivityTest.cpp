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

#include <filesystem>
#include <memory>
#include <vector>

namespace {

// The node on the built-in "Voice Activity Detection" configuration, written into the platform's
// protected store as ./run writes it, fed with the blocks of 256 samples the tap node hands on.
TEST(SpeechMutingVoiceActivityTest, MutesTheSimulatedTalkerThroughTheBuiltInConfiguration) {
  ZqScopedXdgFolders xdg;
  if (!ClassifierConfigResources::WriteBuiltInStore(
          ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing))) {
    GTEST_SKIP() << ClassifierConfigResources::kToolMissing;
  }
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

// The nodes of many beams load the configuration once, until its stored files change.
TEST(SpeechMutingVoiceActivityTest, NodesLoadTheConfigurationOnceWhileItsStoredFilesStay) {
  ZqScopedXdgFolders xdg;
  const std::filesystem::path store =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  if (!ClassifierConfigResources::WriteBuiltInStore(store)) {
    GTEST_SKIP() << ClassifierConfigResources::kToolMissing;
  }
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

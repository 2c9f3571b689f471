/*
 * Checks that audio fed to the calculator's effect reaches subscribers as FFT value sets. The test
 * feeds the shared effect, while the sets are delivered on another thread, so results are guarded
 * by a mutex or counted in atomics. WaitUntilPublished lets the test catch up with that thread
 * before it goes on. The effect can outlive the calculator that made it, and the second test
 * destroys the calculator in the middle of a delivery.
 */
#include <core/audio/effects/FFTAudioFeatureCalculator.h>

#include "SpectrumTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace fftaudio_feature_calculator_test {

namespace {

const ZqTimeInterval k10ms(10'000'000);  // 480 samples at 48000 Hz, FFT length 512
using ValueSet = FFTValueTransformer::FFTValueSet;

}  // namespace

TEST(FFTAudioFeatureCalculator, PublishesOneValueSetPerFrameOfItsEffect) {
  const FFTAudioFeatureCalculator calculator(k10ms);
  const std::shared_ptr<FFTCalculatorEffect> effect = calculator.GetAudioEffect();
  ASSERT_TRUE(effect);
  // Repeated calls share one effect, so a chain that holds it feeds this calculator.
  EXPECT_EQ(calculator.GetAudioEffect(), effect);
  EXPECT_TRUE(effect->IsEnabled());
  EXPECT_EQ(effect->GetOverlapFactor(), 0.0);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<ValueSet>> sets;
  ZqScopedConnection connection = calculator.ConnectToDataAvailableSignal([&](std::shared_ptr<ValueSet> set) {
    std::lock_guard lock(mutex);
    sets.push_back(std::move(set));
    changed.notify_all();
  });
  // Three frames without overlap, one at a time (a frame that finds the queue busy is skipped);
  // a 1 kHz tone peaks in bin 1000 * 512 / 48000, about 11.
  for (long long first = 0; first < 3 * 480; first += 480) {
    // The sine continues at the sample position of the block, so the tone has no jump between
    // frames.
    const auto block = MonoBlock(Sine(0.5, 1000.0, first, 480), first);
    EXPECT_EQ(effect->ProcessAudioData(block), block);
    effect->WaitUntilPublished();
  }
  EXPECT_EQ(effect->GetNumberOfSamples(), 480);
  EXPECT_EQ(effect->GetNumberOfSamplesToOverlap(), 0);

  std::unique_lock lock(mutex);
  // The time limit turns a missing value set into a failed test instead of a hang.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return sets.size() >= 3; }));
  ASSERT_EQ(sets.size(), 3u);
  for (size_t i = 0; i < sets.size(); ++i) {
    ASSERT_TRUE(sets[i]);
    // A set carries the time at which its frame ends: samples 480, 960 and 1440.
    EXPECT_EQ(sets[i]->GetTimestamp().GetNanoSeconds(), SampleTimeNs(static_cast<long long>(480 * (i + 1)))) << i;
    EXPECT_EQ(sets[i]->GetSampleRate(), kRateHz);
    const std::vector<float>& spectrum = sets[i]->GetSpectrum();
    // An FFT of length 512 has 512 / 2 + 1 = 257 bins from zero up to the Nyquist frequency.
    ASSERT_EQ(spectrum.size(), 257u);
    EXPECT_NEAR(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin(), 11, 1) << i;
  }
}

// The effect lives on in the chain; the calculator and its subscriptions go while a value set
// is being delivered.
TEST(FFTAudioFeatureCalculator, DestroyedDuringADeliveryLetsItFinishAndDeliversNoMore) {
  auto calculator = std::make_unique<FFTAudioFeatureCalculator>(k10ms);
  const std::shared_ptr<FFTCalculatorEffect> chainShare = calculator->GetAudioEffect();

  // One promise reports that a delivery has begun, the other holds that delivery until the
  // calculator is gone.
  std::promise<void> entered;
  std::promise<void> destroyed;
  const std::shared_future<void> destroyedSeen = destroyed.get_future().share();
  std::atomic<int> deliveries{0};
  std::atomic<int> laterDeliveries{0};
  // Declared after the promises and counters, so the connections go before the objects their
  // callbacks refer to.
  std::vector<ZqScopedConnection> subscriptions;
  subscriptions.push_back(calculator->ConnectToDataAvailableSignal([&](const std::shared_ptr<ValueSet>& set) {
    EXPECT_TRUE(set);
    if (deliveries.fetch_add(1) == 0) {
      entered.set_value();
      destroyedSeen.wait();
    }
  }));
  // These subscribers stand behind the blocking one and have had no turn yet when their
  // connections are cut.
  for (int i = 0; i < 2; ++i) {
    subscriptions.push_back(calculator->ConnectToDataAvailableSignal(
        [&](const std::shared_ptr<ValueSet>&) { laterDeliveries.fetch_add(1); }));
  }
  // The block holds two frames, yet the first subscriber must be called just once.
  const auto block = MonoBlock(Sine(0.5, 1000.0, 0, 2 * 480), 0);
  EXPECT_EQ(chainShare->ProcessAudioData(block), block);
  entered.get_future().wait();
  // This must return while the delivery is still blocked. If it waited for the delivery, the test
  // would deadlock, because the promise that releases it is set further down.
  calculator.reset();
  subscriptions.clear();
  destroyed.set_value();
  chainShare->WaitUntilPublished();
  EXPECT_EQ(deliveries.load(), 1);
  EXPECT_EQ(laterDeliveries.load(), 0) << "their subscriptions had gone";

  // The effect still passes audio; nothing reaches the gone transformer.
  const auto next = MonoBlock(Sine(0.5, 1000.0, 2 * 480, 480), 2 * 480);
  EXPECT_EQ(chainShare->ProcessAudioData(next), next);
  chainShare->WaitUntilPublished();
  EXPECT_EQ(deliveries.load(), 1);
}

}  // namespace fftaudio_feature_calculator_test

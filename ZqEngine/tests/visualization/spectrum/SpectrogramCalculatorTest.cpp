/*
 * Pushes hand-made spectra straight into a spectrogram calculator and checks the history it
 * signals, newest row first and bins descending. The test class builds input spectra and expected
 * rows from the same base value, so a wrong row or bin shows up as a wrong number. The effect is
 * never run on audio; it supplies the interval and overlap from which the number of rows follows.
 * Connect copies each block into mUpdates, which frees the block at once. This matters because the
 * calculator hands out nothing while both of its blocks are held, as the last two tests exercise.
 */
#include <core/visualization/spectrum/SpectrogramCalculator.h>

#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const ZqTimeInterval k125ms(125'000'000);

// hadBlock tells a null pointer from a block of size zero, since both leave history empty.
struct Update {
  std::vector<float> history;  // empty for an empty pointer too
  bool hadBlock;
  long long bins;
  double sampleRate;
};

class SpectrogramTest : public ::testing::Test {
 protected:
  void Connect(SpectrogramCalculator& calculator) {
    // Assigning a new connection replaces the previous one, so a test can call this once for each
    // calculator it creates.
    mConnection = calculator.ConnectToSpectrogramUpdatedSignal(
        [this](std::shared_ptr<ZqDataBlock> block, long long bins, double rate) {
          Update update{{}, block != nullptr, bins, rate};
          if (block) {
            const float* begin = static_cast<const float*>(block->Data());
            // Size() is in bytes, hence the division. The values are copied so that the block is
            // released when the slot returns.
            update.history.assign(begin, begin + block->Size() / sizeof(float));
          }
          mUpdates.push_back(std::move(update));
        });
  }

  // A spectrum whose bin b holds base + b.
  static FFTCalculatorEffect::OutputData Spectrum(float base, size_t bins, double rateHz = 48000.0) {
    FFTCalculatorEffect::OutputData data;
    data.interval = k125ms;
    data.sampleRate = rateHz;
    for (size_t b = 0; b < bins; ++b) {
      data.spectrum.push_back(base + static_cast<float>(b));
    }
    return data;
  }

  // The row as the history holds it: bins in descending order.
  static std::vector<float> Row(float base, size_t bins) {
    std::vector<float> row;
    // The decrement sits in the condition because b is unsigned: the loop still visits bin 0 and
    // then stops, and zero bins give an empty row.
    for (size_t b = bins; b-- > 0;) {
      row.push_back(base + static_cast<float>(b));
    }
    return row;
  }

  // The history must hold at least (row + 1) * bins values, otherwise the iterators run past its
  // end. Callers check the size first.
  static std::vector<float> Slice(const std::vector<float>& history, size_t row, size_t bins) {
    return {history.begin() + static_cast<std::ptrdiff_t>(row * bins),
            history.begin() + static_cast<std::ptrdiff_t>((row + 1) * bins)};
  }

  std::vector<Update> mUpdates;
  ZqScopedConnection mConnection;
};

}  // namespace

TEST_F(SpectrogramTest, NewestRowComesFirstAndOlderRowsScrollBack) {
  auto effect = std::make_shared<FFTCalculatorEffect>(k125ms, 0.6, SampleDataProcessorOptions::Ignore);
  SpectrogramCalculator calculator(20.0, effect);
  Connect(calculator);
  calculator.AddFFTData(Spectrum(1000.0f, 4097));
  ASSERT_EQ(mUpdates.size(), 1u);
  // The first update already has the full number of rows; those without a spectrum yet are zero.
  ASSERT_EQ(mUpdates[0].history.size(), 399u * 4097u);
  EXPECT_EQ(mUpdates[0].bins, 4097);
  EXPECT_EQ(mUpdates[0].sampleRate, 48000.0);
  EXPECT_EQ(Slice(mUpdates[0].history, 0, 4097), Row(1000.0f, 4097));
  EXPECT_EQ(Slice(mUpdates[0].history, 398, 4097), std::vector<float>(4097, 0.0f));

  calculator.AddFFTData(Spectrum(2000.0f, 4097));
  ASSERT_EQ(mUpdates.size(), 2u);
  ASSERT_EQ(mUpdates[1].history.size(), 399u * 4097u);
  EXPECT_EQ(Slice(mUpdates[1].history, 0, 4097), Row(2000.0f, 4097));
  EXPECT_EQ(Slice(mUpdates[1].history, 1, 4097), Row(1000.0f, 4097));
  EXPECT_EQ(Slice(mUpdates[1].history, 2, 4097), std::vector<float>(4097, 0.0f));
}

TEST_F(SpectrogramTest, RowsFollowTheHopAndAChangeRestartsTheHistory) {
  struct Case {
    double historySeconds;
    double overlap;
    size_t rows;
  };
  // The hop is 125 ms * (1 - overlap) and the rows are the history length divided by it: 20 s /
  // 125 ms = 160 and 1 s / 62.5 ms = 16. At overlap 0.6 the hop is 50 ms and the expected count is
  // 399, not 400. A history of 0.01 s is shorter than one hop and gives no rows.
  const std::vector<Case> cases = {{20.0, 0.6, 399}, {20.0, 0.0, 160}, {1.0, 0.5, 16}, {0.01, 0.6, 0}};
  for (const Case& c : cases) {
    // The checks below use fixed indices, so the updates of the previous case must go.
    mUpdates.clear();
    auto effect = std::make_shared<FFTCalculatorEffect>(k125ms, 0.6, SampleDataProcessorOptions::Ignore);
    SpectrogramCalculator calculator(c.historySeconds, effect);
    Connect(calculator);
    calculator.AddFFTData(Spectrum(10.0f, 5));
    calculator.AddFFTData(Spectrum(20.0f, 5));
    // Before the first block the change is only stored, so no frame is needed to apply it.
    effect->UpdateNumberOfSamplesToCalculate(k125ms, c.overlap);
    calculator.AddFFTData(Spectrum(30.0f, 5));
    ASSERT_EQ(mUpdates.size(), 3u);
    const std::vector<float>& history = mUpdates[2].history;
    // With zero rows an update is still sent, but its history is empty.
    ASSERT_EQ(history.size(), c.rows * 5) << c.historySeconds << "/" << c.overlap;
    // The slices below read rows 0 and 1, which would lie outside a shorter history.
    if (c.rows < 2) {
      continue;
    }
    EXPECT_EQ(Slice(history, 0, 5), Row(30.0f, 5));
    // A change of rows discards the previous spectra.
    const bool changed = c.overlap != 0.6;
    EXPECT_EQ(Slice(history, 1, 5), changed ? std::vector<float>(5, 0.0f) : Row(20.0f, 5)) << c.overlap;
  }
}

TEST_F(SpectrogramTest, ChangeOfBinsRestartsTheHistory) {
  auto effect = std::make_shared<FFTCalculatorEffect>(k125ms, 0.0, SampleDataProcessorOptions::Ignore);
  SpectrogramCalculator calculator(1.0, effect);  // 8 rows
  Connect(calculator);
  calculator.AddFFTData(Spectrum(10.0f, 5));
  calculator.AddFFTData(Spectrum(20.0f, 9));
  ASSERT_EQ(mUpdates.size(), 2u);
  // Rows of 5 and 9 bins cannot share one matrix, so the old row is dropped and the size follows
  // the new width: 8 * 9 = 72 values.
  ASSERT_EQ(mUpdates[1].history.size(), 8u * 9u);
  EXPECT_EQ(mUpdates[1].bins, 9);
  EXPECT_EQ(Slice(mUpdates[1].history, 0, 9), Row(20.0f, 9));
  EXPECT_EQ(Slice(mUpdates[1].history, 1, 9), std::vector<float>(9, 0.0f));
}

TEST_F(SpectrogramTest, PausedCalculatorOnlyFollowsTheSampleRate) {
  auto effect = std::make_shared<FFTCalculatorEffect>(k125ms, 0.0, SampleDataProcessorOptions::Ignore);
  SpectrogramCalculator calculator(1.0, effect);
  Connect(calculator);
  calculator.AddFFTData(Spectrum(10.0f, 5));
  calculator.SetPaused(true);
  EXPECT_TRUE(calculator.IsPaused());
  // While paused, the spectrum is dropped and no update is sent, but the new rate is remembered
  // for the next one.
  calculator.AddFFTData(Spectrum(20.0f, 5, 44100.0));
  ASSERT_EQ(mUpdates.size(), 1u);
  const auto held = calculator.GetCurrentSpectrogram();
  ASSERT_TRUE(held);
  EXPECT_EQ(Slice(std::vector<float>(static_cast<const float*>(held->Data()),
                                     static_cast<const float*>(held->Data()) + held->Size() / 4),
                  0, 5),
            Row(10.0f, 5));
  // Reset signals even while paused, and its update carries the rate taken over during the pause.
  calculator.Reset();
  ASSERT_EQ(mUpdates.size(), 2u);
  EXPECT_EQ(mUpdates[1].sampleRate, 44100.0);
  // The block handed out earlier keeps its values.
  EXPECT_EQ(static_cast<const float*>(held->Data())[0], 14.0f);
}

TEST_F(SpectrogramTest, ResetEmptiesTheHistoryWhichThenGrowsRowByRow) {
  auto effect = std::make_shared<FFTCalculatorEffect>(k125ms, 0.0, SampleDataProcessorOptions::Ignore);
  SpectrogramCalculator calculator(1.0, effect);
  Connect(calculator);
  calculator.Reset();
  // Before any data has arrived Reset has nothing to announce, so no update is sent.
  EXPECT_TRUE(mUpdates.empty());

  calculator.AddFFTData(Spectrum(10.0f, 5));
  calculator.Reset();
  ASSERT_EQ(mUpdates.size(), 2u);
  // After data the reset sends a real block of size zero that still carries the bins and the rate.
  EXPECT_TRUE(mUpdates[1].hadBlock);
  EXPECT_TRUE(mUpdates[1].history.empty());
  EXPECT_EQ(mUpdates[1].bins, 5);
  EXPECT_EQ(mUpdates[1].sampleRate, 48000.0);

  calculator.AddFFTData(Spectrum(20.0f, 5));
  calculator.AddFFTData(Spectrum(30.0f, 5));
  ASSERT_EQ(mUpdates.size(), 4u);
  // After a reset the history is not padded with zeros as it is at the start: it holds 5 values
  // after one spectrum and 10 after two.
  EXPECT_EQ(mUpdates[2].history, Row(20.0f, 5));
  ASSERT_EQ(mUpdates[3].history.size(), 10u);
  EXPECT_EQ(Slice(mUpdates[3].history, 1, 5), Row(20.0f, 5));
}

TEST_F(SpectrogramTest, VanishedEffectLeavesOnlyTheSampleRate) {
  auto effect = std::make_shared<FFTCalculatorEffect>(k125ms, 0.0, SampleDataProcessorOptions::Ignore);
  SpectrogramCalculator calculator(1.0, effect);
  Connect(calculator);
  // The calculator must not keep the effect alive; without it the row count cannot be derived.
  effect.reset();
  calculator.AddFFTData(Spectrum(10.0f, 5, 44100.0));
  EXPECT_TRUE(mUpdates.empty());
  calculator.Reset();
  // Unlike a Reset before any data, this one signals, because the call above left a sample rate
  // behind. No spectrum was stored, so bins is 0.
  ASSERT_EQ(mUpdates.size(), 1u);
  EXPECT_TRUE(mUpdates[0].history.empty());
  EXPECT_EQ(mUpdates[0].bins, 0);
  EXPECT_EQ(mUpdates[0].sampleRate, 44100.0);
}

// A held update stays as it was, even after the next updates and the calculator's end; with both
// of its blocks held the calculator hands out nothing, and a released block is filled again
// instead of a new one, with only the values added since.
TEST_F(SpectrogramTest, HeldUpdatesKeepTheirValuesAndTheirBlocksAreReused) {
  auto effect = std::make_shared<FFTCalculatorEffect>(k125ms, 0.0, SampleDataProcessorOptions::Ignore);
  auto calculator = std::make_unique<SpectrogramCalculator>(1.0, effect);
  std::vector<std::shared_ptr<ZqDataBlock>> held;
  int updates = 0;
  ZqScopedConnection connection =
      calculator->ConnectToSpectrogramUpdatedSignal([&](std::shared_ptr<ZqDataBlock> block, long long, double) {
        ++updates;
        // Moving the pointer into held makes this vector its owner, so erasing an entry releases
        // the block.
        held.push_back(std::move(block));
      });
  const auto first = [](const std::shared_ptr<ZqDataBlock>& block) {
    return static_cast<const float*>(block->Data())[0];
  };
  calculator->AddFFTData(Spectrum(10.0f, 5));
  calculator->AddFFTData(Spectrum(20.0f, 5));
  calculator->AddFFTData(Spectrum(30.0f, 5));
  ASSERT_EQ(updates, 2) << "both blocks held: the third update is not handed out";
  EXPECT_EQ(first(held[0]), 14.0f);
  EXPECT_EQ(first(held[1]), 24.0f);
  EXPECT_NE(held[0]->Data(), held[1]->Data());
  // Kept as a bare address for the comparison below; a shared pointer here would keep the block
  // held.
  const void* released = held[0]->Data();
  // The entries shift: from here held[0] is the update of 20, and the next one handed out becomes
  // held[1].
  held.erase(held.begin());
  calculator->AddFFTData(Spectrum(40.0f, 5));
  ASSERT_EQ(updates, 3);
  // Three spectra of five bins came since: only those were written, in front of the others.
  EXPECT_EQ(static_cast<const float*>(held[1]->Data()) + 15, released) << "the released block is filled again";
  EXPECT_EQ(first(held[1]), 44.0f);
  EXPECT_EQ(first(held[0]), 24.0f) << "the held block did not change";
  EXPECT_EQ(static_cast<const float*>(held[1]->Data())[5], 34.0f) << "the unsent update is in the history";
  // Disconnects before the calculator is destroyed, so the blocks in held are all that remains of
  // it.
  connection = ZqScopedConnection();
  calculator.reset();
  EXPECT_EQ(first(held[0]), 24.0f) << "a held block outlives the calculator";
  EXPECT_EQ(first(held[1]), 44.0f);
}

// Every update equals the whole history, whether its block was filled anew or only with the
// values added since: blocks held over several updates, released at once or in turn, past the
// end of their storage, and across a reset and a change of rows.
TEST_F(SpectrogramTest, EveryUpdateHoldsTheWholeHistory) {
  auto effect = std::make_shared<FFTCalculatorEffect>(k125ms, 0.0, SampleDataProcessorOptions::Ignore);
  SpectrogramCalculator calculator(1.0, effect);  // 8 rows
  std::vector<std::shared_ptr<ZqDataBlock>> held;
  int checked = 0;
  ZqScopedConnection connection =
      calculator.ConnectToSpectrogramUpdatedSignal([&](std::shared_ptr<ZqDataBlock> block, long long, double) {
        ASSERT_TRUE(block);
        held.push_back(std::move(block));
      });
  // How many blocks stay held after each update: 0, 1 or both.
  const int keep[] = {0, 1, 1, 0, 1, 2, 0, 0, 1, 1, 1, 1, 2, 1, 0, 1};
  for (int i = 0; i < 64; ++i) {
    if (i == 30) calculator.Reset();
    if (i == 45) effect->UpdateNumberOfSamplesToCalculate(k125ms, 0.5);  // 16 rows
    // Taken after the reset, which sends an update of its own, so only the update from AddFFTData
    // counts as handed out.
    const size_t before = held.size();
    // Steps of 100 with five bins keep the values of different spectra apart, so a stale row
    // cannot pass as a newer one.
    calculator.AddFFTData(Spectrum(100.0f * static_cast<float>(i), 5));
    // The trim below spares one block more than keep asks for when an update was handed out, so
    // the newest is still there to compare even where keep is 0. If nothing was handed out, it is
    // the only trim of this round and frees blocks for the next.
    const bool handedOut = held.size() > before;
    while (static_cast<int>(held.size()) > keep[i % 16] + (handedOut ? 1 : 0)) held.erase(held.begin());
    if (!handedOut) {
      continue;  // both blocks held: nothing handed out
    }
    // Serves as the reference, and must be available even while both update blocks are held.
    const auto whole = calculator.GetCurrentSpectrogram();
    ASSERT_TRUE(whole);
    const auto* values = static_cast<const float*>(whole->Data());
    ASSERT_EQ(held.back()->Size(), whole->Size()) << i;
    const auto* got = static_cast<const float*>(held.back()->Data());
    EXPECT_EQ(std::vector<float>(got, got + whole->Size() / 4), std::vector<float>(values, values + whole->Size() / 4))
        << "update " << i;
    ++checked;
    while (static_cast<int>(held.size()) > keep[i % 16]) held.erase(held.begin());
  }
  // Skipped updates are not compared, so this makes sure that most of the 64 rounds really were.
  EXPECT_GT(checked, 40);
}

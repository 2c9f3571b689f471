/*
 * Exercises the background model through its public calls: Apply feeds a frame and returns a mask
 * of the same size, GetBackground returns what has been learned. The first Apply binds the model
 * to a frame size, so GetBackground fails before it and later frames of another size are refused.
 * Frames come from Background() with a seeded generator that moves on from frame to frame.
 */
#include <core/dsp/image/ZqGMM.h>

#include <support/ZqErrorText.h>

#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace {

// Two tests compare this whole text, for a model used in place and for one that has been moved.
const char* const kSizeMessage =
    "ZqMatrix<uint8_t> ZqDsp::ZqGMM::ZqGMMPimpl::Apply(const ZqMatrix<float> &): input image has different size "
    "than previous input";

// A background of level 100 with a little noise.
ZqMatrix<float> Background(int rows, int columns, std::mt19937& random) {
  // The deviation of 0.5 is small beside the level of 100, and random is taken by reference so
  // that successive frames carry different noise.
  std::normal_distribution<float> noise(0.0f, 0.5f);
  ZqMatrix<float> image(rows, columns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      image.At(r, c) = 100.0f + noise(random);
    }
  }
  return image;
}

}  // namespace

TEST(ZqGMMTest, BindsTheModelToTheFirstImageSize) {
  ZqDsp::ZqGMM model;
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { model.GetBackground(); }),
            "ZqMatrix<float> ZqDsp::ZqGMM::ZqGMMPimpl::GetBackground() const: You need to call Apply before calling "
            "GetBackground");
  std::mt19937 random(1);
  const auto mask = model.Apply(Background(12, 17, random));
  // ZqSize2 takes the width first, so 12 rows by 17 columns is (17, 12).
  EXPECT_EQ(mask.GetSize(), ZqSize2<int>(17, 12));
  EXPECT_EQ(model.GetBackground().GetSize(), ZqSize2<int>(17, 12));

  // The first size is the right one transposed: it has the same 204 pixels, so a check of the
  // pixel count alone would let it through.
  for (const auto& size : {ZqSize2<int>(12, 17), ZqSize2<int>(17, 13), ZqSize2<int>(1, 1)}) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { model.Apply(ZqMatrix<float>(size)); }), kSizeMessage)
        << size.width << " x " << size.height;
  }
  // The refused frames leave the model usable at its first size.
  EXPECT_EQ(model.Apply(Background(12, 17, random)).GetSize(), ZqSize2<int>(17, 12));
}

TEST(ZqGMMTest, LearnsTheBackgroundAndMarksWhatAppearsOnIt) {
  ZqDsp::ZqGMM model(50, 16.0, false);
  std::mt19937 random(2);
  // Sixty frames are more than the history of 50 given above.
  for (int i = 0; i < 60; ++i) {
    model.Apply(Background(24, 32, random));
  }
  const auto background = model.GetBackground();
  for (float value : background) {
    // The tolerance of 2 is four standard deviations of the noise.
    ASSERT_NEAR(value, 100.0f, 2.0f);
  }

  auto frame = Background(24, 32, random);
  for (int r = 8; r < 14; ++r) {
    for (int c = 10; c < 20; ++c) {
      frame.At(r, c) = 200.0f;
    }
  }
  const auto mask = model.Apply(frame);
  int foregroundOutside = 0;
  for (int r = 0; r < 24; ++r) {
    for (int c = 0; c < 32; ++c) {
      const bool inside = r >= 8 && r < 14 && c >= 10 && c < 20;
      if (inside) {
        EXPECT_NE(mask.At(r, c), 0) << r << ", " << c;
      } else if (mask.At(r, c) != 0) {
        ++foregroundOutside;
      }
    }
  }
  // The patch covers 6 * 10 = 60 of 768 pixels. Of the other 708 a few may be marked when their
  // noise is extreme, so the test bounds their number instead of asking for none.
  EXPECT_LT(foregroundOutside, 10);
}

TEST(ZqGMMTest, SettingsReachTheModel) {
  ZqDsp::ZqGMM model(200, 12.0, false);
  EXPECT_EQ(model.GetHistory(), 200);
  EXPECT_EQ(model.GetVarThreshold(), 12.0);
  EXPECT_EQ(model.GetLearningRate(), -1.0);
  model.SetHistory(321);
  model.SetVarThreshold(9.5);
  model.SetVarMin(2.0);
  model.SetVarMax(40.0);
  model.SetLearningRate(0.125);
  EXPECT_EQ(model.GetHistory(), 321);
  EXPECT_EQ(model.GetVarThreshold(), 9.5);
  EXPECT_EQ(model.GetVarMin(), 2.0);
  EXPECT_EQ(model.GetVarMax(), 40.0);
  EXPECT_EQ(model.GetLearningRate(), 0.125);

  const ZqDsp::ZqGMM defaults;
  EXPECT_EQ(defaults.GetHistory(), 500);
  EXPECT_EQ(defaults.GetVarThreshold(), 10.0);
}

TEST(ZqGMMTest, MovedModelKeepsItsState) {
  ZqDsp::ZqGMM model;
  std::mt19937 random(3);
  model.Apply(Background(5, 6, random));
  // The source is not touched after the move; the learned background and the bound size must both
  // arrive in the new model, which is why a 4 x 4 frame is still refused.
  ZqDsp::ZqGMM moved(std::move(model));
  EXPECT_EQ(moved.GetBackground().GetSize(), ZqSize2<int>(6, 5));
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { moved.Apply(ZqMatrix<float>(4, 4)); }), kSizeMessage);
  ZqDsp::ZqGMM assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.GetBackground().GetSize(), ZqSize2<int>(6, 5));
}

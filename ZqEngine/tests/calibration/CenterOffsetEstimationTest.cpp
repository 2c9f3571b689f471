// The centring overlay: the principal point and the status lines drawn over frames, the colour
// histograms in the key-value store, and the median networks.
#include <core/calibration/CenterOffsetEstimation.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/geometry/ZqSize2.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "support/ZqScopedXdgFolders.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Rendrer = CenterOffsetEstimationRendrer;

// The colours are four bytes, red first: the tests below find 255 in byte 0 and 0 in byte 1 of a
// pixel drawn with kRed. In the expected lines red marks a failed check, green a passed one and
// yellow a partly detected board.
const Rendrer::Colour kRed{255, 0, 0, 255};
const Rendrer::Colour kGreen{0, 255, 0, 255};
const Rendrer::Colour kYellow{255, 255, 0, 255};

// Rows are packed without padding, and the fill value goes into each byte, the fourth of a 4-byte
// pixel too. With the default of 0, any non-zero byte found later was drawn.
std::shared_ptr<RawRgbImage> Frame(int width, int height, int pixelSize = 3, uint8_t fill = 0) {
  auto frame = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
  std::memset(frame->Data(), fill, size_t(frame->SizeInBytes()));
  return frame;
}

// There is no bounds check, so x and y must lie inside the frame, and the pointer is good only as
// long as the frame lives.
const uint8_t* At(const RawRgbImage& frame, int x, int y) {
  return frame.Data() + y * frame.rowStride + x * frame.pixelSize;
}

// Compares the rows from fromRow up to, but not including, toRow. The width and pixel size come
// from `a` alone, so both frames must have the same layout.
bool SameRows(const RawRgbImage& a, const RawRgbImage& b, int fromRow, int toRow) {
  for (int y = fromRow; y < toRow; ++y) {
    if (std::memcmp(At(a, 0, y), At(b, 0, y), size_t(a.size.width * a.pixelSize)) != 0) {
      return false;
    }
  }
  return true;
}

ZqKeyValueList Size(int width, int height) { return ZqSize2<int>(width, height).AsList(); }

// Without a fill the "Fill" key is left out altogether instead of being stored as false; the "no
// fill" case depends on that. The corner count stays 0 although the board is found, so the
// "Chessboard found" line cannot hang on the count.
ZqKeyValueList Found(ZqKeyValueList incidence, ZqKeyValueList rotation, std::optional<ZqKeyValueList> fill) {
  ZqKeyValueList list;
  list.Add({"ImageSize", Size(1280, 720)});
  list.Add({"BoardSize", Size(8, 14)});
  list.Add({"ChessboardFound", true});
  list.Add({"CornersFound", 0});
  list.Add({"Incidence", incidence});
  list.Add({"Rotation", rotation});
  if (fill) {
    list.Add({"Fill", *fill});
  }
  return list;
}

// The threshold and direction are stored even when the angle is fine, yet the expected text shows
// them only for the failing case.
ZqKeyValueList Incidence(bool ok, double angle) {
  ZqKeyValueList list;
  list.Add({"IncidenceAngleOK", ok});
  list.Add({"IncidenceAngleInDegrees", angle});
  list.Add({"IncidenceAngleThresholdInDegrees", 2.0});
  list.Add({"IncidenceDirection", "Left tilt"});
  return list;
}

// No rotation threshold is stored here. The expected text still names one, with the sign of the
// angle: -3.26 gives "threshold = -2.0" and 3.26 gives "threshold = 2.0".
ZqKeyValueList Rotation(bool ok, double angle) {
  ZqKeyValueList list;
  list.Add({"RotationAngleOK", ok});
  list.Add({"RotationAngleInDegrees", angle});
  return list;
}

ZqKeyValueList Fill(bool centred, bool filled) {
  ZqKeyValueList list;
  list.Add({"Centered", centred});
  list.Add({"HorizontalFilledOK", filled});
  return list;
}

TEST(CenterOffsetEstimationTest, StatusLinesTellWhatToCorrect) {
  ZqKeyValueList notFound;
  notFound.Add({"ImageSize", Size(1280, 720)});
  notFound.Add({"ChessboardFound", false});
  notFound.Add({"CornersFound", 0});
  // The hint counts squares, one more than the corners each way, and names the height first: 9 by
  // 6 corners become "7x10", from 6 + 1 and 9 + 1.
  notFound.Add({"BoardSize", Size(9, 6)});
  ZqKeyValueList some;
  some.Add({"ImageSize", Size(1280, 720)});
  some.Add({"ChessboardFound", false});
  some.Add({"CornersFound", 17});
  ZqValueList corners;
  for (int i = 0; i < 17; ++i) {
    // The corners run from x = 900 to 1060 on row 600, well below the status lines, so text and
    // corners can be checked apart.
    corners.Add(ZqPoint2<float>(float(900 + 10 * i), 600).AsList());
  }
  some.Add({"Corners", corners});
  // The lines stand in drawing order, as the index of a line decides its height in the frame.
  struct Case {
    const char* name;
    ZqKeyValueList validation;
    std::vector<std::pair<std::string, Rendrer::Colour>> lines;
  };
  // The checks build on each other, and the first failure ends the list: in the "incidence" case
  // no rotation line follows, although the rotation is fine. The angles are chosen to show
  // rounding to one decimal, such as 2.54 to "2.5" and 1.26 to "1.3".
  const Case cases[] = {
      {"not found",
       notFound,
       {{"Chessboard not found", kRed}, {"Check chessboard size, expecting 7x10 squares", kRed}}},
      {"some corners", some, {{"Found only 17corners", kYellow}}},
      {"incidence",
       Found(Incidence(false, 2.54), Rotation(true, 0), Fill(true, true)),
       {{"Chessboard found", kGreen}, {"Incidence angle: 2.5, threshold = 2.0", kRed}, {"Left tilt", kRed}}},
      {"rotation to the left",
       Found(Incidence(true, 0.44), Rotation(false, -3.26), Fill(true, true)),
       {{"Chessboard found", kGreen},
        {"Incidence angle: 0.4", kGreen},
        {"Rotation angle: -3.3, threshold = -2.0", kRed}}},
      {"rotation to the right",
       Found(Incidence(true, 0.44), Rotation(false, 3.26), Fill(true, true)),
       {{"Chessboard found", kGreen},
        {"Incidence angle: 0.4", kGreen},
        {"Rotation angle: 3.3, threshold = 2.0", kRed}}},
      {"no fill",
       Found(Incidence(true, 0.44), Rotation(true, 1.26), std::nullopt),
       {{"Chessboard found", kGreen},
        {"Incidence angle: 0.4", kGreen},
        {"Rotation angle: 1.3", kGreen},
        {"Chessboard not centered", kRed}}},
      {"not filled",
       Found(Incidence(true, 0.44), Rotation(true, 1.26), Fill(true, false)),
       {{"Chessboard found", kGreen},
        {"Incidence angle: 0.4", kGreen},
        {"Rotation angle: 1.3", kGreen},
        {"Chessboard centered", kGreen},
        {"Chessboard fill not OK", kRed},
        {"Decrease distance to chessboard", kRed}}},
      {"all passed",
       Found(Incidence(true, 0.44), Rotation(true, 1.26), Fill(true, true)),
       {{"Chessboard found", kGreen},
        {"Incidence angle: 0.4", kGreen},
        {"Rotation angle: 1.3", kGreen},
        {"Chessboard centered", kGreen},
        {"Chessboard fill OK", kGreen}}},
  };
  for (const int pixelSize : {3, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(pixelSize));
      Rendrer rendrer;
      const ZqKeyValueList validation = c.validation;
      rendrer.validationProvider = [validation] { return validation; };
      const auto frame = Frame(1280, 720, pixelSize);
      // The same pointer must come back, since the overlay is drawn into the frame it was given.
      EXPECT_EQ(rendrer.ProcessFrame(frame), frame);
      const auto expected = Frame(1280, 720, pixelSize);
      for (size_t i = 0; i < c.lines.size(); ++i) {
        // The expectation uses the overlay's own DrawText, so it pins down wording, colour, order
        // and position but not the shape of the letters. The longest list has six lines, the last
        // at y = 200 + 30 * 5 = 350.
        Rendrer::DrawText(expected, c.lines[i].first, 1.0, {10, int(200 + 30 * i)}, c.lines[i].second, 2);
      }
      // Stopping at row 500 keeps the corners drawn around row 600 out of the comparison.
      EXPECT_TRUE(SameRows(*frame, *expected, 0, 500));
    }
  }
  // The incomplete board's corners were drawn.
  Rendrer rendrer;
  rendrer.validationProvider = [some] { return some; };
  const auto frame = Frame(1280, 720);
  rendrer.ProcessFrame(frame);
  EXPECT_FALSE(SameRows(*frame, *Frame(1280, 720), 590, 610));
}

TEST(CenterOffsetEstimationTest, ThePrincipalPointIsMarkedInTheFittedImage) {
  Rendrer rendrer;
  ZqKeyValueList validation;
  // Fitting 2592x1944 into 1280x720 scales by 720 / 1944, giving a 960 pixel wide image with a
  // margin of 160 on either side. The point (1296, 972) therefore lands at 160 + 480 = 640 and
  // 360.
  validation.Add({"ImageSize", Size(2592, 1944)});
  ZqKeyValueList principal;
  principal.Add({"PrincipalPoint", ZqPoint2<float>(1296, 972).AsList()});
  rendrer.validationProvider = [validation] { return validation; };
  rendrer.principalPointProvider = [principal] { return principal; };
  const auto frame = Frame(1280, 720);
  rendrer.ProcessFrame(frame);
  // The cross's centre (rounding may put it one pixel up) and its arms.
  EXPECT_EQ(At(*frame, 640, 359)[0], 255);
  // Both probes lie on diagonals through (640, 359), nine pixels up and left and eight pixels up
  // and right, so the arms are slanted.
  EXPECT_EQ(At(*frame, 631, 350)[0], 255);
  EXPECT_EQ(At(*frame, 648, 351)[0], 255);
  EXPECT_EQ(At(*frame, 640, 359)[1], 0);
  // The text, 10 pixels above the bottom of the fitted image, and no status lines.
  const auto expected = Frame(1280, 720);
  // The text starts 10 pixels inside the fitted image, at 160 + 10 = 170, not at the edge of the
  // frame.
  Rendrer::DrawText(expected, "Center found: ( 1296.0 , 972.0 )", 1.0, {170, 710}, kRed, 2);
  EXPECT_TRUE(SameRows(*frame, *expected, 380, 720));
  EXPECT_TRUE(SameRows(*frame, *Frame(1280, 720), 0, 340));

  // Without "ImageSize" nothing is drawn.
  Rendrer empty;
  // The point alone is not enough: the source size is needed to place it in the frame.
  empty.principalPointProvider = [principal] { return principal; };
  const auto untouched = Frame(1280, 720);
  empty.ProcessFrame(untouched);
  EXPECT_TRUE(SameRows(*untouched, *Frame(1280, 720), 0, 720));
}

TEST(CenterOffsetEstimationTest, TextHelpers) {
  EXPECT_EQ(Rendrer::ToString(1.26, 1), "1.3");
  EXPECT_EQ(Rendrer::ToString(2.0, 1), "2.0");
  // For a point the second argument does not set the number of decimals: 3 is passed and each
  // coordinate still shows one.
  EXPECT_EQ(Rendrer::ToString(ZqPoint2<float>(1296, 972.04f), 3), "( 1296.0 , 972.0 )");
  EXPECT_EQ(Rendrer::ToString(-17), "-17");
}

TEST(CenterOffsetEstimationTest, HistogramsGoToTheKeyValueStore) {
  const ZqScopedXdgFolders folders;
  CenterOffsetEstimationCalculator calculator;
  const auto black = Frame(64, 48);
  EXPECT_EQ(calculator.ProcessFrame(black), black);
  // Storing is off by default; the frame passes through and no key is written.
  EXPECT_FALSE(ZqKeyValueAtomicStore().HasKey("Histograms"));

  calculator.storeHistograms = true;
  struct Case {
    int pixelSize;
    uint8_t red, green, blue;
  };
  // The channels get different values in the last two cases, so mixed-up channels would show. The
  // 4-byte case leaves the fourth byte at 0, and no histogram is expected for it.
  for (const Case c : {Case{3, 0, 0, 0}, Case{3, 10, 20, 30}, Case{4, 40, 50, 60}}) {
    SCOPED_TRACE(int(c.red));
    const auto frame = Frame(64, 48, c.pixelSize);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        uint8_t* pixel = frame->Data() + y * frame->rowStride + x * c.pixelSize;
        pixel[0] = c.red;
        pixel[1] = c.green;
        pixel[2] = c.blue;
      }
    }
    calculator.ProcessFrame(frame);
    const ZqKeyValueList stored = ZqKeyValueAtomicStore().Load("Histograms");
    std::vector<std::string> keys;
    for (const auto& pair : stored) {
      keys.push_back(pair.Key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Blue", "Green", "Red"}));
    for (const auto& [key, value] : {std::pair{"Red", c.red}, {"Green", c.green}, {"Blue", c.blue}}) {
      const std::shared_ptr<const ZqDataBlock> block = stored.Get(key).Get<std::shared_ptr<const ZqDataBlock>>();
      // 256 bins of 4-byte floats make 1024 bytes. The size must be asserted first, as the loop
      // below reads all the bins through a raw pointer.
      ASSERT_EQ(block->Size(), 1024u);
      const float* counts = static_cast<const float*>(block->Data());
      for (int bin = 0; bin < 256; ++bin) {
        // The one filled bin holds 64 * 48 = 3072, the pixels of a single frame. Counts added up
        // over frames would leave 3072 in bin 0 from the black first case.
        EXPECT_EQ(counts[bin], bin == value ? 64.0f * 48 : 0.0f) << key << " " << bin;
      }
    }
  }
}

TEST(CenterOffsetEstimationTest, MediansOfTheExchangeNetworks) {
  int five[] = {5, 1, 4, 2, 3};
  EXPECT_EQ(opt_med5(five), 3);
  std::mt19937 random(7);
  // Only 101 different values are possible, so equal numbers turn up often, above all among 25,
  // and ties are tested too.
  std::uniform_int_distribution<int> values(-50, 50);
  struct Network {
    int size;
    int (*median)(int*);
  };
  for (const Network network : {Network{3, opt_med3}, Network{5, opt_med5}, Network{7, opt_med7}, Network{9, opt_med9},
                                Network{25, opt_med25}}) {
    for (int round = 0; round < 2000; ++round) {
      std::vector<int> data(size_t(network.size));
      for (int& v : data) {
        v = values(random);
      }
      std::vector<int> sorted = data;
      std::sort(sorted.begin(), sorted.end());
      // The networks exchange elements in place, so they get a copy and the input order is not
      // needed again.
      std::vector<int> work = data;
      ASSERT_EQ(network.median(work.data()), sorted[size_t(network.size / 2)]) << network.size;
      // The median must also be left in the middle slot, index 12 of 25 for example, and not just
      // be returned.
      ASSERT_EQ(work[size_t(network.size / 2)], sorted[size_t(network.size / 2)]);
      std::sort(work.begin(), work.end());
      // Sorting the result afterwards shows that values were only exchanged, none lost or doubled.
      // The network itself need not leave the array sorted.
      ASSERT_EQ(work, sorted);
    }
  }
}

}  // namespace

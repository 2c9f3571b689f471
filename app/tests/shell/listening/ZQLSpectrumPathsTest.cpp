// The spectrum geometry: band powers share each bin among the bands it overlaps, the bars span
// the tables' bands, the line paths are decimated to the display, snapping finds the band or the
// nearby peak, and curves without drawable bins draw nothing.
#include "ListeningPanelFixture.h"
#include "SpectrumFixtures.h"
#include "support/ZqTestTools.h"

#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>
#include <shell/listening/ZQLSpectrumPaths.h>
#include <shell/listening/ZQLSpectrumPlotView.h>

#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zqlspectrum_paths_test {

namespace {

using spectrum_test::ValuesCurve;

// The frame is set here because the x positions the tests compare come from the box's mapping of
// frequencies onto its width. The height stays at 200 for each caller, while the width decides how
// many points a decimated path may have.
std::shared_ptr<ZQLFrequencyPlotBox> Box(double width = 400.0) {
  std::shared_ptr<ZQLFrequencyPlotBox> box = ZQLSpectrumPlotView::DefaultPlotBox();
  box->setFrame(QRectF(0, 0, width, 200));
  return box;
}

// The points a path visits (move and line elements).
int Points(const QPainterPath& path) { return path.elementCount(); }

TEST(SpectrumPathsTest, OctaveAndThirdOctaveBarsSpanTheirBands) {
  const auto box = Box();
  // The arguments are the bin powers, the frequency of the first bin, the bin width and the
  // rendering mode. With 10 Hz bins the last of the 2049 lies at 2048 * 10 = 20480 Hz, so the bins
  // cover the range up to 20000 Hz.
  const ValuesCurve curve(std::vector<float>(2049, 1e-6f), 0.0f, 10.0f, OctaveBands);
  QPainterPath path;
  // One call gives both results: the centre frequencies with their levels are returned, and the
  // bars are added to the path.
  const ZQLSpectrumPaths::Bands octaves = ZQLSpectrumPaths::histogramPath(*box, curve, &path, 20.0, 20000.0);
  ASSERT_EQ(octaves.frequencies.size(), 10u);
  EXPECT_FLOAT_EQ(octaves.frequencies.front(), 31.5f);
  EXPECT_FLOAT_EQ(octaves.frequencies.back(), 16000.0f);
  // Ten bars of four elements, one move and three lines each, make elements 0 to 39. The tenth bar
  // therefore starts at element 36 and ends at 39.
  EXPECT_EQ(Points(path), 40) << "four points per bar";
  // The last bar runs from 11360 Hz to the end of the range.
  const QPointF last = path.elementAt(39);
  EXPECT_NEAR(last.x(), box->xForFrequencyInHz(20000.0), 1e-9);
  EXPECT_NEAR(path.elementAt(36).x, box->xForFrequencyInHz(11360.0), 1e-9);
  // A flat spectrum of 1e-6 per 10 Hz: the 1 kHz octave (710 to 1420 Hz) holds 71 bins of power.
  EXPECT_NEAR(octaves.values[5], 10.0 * std::log10(71e-6) + 120.0, 1e-3);

  const ValuesCurve thirds(std::vector<float>(2049, 1e-6f), 0.0f, 10.0f, ThirdOctaveBands);
  // A null path asks for the levels alone, as the exports need no bars.
  const ZQLSpectrumPaths::Bands bands = ZQLSpectrumPaths::histogramPath(*box, thirds, nullptr, 20.0, 20000.0);
  ASSERT_EQ(bands.frequencies.size(), 30u);
  EXPECT_FLOAT_EQ(bands.frequencies.front(), 25.0f);
  EXPECT_FLOAT_EQ(bands.frequencies.back(), 20000.0f);

  const ValuesCurve line(std::vector<float>(9, 1.0f), 0.0f, 10.0f, Line);
  // Caught by hand instead of with EXPECT_THROW because the message is compared too. FAIL leaves
  // the test if nothing is thrown.
  try {
    ZQLSpectrumPaths::histogramPath(*box, line, &path, 20.0, 20000.0);
    FAIL() << "a line curve made bars";
  } catch (const ZQLInvalidRenderingModeException& error) {
    EXPECT_EQ(std::string(error.what()),
              "-[ZQLSpectrumPlotView calculateHistogramPath:targetPath:fromFrequency:toFrequency:]");
  }
}

TEST(SpectrumPathsTest, BinsShareTheirPowerAmongTheBandsTheyOverlap) {
  // A bin of 100 Hz at 1400 Hz covers 1350 to 1450 Hz: 70 % below the octave edge of 1420 Hz.
  std::vector<float> values(41, 0.0f);
  values[14] = 1.0f;
  const ValuesCurve curve(values, 0.0f, 100.0f, OctaveBands);
  EXPECT_NEAR(ZQLSpectrumPaths::bandPower(curve, 710, 1420), 0.7, 1e-6);
  // The remaining 30 Hz of the bin go to the next octave. The two shares add up to 1, so no power
  // is lost or counted twice at an edge.
  EXPECT_NEAR(ZQLSpectrumPaths::bandPower(curve, 1420, 2840), 0.3, 1e-6);
  // A coarse bin (2000 Hz wide at 0 Hz covers -1000 to 1000 Hz) feeds many third octaves.
  std::vector<float> coarse(5, 0.0f);
  coarse[0] = 1.0f;
  // This bin covers 1000 to 3000 Hz, so the band around 1000 Hz gets a share of bin 0 as well as
  // touching the NaN. If NaN were added, that band's level would fail the comparison below and its
  // power would be absent from the sum.
  coarse[1] = std::nanf("");
  const ValuesCurve wide(coarse, 0.0f, 2000.0f, ThirdOctaveBands);
  const ZQLSpectrumPaths::Bands bands = ZQLSpectrumPaths::histogramPath(*Box(), wide, nullptr, 20.0, 20000.0);
  double sum = 0.0;
  for (double level : bands.values) {
    // Takes the 120 dB offset and the logarithm back, so that the bands can be added as powers.
    // Bands without power carry -1000 and are left out.
    if (level > -1000.0) sum += std::pow(10.0, (level - 120.0) / 10.0);
  }
  // The table starts at 22.4 Hz, so of the bin's 2000 Hz only 22.4 to 1000 Hz fall into bands:
  // 977.6 / 2000 = 0.4888.
  EXPECT_NEAR(sum, (1000.0 - 22.4) / 2000.0, 1e-5) << "the bin's share inside the table, the NaN bin adds nothing";
  // The bin's centre, 0 Hz, lies outside the first band, which still gets a level: the overlap
  // counts, not the centre.
  EXPECT_GT(bands.values[0], -1000.0);
  // A band no bin reaches shows no level.
  const ValuesCurve shortCurve(std::vector<float>(3, 1.0f), 0.0f, 10.0f, OctaveBands);
  // The three bins end at 25 Hz, far below the 710 Hz edge of the 1 kHz octave.
  EXPECT_EQ(ZQLSpectrumPaths::histogramPath(*Box(), shortCurve, nullptr, 20.0, 20000.0).values[5], -1000.0);
}

TEST(SpectrumPathsTest, TheWhiteNoiseBandsAgreeWithNumpy) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  // The fixed seed repeats the same noise in each run with the same standard library. Bin powers
  // of white noise are exponentially distributed, and a rate of 1e4 gives them a mean of 1e-4.
  std::mt19937 random(7);
  std::exponential_distribution<float> noise(1e4f);
  std::vector<float> values(4097);
  for (float& v : values) v = noise(random);
  // 4097 bins of 48000 / 8192 = 5.859 Hz reach 24000 Hz, beyond the highest band.
  const float df = 48000.0f / 8192.0f;
  const std::string data = ::testing::TempDir() + "white-noise-bins.txt";
  {
    // The enclosing block closes the stream, so the file is complete before Python reads it. Nine
    // significant digits bring a float back exactly.
    std::ofstream file(data);
    file.precision(9);
    for (float v : values) file << v << "\n";
  }
  for (uint64_t mode : {OctaveBands, ThirdOctaveBands}) {
    const ValuesCurve curve(values, 0.0f, df, mode);
    const ZQLSpectrumPaths::Bands bands = ZQLSpectrumPaths::histogramPath(*Box(), curve, nullptr, 20.0, 20000.0);
    const ZQLSpectrumPaths::BandTable& table =
        mode == OctaveBands ? ZQLSpectrumPaths::OctaveBands() : ZQLSpectrumPaths::ThirdOctaveBands();
    std::string edges;
    // A table of count bands has count + 1 edges, hence the <=. The script pairs neighbouring
    // edges into bands.
    for (int k = 0; k <= table.count; ++k) edges += (k ? "," : "") + std::to_string(table.edges[k]);
    std::string ours;
    for (double v : bands.values) ours += (ours.empty() ? "" : ",") + std::to_string(v);
    const std::string script = ::testing::TempDir() + "white-noise-bands.py";
    // The unnamed stream is destroyed at the end of the statement, which writes the script out
    // before it is run.
    std::ofstream(script)
        << "import numpy as np,sys\n"
           "v=np.loadtxt(sys.argv[1]);df=float(sys.argv[2])\n"
           "e=np.array([float(x) for x in sys.argv[3].split(',')])\n"
           "ours=np.array([float(x) for x in sys.argv[4].split(',')])\n"
           "f=np.arange(len(v))*df;lo=f-df/2;hi=f+df/2\n"
           "p=[np.sum(v*np.clip(np.minimum(hi,b)-np.maximum(lo,a),0,None)/df) for a,b in zip(e[:-1],e[1:])]\n"
           "ref=10*np.log10(np.array(p))+120\n"
           "sys.exit(0 if np.all(np.abs(ref-ours)<=0.05) else 1)\n";
    const std::string command =
        "/usr/bin/python3 " + script + " " + data + " " + std::to_string(df) + " " + edges + " " + ours;
    // The script exits with 0 only if each band agrees within 0.05 dB, and a failed start also
    // gives a nonzero status.
    EXPECT_EQ(std::system(command.c_str()), 0) << "mode " << mode;
  }
}

TEST(SpectrumPathsTest, LinePathsAreDecimatedToTheDisplay) {
  const auto box = Box(400.0);
  const ValuesCurve line(std::vector<float>(4097, 1e-6f), 0.0f, 24000.0f / 4096.0f, Line);
  QPainterPath stroke;
  QPainterPath fill;
  ZQLSpectrumPaths::simpleLinePath(*box, line, &stroke, &fill, box->minFrequencyInHz(), box->maxFrequencyInHz());
  EXPECT_LE(Points(stroke), 161) << "a point per 2.5 points of width";
  // The lower bound is needed because an empty path would pass the check above: 400 / 2.5 gives at
  // most 160 steps and so 161 points.
  EXPECT_GT(Points(stroke), 20);
  EXPECT_EQ(Points(fill), Points(stroke) + 3) << "closed along the bottom";

  const ValuesCurve minMax(std::vector<float>(4097, 1e-6f), 0.0f, 24000.0f / 4096.0f, MinMaxLine);
  QPainterPath mean;
  QPainterPath under;
  QPainterPath envelope;
  ZQLSpectrumPaths::linePath(*box, minMax, &mean, &under, &envelope, box->minFrequencyInHz(), box->maxFrequencyInHz(),
                             1.0);
  EXPECT_LE(Points(mean), 402) << "a point per pixel column";
  // With n points in the mean line, the envelope has n going forward and n - 1 coming back.
  EXPECT_EQ(Points(envelope), 2 * Points(mean) - 1) << "maxima forward, minima back";
  // A curve in Line mode belongs to simpleLinePath; linePath refuses it.
  EXPECT_THROW(ZQLSpectrumPaths::linePath(*box, line, &mean, nullptr, nullptr, 20, 20000, 1.0),
               ZQLInvalidRenderingModeException);
}

TEST(SpectrumPathsTest, CurvesWithoutDrawableBinsDrawNothing) {
  const auto box = Box();
  const ValuesCurve empty({}, 0.0f, 10.0f, Line);
  // Its two bins lie at 0 and 5 Hz, both under the 20 Hz at which the range starts.
  const ValuesCurve below(std::vector<float>(2, 1.0f), 0.0f, 5.0f, Line);
  const ValuesCurve emptyMinMax({}, 0.0f, 10.0f, MinMaxLine);
  QPainterPath stroke;
  QPainterPath fill;
  QPainterPath envelope;
  ZQLSpectrumPaths::simpleLinePath(*box, empty, &stroke, &fill, 20, 20000);
  ZQLSpectrumPaths::simpleLinePath(*box, below, &stroke, &fill, 20, 20000);
  ZQLSpectrumPaths::linePath(*box, emptyMinMax, &stroke, &fill, &envelope, 20, 20000, 1.0);
  EXPECT_TRUE(stroke.isEmpty() && fill.isEmpty() && envelope.isEmpty());
  // The view's band export without a curve gives empty arrays.
  listening_test::Application();
  ZQLSpectrumPlotView view;
  const ZQLSpectrumPaths::Bands bands = view.calculateFrequencyAndDecibelValueFromFrequency(20.0, 20000.0);
  EXPECT_TRUE(bands.frequencies.empty() && bands.values.empty());
}

TEST(SpectrumPathsTest, SnappingFindsTheBandOrTheNearbyPeak) {
  const auto box = Box();
  const ValuesCurve octaves(std::vector<float>(2049, 1e-6f), 0.0f, 10.0f, OctaveBands);
  double f = 22.0;
  // Frequency and level go in as the pointer's position and come back changed. Here the pointer
  // lies below any bar, and the frequency snaps from 22 Hz to the band's centre.
  double v = -2000.0;
  EXPECT_TRUE(ZQLSpectrumPaths::snapFrequency(*box, octaves, f, v));
  EXPECT_FLOAT_EQ(f, 31.5);
  f = 22721.0;
  EXPECT_FALSE(ZQLSpectrumPaths::snapFrequency(*box, octaves, f, v));
  // Beyond the last band the level becomes -1000 while the frequency stays as it was.
  EXPECT_EQ(v, -1000.0);
  EXPECT_EQ(f, 22721.0);

  std::vector<float> values(2049, 1e-8f);
  // Bin 101 lies at 1010 Hz with 10 * log10(1e-3) + 120 = 90 dB, while its neighbours lie at 40
  // dB. The pointer at 1000 Hz and 0 dB is near enough and below the peak, so it snaps; at 100 dB
  // it is above.
  values[101] = 1e-3f;
  const ValuesCurve line(values, 0.0f, 10.0f, MinMaxLine);
  f = 1000.0;
  v = 0.0;
  EXPECT_TRUE(ZQLSpectrumPaths::snapFrequency(*box, line, f, v));
  EXPECT_DOUBLE_EQ(f, 1010.0);
  EXPECT_NEAR(v, 90.0, 1e-4);
  f = 1000.0;
  v = 100.0;
  EXPECT_FALSE(ZQLSpectrumPaths::snapFrequency(*box, line, f, v)) << "the peak lies below the pointer";
  const ValuesCurve empty({}, 0.0f, 10.0f, Line);
  EXPECT_FALSE(ZQLSpectrumPaths::snapFrequency(*box, empty, f, v));
  EXPECT_EQ(v, -1000.0);
  const ValuesCurve reaching(std::vector<float>(4097, 1.0f), 0.0f, 24000.0f / 4096.0f, Line);
  // 30000 Hz would be index 5120 at 5.859 Hz per bin; indices are held to 0 and the last bin.
  EXPECT_EQ(ZQLSpectrumPaths::valueIndexForFrequency(30000.0, reaching), 4096);
  EXPECT_EQ(ZQLSpectrumPaths::valueIndexForFrequency(-5.0, reaching), 0);
}

}  // namespace

}  // namespace zqlspectrum_paths_test

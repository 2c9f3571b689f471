/*
 * Pins down the text behind each listed format constant and the rule that formats compare by that
 * text. One test walks a table of constants, the other tries near misses.
 */
#include <zqf/stream/BlockSourceFormat.h>

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(BlockSourceFormatTest, ConstantsCarryTheirTexts) {
  struct Case {
    const BlockSourceFormat::FormatType& format;
    const char* text;
  };
  const Case cases[] = {{BlockSourceFormat::Unknown, "Unknown"},
                        {BlockSourceFormat::Video::H264, "VideoH264"},
                        {BlockSourceFormat::Video::JPEG, "VideoJPEG"},
                        {BlockSourceFormat::Video::RAW10, "VideoRAW10"},
                        {BlockSourceFormat::ArrayAudio::PcmSignedInt16, "ArrayAudioPcmSignedInt16"},
                        {BlockSourceFormat::ArrayAudio::FLAC, "ArrayAudioFLAC"},
                        {BlockSourceFormat::GeoPosition::Gpsd_Json_v_3_9, "Gpsd_Json_v_3_9"},
                        {BlockSourceFormat::GeoPosition::GNSS_1_0, "GNSS_1_0"},
                        {BlockSourceFormat::GeoPosition::Merrow1_0, "Merrow1_0"},
                        {BlockSourceFormat::Audio::InterleavedPcm16LE, "InterleavedPcm16LE"}};
  // Ordering is tested here as well: the set drops a format that its ordering cannot tell from one
  // already inserted.
  std::set<BlockSourceFormat::FormatType> distinct;
  for (const auto& c : cases) {
    EXPECT_EQ(c.format.Text(), c.text);
    // A format built at run time from the same text must equal the constant, not just print alike.
    EXPECT_EQ(c.format, BlockSourceFormat::FormatType(c.text));
    distinct.insert(c.format);
  }
  // One entry per row of the table, so a new row must raise this number.
  EXPECT_EQ(distinct.size(), 10u);
}

TEST(BlockSourceFormatTest, ComparesByExactText) {
  EXPECT_EQ(BlockSourceFormat::FormatType("VideoH264"), BlockSourceFormat::FormatType("VideoH264"));
  // Differs only in the case of its letters.
  EXPECT_NE(BlockSourceFormat::FormatType("videoh264"), BlockSourceFormat::Video::H264);
  // Unknown carries the text "Unknown", so an empty text is a different format.
  EXPECT_NE(BlockSourceFormat::Unknown, BlockSourceFormat::FormatType(""));
}

}  // namespace

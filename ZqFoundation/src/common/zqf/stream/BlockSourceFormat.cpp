/*
 * Defines the format constants, each a FormatType built from a text and grouped in nested
 * namespaces by kind of data. The texts follow no single pattern: H264 reads "VideoH264", but
 * InterleavedPcm16LE has no Audio prefix.
 */
#include <zqf/stream/BlockSourceFormat.h>

namespace BlockSourceFormat {

const FormatType Unknown("Unknown");

namespace Video {
const FormatType H264("VideoH264");
const FormatType JPEG("VideoJPEG");
const FormatType RAW10("VideoRAW10");
}  // namespace Video

namespace ArrayAudio {
const FormatType PcmSignedInt16("ArrayAudioPcmSignedInt16");
const FormatType FLAC("ArrayAudioFLAC");
}  // namespace ArrayAudio

namespace GeoPosition {
const FormatType Gpsd_Json_v_3_9("Gpsd_Json_v_3_9");
const FormatType GNSS_1_0("GNSS_1_0");
const FormatType Merrow1_0("Merrow1_0");
}  // namespace GeoPosition

namespace Audio {
const FormatType InterleavedPcm16LE("InterleavedPcm16LE");
}  // namespace Audio

}  // namespace BlockSourceFormat

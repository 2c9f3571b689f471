#pragma once

#include <modules/diagnostics/ZqAudioImageParameters.h>

#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <memory>

class PlaybackStreamGroup;

namespace ZqAudioImageCalculator {

// Plays [start, end] of an open recording offline through a detached signal path and a blocking
// sound visualisation made from `params`, and returns every map it calculated:
//   {"meta": {"width", "height", "coords": [{"x", "y", "z"} per plot point]} (empty without maps),
//    "images": [[level per plot point, row by row] per map]}
// or, with dumpImages, writes each map's levels as raw 32-bit floats to
// "<dumpFolder>/audio_image_<n>" (n counting from 0) and returns
//   {"msg": "images dumped to files", "folder", "fileNameRegexp": "audio_image_\d", "dataType": "float32"}.
// ZqTimestamp::DistantPast() as start is the recording's start, ZqTimestamp::DistantFuture() as
// end its end plus 256/44100 s. The arrays' microphone monitors are switched as
// enableMicrophoneMonitor says and stay so. Blocks the caller's thread until done. Throws
// std::runtime_error for a recording without arrays, a narrowband frequency outside 0 to fs/2,
// a lower cut-off above the upper one or above fs/2 (fs: the first array's beamforming rate);
// the errors of the configurations, the dump files and the run pass through.
ZqKeyValueList CalculateAudioImages(std::shared_ptr<PlaybackStreamGroup> group, AudioImageParameters params,
                                    ZqTimestamp start, ZqTimestamp end);

}  // namespace ZqAudioImageCalculator

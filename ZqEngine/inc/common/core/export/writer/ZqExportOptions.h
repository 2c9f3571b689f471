#pragma once

#include <cstdint>
#include <string>
#include <variant>

// The options of one scene export: the general options and one record per export mode, plain
// values. The mode's record travels in ZqExportModeOptions, whose alternatives keep this order
// (the index chooses the mode).

// What every mode takes.
struct ZqExportGeneralOptions {
  // The output path chosen by the user without its file ending; each mode appends its own.
  std::string path;
  // 1: a mode that ends neither cancelled nor failed shows its file in the file manager.
  int32_t openFileOnCompletion = 0;
};

// One mono WAV file per microphone of the scene's recording.
struct ZqExportChannelDataOptions {};

// The scene's range of the recording as an int16 folder recording.
struct ZqExportZqlInt16Options {};

// The one listening beam of the scene as a UFF dataset 58 file.
struct ZqExportUFF58Options {};

// The scene's range of the recording as a new recording file.
struct ZqExportSplitFileOptions {
  // 0: the array audio is stored as FLAC; any other value keeps the stored format.
  int32_t audioFormat = 0;
  // 0: the video is stored as H.264; any other value keeps the stored format.
  int32_t videoFormat = 0;
};

// The listening beams as a stereo WAV file, optionally with one mono file per beam.
struct ZqExportWavOptions {
  // 1: one mono WAV file per listening beam in the "-singlebeams/" folder beside the stereo file.
  int32_t singleBeamWavs = 0;
  // Non-zero: the microphone monitors of the exported arrays are inactive while rendering.
  int32_t disableMicrophoneMonitor = 0;
};

// The camera picture with the sound map and the beams as an MPEG-4 movie with the listening sound.
struct ZqExportMpeg4Options {
  enum BeamIndicatorInVideo : int32_t {
    ShowBeamIndicator = 0,  // the beam markers are drawn into the movie
    NoBeamIndicator = 1,    // they are not (also any value other than 0)
  };
  // The movie's frame size.
  enum VideoOutputFormat : int32_t {
    Video720p = 0,   // 1280 x 720, drawn at scale factor 1 (also any value other than 1)
    Video1080p = 1,  // 1920 x 1080, drawn at scale factor 2
  };

  BeamIndicatorInVideo beamIndicator = ShowBeamIndicator;
  // 1: the footer's time is UTC with " UTC"; other values: local time with its zone.
  int32_t timeInUtc = 1;
  // 0: the main video as the scene's layout chooses it; 1 to 4: that entry (from 0) of the
  // source's video streams.
  int32_t videoSource = 0;
  VideoOutputFormat videoOutputFormat = Video720p;
  ZqExportWavOptions wavOptions;
  // 1: the WAV outputs are written besides the movie.
  uint8_t exportWav = 0;
};

using ZqExportModeOptions = std::variant<ZqExportChannelDataOptions, ZqExportZqlInt16Options, ZqExportUFF58Options,
                                         ZqExportSplitFileOptions, ZqExportMpeg4Options, ZqExportWavOptions>;

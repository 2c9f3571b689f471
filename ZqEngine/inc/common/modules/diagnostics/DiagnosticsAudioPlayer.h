#pragma once

#include <zqf/time/ZqTimeInterval.h>

#include <cstdint>
#include <filesystem>
#include <string>

// The reference chirp of the microphone test: where it lies, how long it plays, whether this unit
// plays it itself, and playing it through an outside command-line player. Keeps no state but the
// player setting; callable from any thread.
namespace DiagnosticsAudioPlayer {

// True for units whose host name begins with "WDU-" (any case) and on desktop hosts.
bool SupportedOnThisPlatform();

// The program that plays a WAV file named by its one argument and exits 0 when done; looked up
// on the search path unless it holds a slash. Default "aplay".
std::string PlayerProgram();
void SetPlayerProgram(std::string program);

// Playing time of PCM data: data bytes / (channels x whole bytes per sample x rate). Samples that
// do not fill whole bytes take the bytes their block alignment stores (12 bits take 2 bytes).
// Zero when the frame size is zero.
ZqTimeInterval DurationOfData(int channels, int bitsPerSample, int sampleRate, uint64_t dataBytes);

namespace Chirp {
// "diagnostics/lin_chirp_100to8000Hz_fs44100_20sec.wav" in the platform's resources folder.
std::filesystem::path Path();
// Playing time of the chirp file; the WAV reader's errors pass unchanged.
ZqTimeInterval Duration();
// Plays the chirp once and returns when the player has ended. The path reaches the player as one
// argument, never through a shell. Throws std::runtime_error "Failed to play chirp sound (aplay
// returned code N)" for an exit code N other than 0 (a signal's number when a signal ended it),
// and std::system_error when the player cannot be started or waited for.
void Play();
}  // namespace Chirp

}  // namespace DiagnosticsAudioPlayer

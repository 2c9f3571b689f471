/*
 * Plays a fixed test sound by running an external player program and tells how long that sound
 * lasts. Chirp::Play starts the program named by PlayerProgram on the wave file and blocks until
 * it ends; Chirp::Duration works the length out from the format and size the file reader gives.
 * The program name is shared state behind a mutex and is copied out, so a change affects the next
 * Play and not one under way.
 */
#include <modules/diagnostics/DiagnosticsAudioPlayer.h>

#include <core/stream/wav/ZqWaveFileReader.h>
#include <zqf/platform/ZqPlatform.h>

#include <spawn.h>
#include <sys/wait.h>
#include <cctype>
#include <cerrno>
#include <locale>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

extern char** environ;

namespace DiagnosticsAudioPlayer {
namespace {

std::mutex gPlayerMutex;
std::string gPlayerProgram = "aplay";

}  // namespace

bool SupportedOnThisPlatform() {
  ZqPlatform* platform = ZqPlatform::GetInstance();
  std::string host = platform->GetHostname();
  const std::locale locale;
  for (char& c : host) c = std::toupper(c, locale);
  if (host.size() >= 4 && host.compare(0, 4, "WDU-") == 0) return true;
  const ZqPlatform::OperatingSystem system = platform->GetHostOperatingSystem().first;
  return system == ZqPlatform::OperatingSystem::MacOs || system == ZqPlatform::OperatingSystem::Linux;
}

std::string PlayerProgram() {
  std::lock_guard lock(gPlayerMutex);
  return gPlayerProgram;
}

void SetPlayerProgram(std::string program) {
  std::lock_guard lock(gPlayerMutex);
  gPlayerProgram = std::move(program);
}

// Bits are rounded up to whole bytes, so 12-bit samples take 2. Mono 16-bit sound at 44100 Hz
// needs 88200 bytes a second, which makes 1764000 bytes last 20 seconds.
ZqTimeInterval DurationOfData(int channels, int bitsPerSample, int sampleRate, uint64_t dataBytes) {
  const int64_t bytesPerSample = (static_cast<int64_t>(bitsPerSample) + 7) / 8;
  const int64_t bytesPerSecond = static_cast<int64_t>(channels) * bytesPerSample * sampleRate;
  // A format with a zero figure would divide by zero; it counts as no duration.
  if (bytesPerSecond <= 0) return ZqTimeInterval::Seconds(0.0);
  return ZqTimeInterval::Seconds(static_cast<double>(dataBytes) / static_cast<double>(bytesPerSecond));
}

namespace Chirp {

std::filesystem::path Path() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "diagnostics" /
         "lin_chirp_100to8000Hz_fs44100_20sec.wav";
}

ZqTimeInterval Duration() {
  ZqWaveFileReader reader(Path().string());
  return DurationOfData(reader.GetChannels(), reader.GetBitsPerSample(), reader.GetSampleRate(),
                        reader.BytesAvailable());
}

void Play() {
  const std::string program = PlayerProgram();
  const std::string path = Path().string();
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
  // Nothing of this process but its standard streams reaches the player (a recording's file
  // among them would outlive this process in it).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), "Cannot start " + program);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // A signal handled during the wait interrupts it without the child having ended, so the wait
    // is repeated.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "wait error");
  }
  // waitpid packs the outcome into one number: exit code 1 arrives as 256 on Linux and has to be
  // unpacked. A player killed by signal 9 is reported as code 9.
  int code = status;
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    code = WTERMSIG(status);
  }
  if (code != 0) {
    throw std::runtime_error("Failed to play chirp sound (aplay returned code " + std::to_string(code) + ")");
  }
}

}  // namespace Chirp
}  // namespace DiagnosticsAudioPlayer

#pragma once

#include <filesystem>
#include <memory>

class WavWriter;

// A 16-bit PCM WAV file written block by block under a temporary path and moved to its final
// path (replacing a file there) when the helper is destroyed, so the final path never shows a
// half-written file. Shared by whoever feeds it; the last holder's release finishes the file.
// The writer serialises the blocks; blocks of the wrong width are refused by it.
class AudioExporterHelper {
 public:
  // Creates the temporary file with its header at once; throws the stream's error when it
  // cannot be created.
  AudioExporterHelper(const std::filesystem::path& temporaryPath, const std::filesystem::path& finalPath,
                      double sampleRate, bool stereo);
  // Completes the header and moves the file. A failed move is logged and the complete file
  // stays at the temporary path (see Finish()).
  ~AudioExporterHelper();
  AudioExporterHelper(const AudioExporterHelper&) = delete;
  AudioExporterHelper& operator=(const AudioExporterHelper&) = delete;

  void AddStereoSoundData(const float* left, const float* right, long long count);
  void AddMonoSoundData(const float* samples, long long count);

  // Completes the file and moves it now; later calls and the destructor do nothing. Returns
  // whether the file reached its final path; when it did not, the complete file stays at the
  // temporary path, logged.
  bool Finish();
  // Finish without the move: the temporary file is removed.
  void Discard();

  const std::filesystem::path& GetFinalPath() const { return mFinalPath; }
  const std::filesystem::path& GetTemporaryPath() const { return mTemporaryPath; }

 private:
  std::unique_ptr<WavWriter> mWriter;
  std::filesystem::path mTemporaryPath;
  std::filesystem::path mFinalPath;
  bool mDone = false;
};

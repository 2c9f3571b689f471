/*
 * Writes sound to a WAV file at a temporary path and renames it to the final path when it is
 * complete. The constructor already starts the writing, and the add methods hand samples straight
 * to the writer. Finish or Discard ends it; they share mDone, so only the first of them acts. The
 * destructor calls Finish, so a helper that is simply dropped still delivers its file.
 */
#include <core/export/session/AudioExporterHelper.h>

#include <core/audio/effects/WavWriter.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <exception>

AudioExporterHelper::AudioExporterHelper(const std::filesystem::path& temporaryPath,
                                         const std::filesystem::path& finalPath, double sampleRate, bool stereo)
    : mTemporaryPath(temporaryPath), mFinalPath(finalPath) {
  mWriter = std::make_unique<WavWriter>(mTemporaryPath.string(), sampleRate, stereo ? 2 : 1,
                                        ZqTimeRange(ZqTimestamp::Now(), ZqTimestamp::DistantFuture()),
                                        WaveHeader::WavFormat(0));
  mWriter->StartWriting(true);
}

AudioExporterHelper::~AudioExporterHelper() {
  // An exception leaving a destructor would end the program, so it is logged here.
  try {
    Finish();
  } catch (const std::exception& error) {
    ZqPrintError("AudioExporterHelper: could not finish %s: %s", mFinalPath.c_str(), error.what());
  }
}

void AudioExporterHelper::AddStereoSoundData(const float* left, const float* right, long long count) {
  mWriter->AddStereoData(left, right, static_cast<int>(count));
}

void AudioExporterHelper::AddMonoSoundData(const float* samples, long long count) {
  mWriter->AddMonoData(samples, static_cast<int>(count));
}

bool AudioExporterHelper::Finish() {
  if (mDone) return false;
  // Set before StopWriting, so that the destructor does not try again after a throw.
  mDone = true;
  mWriter->StopWriting(true);
  if (ZqFileSystemUtils::Rename(mTemporaryPath, mFinalPath, false)) return true;
  // The only copy of the sound: it stays where it was written.
  ZqPrintError("AudioExporterHelper: the WAV file could not be moved to %s; it stays at %s", mFinalPath.c_str(),
               mTemporaryPath.c_str());
  return false;
}

void AudioExporterHelper::Discard() {
  if (mDone) return;
  mDone = true;
  mWriter->StopWriting(false);
  ZqFileSystemUtils::DeleteFile(mTemporaryPath);
}

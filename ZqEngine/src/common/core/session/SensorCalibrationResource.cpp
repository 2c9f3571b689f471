/*
 * Runs sensor calibration for a session and answers commands about it with key-value replies.
 * SessionWillStart makes a calibrator, HandleCommand selects the array named in the arguments and
 * passes the command on, and SessionWillTerminate lets the calibrator go. A client polls GetState;
 * the poll that first sees a finished calibration with a dataset also writes it to a new folder.
 * The mutex covers the calibrator pointer and the result location, while the calibrator's own work
 * runs outside it.
 */
#include <core/session/SensorCalibrationResource.h>

#include <core/sensor/SensorCalibrationDataset.h>

#include <core/source/query/SourceQueryResult.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

// Upper bound, inclusive, for the range check in HandleGetState and the name search in
// HandleSwitchState. A state added after this one in the enum stays unknown to both until the
// constant moves.
constexpr int32_t kLastState = SensorCalibrator::CalibrationAccGyroNotAccepted;

// Switches on the underlying numbers, so the texts in the replies depend on the numbering of
// ZqSensorType. A number outside 0 to 4 gives "Unknown" instead of failing.
std::string SensorTypeName(ZqSensorType type) {
  switch (static_cast<int32_t>(type)) {
    case 0:
      return "Accelerometer";
    case 1:
      return "Gyro";
    case 2:
      return "Magnetometer";
    case 3:
      return "Temperature";
    case 4:
      return "ExternalInput";
    default:
      return "Unknown";
  }
}

// "partId", "instanceId" (decimal text) and "sensorType" of a sensor.
ZqKeyValueList SensorOf(const ZqSensorStream& key) {
  return ZqKeyValueList{{"partId", ZqValue(std::to_string(key.partId))},
                        {"instanceId", ZqValue(std::to_string(key.instanceId))},
                        {"sensorType", ZqValue(SensorTypeName(key.sensorType))}};
}

// Gives one entry per sensor: the three identifying fields of SensorOf plus "data", its points in
// their stored order. A sensor without points keeps its entry, with an empty list.
ZqValueList Samples(const SensorCalibrationDataset::Samples& samples) {
  ZqValueList sensors;
  for (const auto& [key, points] : samples) {
    ZqValueList data;
    for (const auto& point : points) {
      data.Add(ZqPoint3Serializer<double>::AsValue(point));
    }
    ZqKeyValueList sensor = SensorOf(key);
    sensor.Add({"data", data});
    sensors.Add(sensor);
  }
  return sensors;
}

}  // namespace

SensorCalibrationResource::SensorCalibrationResource(std::shared_ptr<SourceQueryResult> sourceQuery,
                                                     CalibratorFactory factory)
    : mSourceQuery(std::move(sourceQuery)), mFactory(std::move(factory)) {
  // An empty factory means the real calibrator; a caller that passes its own decides what
  // SessionWillStart creates.
  if (!mFactory) {
    mFactory = [](std::shared_ptr<SourceQueryResult> sources) {
      return std::make_unique<SensorCalibrator>(std::move(sources));
    };
  }
}

// Takes the parent of the log directory, so logs in "x/logs" put the results in
// "x/sensor-calibration", beside the logs and not among them.
std::filesystem::path SensorCalibrationResource::ResultsFolder() {
  // The user's state folder ("<state>/Brellix"), which holds the logs too.
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Logs).parent_path() /
         "sensor-calibration";
}

void SensorCalibrationResource::SessionWillStart() {
  // The factory runs before the lock is taken, so a slow construction does not hold up commands.
  // It may return null, in which case commands report "not started".
  std::shared_ptr<SensorCalibrator> calibrator = mFactory ? mFactory(mSourceQuery) : nullptr;
  std::lock_guard<std::mutex> lock(mMutex);
  mCalibrator = std::move(calibrator);
  mResultsSaved = false;
}

void SensorCalibrationResource::SessionWillTerminate() {
  std::shared_ptr<SensorCalibrator> calibrator;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Moved out under the lock and released after it, so the calibrator's destructor does not run
    // with the mutex held. A command still working with its own copy puts the destruction off
    // until it returns.
    calibrator = std::move(mCalibrator);
    mCalibrator.reset();
  }
  calibrator.reset();
  mSourceQuery.reset();
}

ZqKeyValueList SensorCalibrationResource::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
  const std::string identifier = arguments.Get("arrayIdentifier").GetString();
  std::shared_ptr<SensorCalibrator> calibrator;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The copy keeps the calibrator alive for this call even if the session ends meanwhile. The
    // handlers fetch it again and check it again, since it may have gone in between.
    calibrator = mCalibrator;
  }
  if (!calibrator) {
    throw std::runtime_error("SensorCalibrationResource: not started");
  }
  // Must come before the dispatch: GetProgress and GetCalibrationDataset take no identifier. It
  // also runs for a command that turns out to be unknown.
  calibrator->SelectArray(identifier);
  if (command == "SwitchState") {
    return HandleSwitchState(arguments, identifier);
  }
  if (command == "GetMethod") {
    return HandleGetMethod(arguments, identifier);
  }
  if (command == "GetState") {
    return HandleGetState(identifier);
  }
  throw std::runtime_error("Command not found '" + command + "'");
}

ZqKeyValueList SensorCalibrationResource::HandleGetState(const std::string& arrayIdentifier) {
  std::shared_ptr<SensorCalibrator> calibrator;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    calibrator = mCalibrator;
  }
  if (!calibrator) {
    throw std::runtime_error("SensorCalibrationResource: not started");
  }
  const int32_t state = calibrator->GetCurrentState(arrayIdentifier);
  // Checked while still a plain number, so a value outside the enum is not cast and looked up as a
  // name.
  if (state < 0 || state > kLastState) {
    throw std::runtime_error("Unknown State");
  }
  ZqKeyValueList reply{{"state", ZqValue(SensorCalibratorStateName(static_cast<SensorCalibrator::State>(state)))}};
  if (state == SensorCalibrator::CalibrationDoneWaitingForWrite) {
    const auto dataset = calibrator->GetCalibrationDataset();
    if (dataset) {
      // The raw samples are tied to the corrected ones: the reply carries both lists or neither.
      // "calibrations" is added whenever there is a dataset, even if the list is empty.
      if (!dataset->rotatingCorrectedSamples.empty()) {
        reply.Add({"corrected", Samples(dataset->rotatingCorrectedSamples)});
        reply.Add({"raw", Samples(dataset->rotatingSamples)});
      }
      ZqValueList calibrations;
      for (const auto& [key, result] : dataset->calibrations) {
        ZqKeyValueList entry = SensorOf(key);
        entry.Add({"result", result});
        calibrations.Add(entry);
      }
      reply.Add({"calibrations", calibrations});
      bool unsaved = false;
      // Polls may come again and again, or at the same time, but one alone turns the flag from
      // false to true and saves. The next poll finds true, the exchange fails and nothing is
      // written. SessionWillStart sets the flag back.
      if (mResultsSaved.compare_exchange_strong(unsaved, true)) {
        SaveResults(*dataset, arrayIdentifier);
      }
    }
    std::string location;
    {
      // Read under the lock because SaveResults may be setting it on another thread. An empty
      // location leaves "url" out of the reply.
      std::lock_guard<std::mutex> lock(mMutex);
      location = mResultLocation;
    }
    if (!location.empty()) {
      reply.Add({"url", ZqValue(location)});
    }
  }
  if (state == SensorCalibrator::ArrayLayingUpRunning || state == SensorCalibrator::ArrayLayingDownRunning) {
    const SensorCalibrator::Progress progress = calibrator->GetProgress();
    reply.Add({"numSamples", ZqValue(std::to_string(progress.numSamples))});
    reply.Add({"progress", ZqValue(std::to_string(progress.percentage))});
  }
  return reply;
}

// Throws if the array is gone or the folder cannot be made, and the exception passes through
// HandleGetState to whoever sent the command.
void SensorCalibrationResource::SaveResults(const SensorCalibrationDataset& dataset,
                                            const std::string& arrayIdentifier) {
  std::shared_ptr<SensorCalibrator> calibrator;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    calibrator = mCalibrator;
  }
  const auto array = calibrator ? calibrator->FindArray(arrayIdentifier) : nullptr;
  if (!array) {
    throw std::runtime_error("No array with identifier '" + arrayIdentifier + "'");
  }
  std::string time = ZqTimestamp::Now().ToIso8601(0);
  // Takes out the separators, as a colon is not allowed in file names on some systems; a time of
  // 07:08:09 becomes 070809.
  time.erase(std::remove_if(time.begin(), time.end(), [](char c) { return c == '-' || c == ':'; }), time.end());
  const std::filesystem::path base = ResultsFolder();
  std::filesystem::create_directories(base);
  // Applied even if the folder was there before, so that an older one with wider permissions is
  // narrowed to the owner too.
  std::filesystem::permissions(base, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  // A folder of our own, made here and now: never one that was there before (or a link to one).
  const std::string name = "sensor-calibration-" + array->GetArrayInformation().serialNumber + "-" + time;
  std::filesystem::path folder = base / name;
  // Testing for the folder and making it are one step in mkdir, which leaves no gap for another
  // process. If the name is taken, the loop tries "-1", then "-2" and so on; an error other than
  // EEXIST would repeat for each name, so it ends the loop.
  for (int n = 1; ::mkdir(folder.c_str(), 0700) != 0; ++n) {
    if (errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "Cannot make " + folder.string());
    }
    folder = base / (name + "-" + std::to_string(n));
  }
  // The mode given to mkdir is reduced by the process's umask; this sets the owner's full rights
  // whatever the umask is.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  SensorCalibrationStorage::SaveCalibrationToDirectory(dataset, folder);
  // The location is published after the save has returned, so a failed save does not announce its
  // folder.
  std::lock_guard<std::mutex> lock(mMutex);
  mResultLocation = folder.string();
}

// Reports failures as an "error" reply, unlike HandleGetState, which lets them out as exceptions.
// This covers an unknown state name, a missing calibrator and what SwitchToState throws, as long
// as it derives from std::exception.
ZqKeyValueList SensorCalibrationResource::HandleSwitchState(const ZqKeyValueList& arguments,
                                                            const std::string& arrayIdentifier) {
  try {
    const std::string name = arguments.Get("newState").GetString();
    int32_t found = 0;
    // Searches the names by number: the name of state 2 stops the loop with found at 2, and a name
    // that fits none leaves it at kLastState + 1, which is refused below.
    while (found <= kLastState && name != SensorCalibratorStateName(static_cast<SensorCalibrator::State>(found))) {
      ++found;
    }
    if (found > kLastState) {
      throw std::runtime_error("Unknown State string");
    }
    std::shared_ptr<SensorCalibrator> calibrator;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      calibrator = mCalibrator;
    }
    if (!calibrator) {
      throw std::runtime_error("SensorCalibrationResource: not started");
    }
    calibrator->SwitchToState(arrayIdentifier, static_cast<SensorCalibrator::State>(found));
    return ZqKeyValueList{{"status", ZqValue("success")}};
  } catch (const std::exception& error) {
    return ZqKeyValueList{{"error", ZqValue(error.what())}};
  }
}

// Tells the client whether calibrating this array involves the magnetometer. An array that cannot
// be calibrated gets an "error" reply, not an exception; a missing calibrator is reported as
// "Array not found".
ZqKeyValueList SensorCalibrationResource::HandleGetMethod(const ZqKeyValueList& /*arguments*/,
                                                          const std::string& arrayIdentifier) {
  std::shared_ptr<SensorCalibrator> calibrator;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    calibrator = mCalibrator;
  }
  const auto array = calibrator ? calibrator->FindArray(arrayIdentifier) : nullptr;
  if (!array) {
    return ZqKeyValueList{{"error", ZqValue("Array not found")}};
  }
  const auto production = array->GetProductionMicrophoneArray();
  if (!production) {
    return ZqKeyValueList{{"error", ZqValue("Array does not support production API")}};
  }
  switch (production->GetSensorCalibrationType()) {
    case 0:
      return ZqKeyValueList{{"error", ZqValue("Array does not support calibration")}};
    case 1:
      return ZqKeyValueList{{"magnetometer", ZqValue(false)}};
    case 2:
      return ZqKeyValueList{{"magnetometer", ZqValue(true)}};
    default:
      return ZqKeyValueList{{"error", ZqValue("Unknown sensor calibration type")}};
  }
}

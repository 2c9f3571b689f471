/*
 * Copies a shipped demo simulation into the settings directory when none is there yet and returns
 * the installed folder. The copy is built under a temporary name and then renamed, so a
 * half-copied folder does not appear under the final name.
 */
#include <modules/arrayconnection/DemoSimulation.h>

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <unistd.h>
#include <system_error>

std::filesystem::path DemoSimulation::GetSimulationsFolder() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / kSimulationsFolderName;
}

std::filesystem::path DemoSimulation::Install(const std::filesystem::path& shippedFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = GetSimulationsFolder();
  const fs::path target = folder / kFolderName;
  // symlink_status does not follow links, so even a dangling link counts as installed and is left
  // alone.
  if (fs::exists(fs::symlink_status(target))) {
    return target;
  }
  if (!fs::is_directory(shippedFolder)) {
    throw fs::filesystem_error("The demo simulation is missing", shippedFolder,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  fs::create_directories(folder);
  // The process id keeps two processes from copying into the same folder, and lying beside the
  // target keeps the rename within one directory.
  const fs::path partial = folder / (std::string(kFolderName) + ".partial-" + std::to_string(::getpid()));
  fs::remove_all(partial);
  fs::copy(shippedFolder, partial, fs::copy_options::recursive);
  std::error_code error;
  fs::rename(partial, target, error);
  if (error) {
    fs::remove_all(partial);
    // Another process may have put its copy in place meanwhile; that one is as good.
    if (!fs::exists(target)) {
      throw fs::filesystem_error("Cannot install the demo simulation", partial, target, error);
    }
  } else {
    ZqPrintMessage("Installed the demo simulation in %s", target.c_str());
  }
  return target;
}

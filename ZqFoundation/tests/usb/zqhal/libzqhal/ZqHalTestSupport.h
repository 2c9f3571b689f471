#pragma once

#include <zqf/usb/zqhal/libzqhal/libzqhal.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardSerialPort.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardUsbDevice.h>

#include "support/ZqTestTempFolder.h"
#include "usb/zqhal/libzqhal/ZqTestHalUsbHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// What the calls in its scope write to standard error (fd 2) or standard output (fd 1).
class ZqStreamCapture {
 public:
  explicit ZqStreamCapture(int fd) : fd_(fd) {
    std::fflush(fd == 1 ? stdout : stderr);
    saved_ = ::dup(fd);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), fd);
  }
  ~ZqStreamCapture() {
    std::fflush(fd_ == 1 ? stdout : stderr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    std::fclose(file_);
  }
  ZqStreamCapture(const ZqStreamCapture&) = delete;
  ZqStreamCapture& operator=(const ZqStreamCapture&) = delete;

  std::string Text() const {
    std::fflush(fd_ == 1 ? stdout : stderr);
    std::string text;
    char buffer[4096];
    const off_t end = ::lseek(::fileno(file_), 0, SEEK_END);
    for (off_t at = 0; at < end;) {
      const ssize_t count = ::pread(::fileno(file_), buffer, sizeof(buffer), at);
      if (count <= 0) break;
      text.append(buffer, static_cast<size_t>(count));
      at += count;
    }
    return text;
  }
  // The lines that begin with `prefix` ("libzqhal error", "libzqhal warning").
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    const std::string text = Text();
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return lines;
  }

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// The dummy serial authentication block the tests share with both fake cards: 64 printable bytes,
// so that a test can look for it in what the library writes.
inline const std::vector<uint8_t>& ZqDummyAuthenticationBlock() {
  static const std::string text = "zqtest-dummy-authentication-block/not-the-firmware-value-0123456";
  static const std::vector<uint8_t> block(text.begin(), text.end());
  return block;
}

// Writes the settings file of the serial authentication block into `folder` with `mode`.
inline std::filesystem::path ZqWriteAuthenticationSetting(const std::filesystem::path& folder,
                                                          const std::vector<uint8_t>& block, mode_t mode = 0600) {
  const std::filesystem::path path = folder / "serialAuthenticationBlock";
  std::filesystem::remove(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
    throw std::runtime_error("cannot write " + path.string());
  }
  ::fchmod(fd, mode);
  ::close(fd);
  return path;
}

enum class ZqCardFace { Usb, Serial };

inline const char* ZqCardFaceName(ZqCardFace face) { return face == ZqCardFace::Usb ? "Usb" : "Serial"; }

// A library session with a simulated card on one face, opened as a host opens it: over USB the
// callback table over the card's simulated device, registered and the main interface claimed;
// over the serial line the settings folder with the dummy block, the port opened, used and
// authenticated. Closes the session when it goes.
class ZqHalCardSession {
 public:
  explicit ZqHalCardSession(ZqCardFace face, uint16_t productId = ZqSimulatedControllerCard::kMainProductId)
      : face_(face), card_(std::make_unique<ZqSimulatedControllerCard>(productId)) {
    card_->SetAuthenticationBlock(ZqDummyAuthenticationBlock());
    handle_ = libzqhal_open();
    if (handle_ == nullptr) throw std::runtime_error("libzqhal_open failed");
    if (face == ZqCardFace::Usb) {
      device_ = std::make_shared<ZqSimulatedControllerCardUsbDevice>(*card_);
      device_->Open();
      const auto configurations = device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
      device_->SetActiveConfig(configurations.at(0));
      host_ = std::make_unique<ZqTestHalUsbHost>(device_);
      const libzqhal_callback_functions_t table = host_->Table();
      Check(libzqhal_register_callback_handlers(handle_, &table, host_.get()), "register");
      Check(libzqhal_claim_usb_main_interface(handle_), "claim");
    } else {
      port_ = std::make_unique<ZqSimulatedControllerCardSerialPort>(*card_);
      ZqWriteAuthenticationSetting(settings_.Path(), ZqDummyAuthenticationBlock());
      Check(libzqhal_set_settings_directory(handle_, settings_.Path().c_str()), "settings");
      Check(libzqhal_open_serial_port(handle_, port_->GetPath().c_str()), "open port");
      Check(libzqhal_use_serial_port(handle_), "use port");
      Check(libzqhal_authenticate_serial_port_connection(handle_), "authenticate");
    }
    card_->ClearRequests();
    if (host_) host_->ClearCalls();
  }
  ~ZqHalCardSession() {
    if (face_ == ZqCardFace::Usb) {
      libzqhal_release_usb_main_interface(handle_);
    } else {
      libzqhal_close_serial_port(handle_);
    }
    libzqhal_close(handle_);
  }
  ZqHalCardSession(const ZqHalCardSession&) = delete;
  ZqHalCardSession& operator=(const ZqHalCardSession&) = delete;

  ZqCardFace Face() const { return face_; }
  libzqhal_handle_t* Handle() const { return handle_; }
  ZqSimulatedControllerCard& Card() const { return *card_; }
  // USB sessions only.
  ZqSimulatedControllerCardUsbDevice& Device() const { return *device_; }
  ZqTestHalUsbHost& Host() const { return *host_; }
  // Serial sessions only.
  ZqSimulatedControllerCardSerialPort& Port() const { return *port_; }
  const std::filesystem::path& SettingsFolder() const { return settings_.Path(); }

 private:
  static void Check(uint32_t status, const char* what) {
    if (status != 0) throw std::runtime_error(std::string("session set-up failed: ") + what);
  }

  ZqCardFace face_;
  std::unique_ptr<ZqSimulatedControllerCard> card_;
  ZqTestTempFolder settings_;
  std::shared_ptr<ZqSimulatedControllerCardUsbDevice> device_;
  std::unique_ptr<ZqTestHalUsbHost> host_;
  std::unique_ptr<ZqSimulatedControllerCardSerialPort> port_;
  libzqhal_handle_t* handle_ = nullptr;
};

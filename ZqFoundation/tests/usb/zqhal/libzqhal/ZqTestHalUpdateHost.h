#pragma once

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/zqhal/libzqhal/libzqhal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "usb/zqhal/libzqhal/ZqTestHalUsbHost.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A whole host callback table for the library's tests: the USB slots of a ZqTestHalUsbHost and
// the update slots on the system's zip reader (the archive is a ZqIoUtils::ArchiveReader), JSON
// reader and SHA-256, as the library session's host builds them: members are extracted whole and
// kept until the library frees them, documents are parsed into key-value lists whose nested
// lists and texts stay valid with them, and a checksum is the SHA-256 digest in hexadecimal.
// Every failure is the host failure 0x80000000. The user data is this host.
class ZqTestHalUpdateHost {
 public:
  static constexpr uint32_t kFailure = 0x80000000u;

  explicit ZqTestHalUpdateHost(ZqTestHalUsbHost& usb) : usb_(usb) {}

  libzqhal_callback_functions_t Table() const {
    libzqhal_callback_functions_t table{};
    table.claim_interface = [](uint8_t number, void* self) {
      return ZqTestHalUsbHost::Claim(number, &Self(self).usb_);
    };
    table.release_interface = [](uint8_t number, void* self) {
      return ZqTestHalUsbHost::Release(number, &Self(self).usb_);
    };
    table.control_read = [](uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                            uint16_t length, uint16_t* received, void* self) {
      return ZqTestHalUsbHost::ControlRead(type, request, value, index, buffer, length, received, &Self(self).usb_);
    };
    table.control_write = [](uint8_t type, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                             uint16_t length, void* self) {
      return ZqTestHalUsbHost::ControlWrite(type, request, value, index, data, length, &Self(self).usb_);
    };
    table.bulk_read = [](uint8_t endpoint, uint8_t* buffer, uint32_t length, uint32_t* received, void* self) {
      return ZqTestHalUsbHost::BulkRead(endpoint, buffer, length, received, &Self(self).usb_);
    };
    table.bulk_write = [](uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* sent, void* self) {
      return ZqTestHalUsbHost::BulkWrite(endpoint, data, length, sent, &Self(self).usb_);
    };
    table.interrupt_max_packet_size = [](uint8_t endpoint, uint16_t* size, void* self) {
      return ZqTestHalUsbHost::InterruptMaxPacketSize(endpoint, size, &Self(self).usb_);
    };
    table.interrupt_read = [](uint8_t endpoint, uint8_t* buffer, uint32_t length, uint32_t* received, void* self) {
      return ZqTestHalUsbHost::InterruptRead(endpoint, buffer, length, received, &Self(self).usb_);
    };
    table.get_file_data_from_archive = &GetFile;
    table.free_file_data = &FreeFile;
    table.get_parsed_json = &ParseJson;
    table.free_json = &FreeJson;
    table.has_key = &HasKey;
    table.get_kvl_from_json = &GetObject;
    table.get_string_from_json = &GetString;
    table.get_bool_from_json = &GetBool;
    table.get_double_from_json = &GetDouble;
    table.verify_sha256_checksum = &VerifySha256;
    return table;
  }

  // What the library holds and has not given back.
  size_t OpenFiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.size();
  }
  size_t OpenDocuments() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return documents_.size();
  }
  // The members asked for, in order.
  std::vector<std::string> FilesAskedFor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  // Called at the start of every checksum check, with the expected digest text.
  std::function<void(const std::string&)> onChecksum;

 private:
  static ZqTestHalUpdateHost& Self(void* userData) { return *static_cast<ZqTestHalUpdateHost*>(userData); }
  static ZqKeyValueList& Object(void* object) { return *static_cast<ZqKeyValueList*>(object); }
  template <typename F>
  static uint32_t Guarded(F&& body) {
    try {
      return body();
    } catch (const std::exception&) {
      return kFailure;
    }
  }

  static uint32_t GetFile(void* archive, const char* name, const uint8_t** data, uint32_t* size, void* userData) {
    return Guarded([&] {
      auto& self = Self(userData);
      auto block = static_cast<ZqIoUtils::ArchiveReader*>(archive)->ExtractFile(name);
      std::lock_guard<std::mutex> lock(self.mutex_);
      self.asked_.push_back(name);
      self.files_.push_back(block);
      *data = static_cast<const uint8_t*>(block->Data());
      *size = static_cast<uint32_t>(block->Size());
      return 0u;
    });
  }
  static uint32_t FreeFile(const uint8_t* data, void* userData) {
    auto& self = Self(userData);
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.files_.erase(std::remove_if(self.files_.begin(), self.files_.end(),
                                     [&](const auto& block) { return block->Data() == data; }),
                      self.files_.end());
    return 0;
  }
  static uint32_t ParseJson(const char* text, uint32_t length, void** document, void* userData) {
    return Guarded([&] {
      auto& self = Self(userData);
      auto stream = std::make_shared<ZqBufferIoStream>(
          std::shared_ptr<const ZqDataBlock>(ZqHeapDataBlock::CreateByCopyingData(text, length)));
      const auto value = ZqJsonParser::ParseAsZqValue(stream, -1);
      auto list = std::make_unique<ZqKeyValueList>(value->GetKeyValueList());
      std::lock_guard<std::mutex> lock(self.mutex_);
      *document = list.get();
      self.documents_.push_back(std::move(list));
      return 0u;
    });
  }
  static uint32_t FreeJson(void* document, void* userData) {
    auto& self = Self(userData);
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.documents_.erase(std::remove_if(self.documents_.begin(), self.documents_.end(),
                                         [&](const auto& list) { return list.get() == document; }),
                          self.documents_.end());
    return 0;
  }
  static uint32_t HasKey(void* object, const char* key, bool* present, void*) {
    return Guarded([&] {
      *present = Object(object).HasKey(key);
      return 0u;
    });
  }
  static uint32_t GetObject(void* object, const char* key, void** member, void*) {
    return Guarded([&] {
      *member = &Object(object).Get(key).GetKeyValueList();
      return 0u;
    });
  }
  static uint32_t GetString(void* object, const char* key, const char** text, uint32_t* length, void*) {
    return Guarded([&] {
      const std::string& value = Object(object).Get(key).GetString();
      *text = value.data();
      *length = static_cast<uint32_t>(value.size());
      return 0u;
    });
  }
  static uint32_t GetBool(void* object, const char* key, bool* value, void*) {
    return Guarded([&] {
      *value = Object(object).Get(key).ConvertToBoolean();
      return 0u;
    });
  }
  static uint32_t GetDouble(void* object, const char* key, double* value, void*) {
    return Guarded([&] {
      *value = Object(object).Get(key).ConvertToDouble();
      return 0u;
    });
  }
  static uint32_t VerifySha256(const uint8_t* data, uint32_t size, const char* expected, void* userData) {
    return Guarded([&] {
      auto& self = Self(userData);
      if (self.onChecksum) self.onChecksum(expected);
      const auto digest = ZqCryptoUtils::CalculateSHA256(std::string(reinterpret_cast<const char*>(data), size));
      const auto wanted = ZqCryptoValueHeapBuffer::FromHex(expected);
      const bool equal = digest->Size() == wanted->Size() &&
                         std::memcmp(digest->Value(), wanted->Value(), static_cast<size_t>(digest->Size())) == 0;
      return equal ? 0u : kFailure;
    });
  }

  ZqTestHalUsbHost& usb_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ZqDataBlock>> files_;
  std::vector<std::unique_ptr<ZqKeyValueList>> documents_;
  std::vector<std::string> asked_;
};

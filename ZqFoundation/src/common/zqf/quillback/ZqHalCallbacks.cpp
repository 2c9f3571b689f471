/*
 * Implements the functions through which libzqhal reaches USB, the update archive, JSON parsing
 * and checksums. Handlers run their body in Guarded, which returns 0 on success and turns an
 * exception into a log line and a failure status. User data carries a ZqHalUserContext, holding
 * the USB device and the objects lent to the library. File contents and parsed documents go out as
 * raw pointers while the context's files and documents lists own them, until the matching free
 * handler removes them. GetLibZqHalCallbackFunctions collects the handlers into the table that
 * ZqHalApiWrapper registers.
 */
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/quillback/ZqHalApiWrapper.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstring>
#include <limits>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// The one status for all kinds of failure; the library sees only that a handler failed, and the
// reason is in the log.
constexpr uint32_t kFailure = 0x80000000u;

// Throws on null and otherwise returns the pointer, so it can wrap an expression. The location
// defaults to the place of the call, which makes the message name the handler. It belongs inside a
// Guarded body, since nothing else here catches the exception.
template <typename T>
T* Checked(T* pointer, const std::source_location& where = std::source_location::current()) {
  if (pointer == nullptr) {
    throw std::runtime_error(std::string(where.file_name()) + "(" + std::to_string(where.line()) + ":" +
                             std::to_string(where.column()) + "), " + where.function_name() + ", invalid pointer");
  }
  return pointer;
}

// Turns user data back into the context and requires a device in it. Some handlers ignore the
// result and call it just for these checks. The caller's location is passed on so that an error
// names the handler.
ZqHalUserContext& Context(void* userData, const std::source_location& where = std::source_location::current()) {
  auto& context = *Checked(static_cast<ZqHalUserContext*>(userData), where);
  Checked(context.device.get(), where);
  return context;
}

// Runs the body; every exception is logged and turned into the failure status.
template <typename Body>
uint32_t Guarded(Body&& body) {
  // The exception must end here because the caller is the library, which expects a status. The
  // second catch covers thrown types that do not derive from std::exception.
  try {
    return body();
  } catch (const std::exception& e) {
    ZqPrintError("%s", e.what());
  } catch (...) {
    ZqPrintError("Unknown exception");
  }
  return kFailure;
}

// Narrows a signed transfer count to the library's output type, throwing if it does not fit. For a
// uint16_t output, 70000 throws where a cast would give 4464, and -1 throws for any of the
// unsigned outputs. The output stays unwritten when it throws.
template <typename Out>
void Store(int32_t count, Out* out) {
  if (count < 0 || static_cast<uint64_t>(count) > std::numeric_limits<Out>::max()) {
    throw std::runtime_error("Invalid number of bytes transferred");
  }
  *out = static_cast<Out>(count);
}

// Accepts both handles from update_get_parsed_json_handler and nested ones from
// update_get_kvl_from_json_handler, as both are ZqKeyValueList pointers. Only null is detected, so
// a handle must not be used once its document has been freed.
ZqKeyValueList& Document(void* handle) { return *Checked(static_cast<ZqKeyValueList*>(handle)); }

}  // namespace

ZqHalUserContext::ZqHalUserContext() = default;
// Destroying the context deletes the documents it still holds, which requires ZqKeyValueList to be
// a complete type, as it is here through the includes.
ZqHalUserContext::~ZqHalUserContext() = default;

namespace Usb {

uint32_t usb_claim_interface_handler(uint8_t number, void* userData) {
  return Guarded([&] {
    auto& context = Context(userData);
    context.device->ClaimInterface(context.device->GetInterface(number));
    return 0u;
  });
}

// Releasing an interface of a device that is gone counts as success, so that a session can still
// be shut down after the device was unplugged.
uint32_t usb_release_interface_handler(uint8_t number, void* userData) {
  return Guarded([&] {
    auto& context = Context(userData);
    if (context.device->IsDisconnected()) return 0u;
    try {
      context.device->ReleaseInterface(context.device->GetInterface(number));
    } catch (const ZqUsbDeviceException& e) {
      // Covers a device that vanishes after the IsDisconnected test above; other USB errors still
      // fail the call.
      if (!e.IsNoDevice()) throw;
    }
    return 0u;
  });
}

uint32_t usb_control_read_handler(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                                  uint16_t length, uint16_t* transferred, void* userData) {
  return Guarded([&] {
    Checked(buffer);
    Checked(transferred);
    auto& context = Context(userData);
    int32_t count = 0;
    context.device->ControlTransfer(requestType, request, value, index, buffer, length, count, 5000);
    // A read shorter than length is no error here; the library learns the real count through
    // transferred.
    Store(count, transferred);
    return 0u;
  });
}

uint32_t usb_control_write_handler(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                   const uint8_t* data, uint16_t length, void* userData) {
  return Guarded([&] {
    // Null data is acceptable only for a request without a payload.
    if (length > 0) Checked(data);
    auto& context = Context(userData);
    // The transfer works on a copy, so the library's const data is not handed on as writable
    // memory. An empty copy is passed as an explicit null, because data() of an empty vector may
    // or may not be null.
    std::vector<uint8_t> copy = CreateLibusbDataBuffer(data, length);
    int32_t count = 0;
    context.device->ControlTransfer(requestType, request, value, index, copy.empty() ? nullptr : copy.data(), length,
                                    count, 5000);
    // This callback has no output for the count, so a partial write can be reported only as a
    // failure.
    if (count != length) throw std::runtime_error("Control write: invalid number of bytes written");
    return 0u;
  });
}

uint32_t usb_bulk_read_handler(uint8_t endpoint, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                               void* userData) {
  return Guarded([&] {
    Checked(buffer);
    Checked(transferred);
    auto& context = Context(userData);
    int32_t count = 0;
    context.device->BulkTransfer(endpoint, buffer, static_cast<int32_t>(length), count, 1000);
    Store(count, transferred);
    return 0u;
  });
}

uint32_t usb_bulk_write_handler(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* transferred,
                                void* userData) {
  return Guarded([&] {
    Checked(data);
    Checked(transferred);
    auto& context = Context(userData);
    // The copy goes to a buffer of the calling thread's that the next chunk reuses: a frame's
    // chunks allocate nothing.
    thread_local std::vector<uint8_t> copy;
    copy.assign(data, data + length);
    int32_t count = 0;
    context.device->BulkTransfer(endpoint, copy.data(), static_cast<int32_t>(length), count, 1000);
    // Stored before the length test, so that after a partial write the library gets the failure
    // status and also the number of bytes that went out.
    Store(count, transferred);
    if (static_cast<uint32_t>(count) != length) throw std::runtime_error("Bulk write: invalid number of bytes written");
    return 0u;
  });
}

uint32_t usb_interrupt_max_packet_size_handler(uint8_t endpoint, uint16_t* size, void* userData) {
  return Guarded([&] {
    Checked(size);
    auto& context = Context(userData);
    *size = context.device->GetMaxIsoPacketSize(endpoint);
    return 0u;
  });
}

// Polls for interrupt data. A timeout means that nothing was waiting and is reported as success
// with 0 bytes; other device errors are logged by kind and fail the call. Exceptions of other
// types, such as a bad count from Store, pass on to Guarded.
uint32_t usb_interrupt_read_handler(uint8_t endpoint, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                                    void* userData) {
  return Guarded([&] {
    Checked(buffer);
    Checked(transferred);
    auto& context = Context(userData);
    try {
      int32_t count = 0;
      context.device->InterruptTransfer(endpoint, buffer, static_cast<int32_t>(length), count, 20);
      Store(count, transferred);
      return 0u;
    } catch (const ZqUsbDeviceException& e) {
      if (e.IsTimeout()) {
        // Spaces out the polls of an idle device; the calling thread is held up for this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        *transferred = 0;
        return 0u;
      }
      if (e.IsNoDevice()) {
        ZqPrintError("USB device was removed.");
      } else if (e.IsPipeError()) {
        ZqPrintError("Interrupt endpoint has stalled.");
      } else if (e.IsIoError()) {
        ZqPrintError("Interrupt endpoint I/O error.");
      } else {
        ZqPrintError("Error reading interrupt data! %s: %d\n", e.what(), e.GetErrorCode());
      }
      return kFailure;
    }
  });
}

// Copies length bytes into a new vector. Without data the result is zero-filled, so a null pointer
// with length 3 gives three zero bytes, and length 0 gives an empty vector.
std::vector<uint8_t> CreateLibusbDataBuffer(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return std::vector<uint8_t>(length);
  return std::vector<uint8_t>(data, data + length);
}

}  // namespace Usb

namespace Update {

// Extracts a file and lends its bytes to the library without copying them. The archive pointer is
// the ArchiveReader that UpdateControllerFirmware passed in.
uint32_t update_get_file_from_archive_handler(void* archive, const char* name, const uint8_t** data, uint32_t* size,
                                              void* userData) {
  return Guarded([&] {
    auto& reader = *Checked(static_cast<ZqIoUtils::ArchiveReader*>(archive));
    Checked(name);
    Checked(data);
    Checked(size);
    auto& context = Context(userData);
    std::shared_ptr<ZqDataBlock> block = reader.ExtractFile(name);
    // The size goes out in 32 bits, so a larger block is refused before any pointer is handed
    // over.
    if (!block || block->Size() > std::numeric_limits<uint32_t>::max()) {
      throw std::runtime_error(std::string("Archive file too large: ") + name);
    }
    // This reference keeps the bytes alive after the local block pointer is gone; without it the
    // pointer handed out below could dangle on return.
    context.files.push_back(block);
    *data = static_cast<const uint8_t*>(block->Data());
    *size = static_cast<uint32_t>(block->Size());
    return 0u;
  });
}

uint32_t update_free_file_data_handler(const uint8_t* data, void* userData) {
  return Guarded([&] {
    Checked(data);
    auto& context = Context(userData);
    // Blocks are found by their data address, so the library has to return the very pointer it was
    // given. An address that matches nothing still gives success.
    context.files.remove_if([data](const std::shared_ptr<ZqDataBlock>& block) { return block->Data() == data; });
    return 0u;
  });
}

// Parses text of the given length, which need not be null-terminated, and accepts only an object
// at the top level; an input such as [1] fails.
uint32_t update_get_parsed_json_handler(const char* text, uint32_t length, void** document, void* userData) {
  return Guarded([&] {
    Checked(text);
    Checked(document);
    auto& context = Context(userData);
    const std::shared_ptr<ZqValue> value =
        ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(std::string(text, length)), -1);
    if (!value || value->GetValueType() != ZqValue::ZqValueType::KeyValueList) {
      throw std::runtime_error("JSON document is not an object");
    }
    // The context owns a list of its own, since the parsed value ends with this call. Each list
    // sits behind a unique_ptr, so its address, which is the handle, stays the same when other
    // documents are added or removed.
    context.documents.push_back(std::make_unique<ZqKeyValueList>(value->GetKeyValueList()));
    *document = context.documents.back().get();
    return 0u;
  });
}

// Frees a top-level document. Nested objects and strings obtained from it must not be used
// afterwards. A nested handle is not in the documents list, so passing one here removes nothing
// and still returns 0.
uint32_t update_free_json_handler(void* document, void* userData) {
  return Guarded([&] {
    Checked(document);
    auto& context = Context(userData);
    context.documents.remove_if(
        [document](const std::unique_ptr<ZqKeyValueList>& held) { return held.get() == document; });
    return 0u;
  });
}

// A missing key is a normal answer: present becomes false and the status is 0.
uint32_t update_has_key_handler(void* document, const char* key, bool* present, void* userData) {
  return Guarded([&] {
    ZqKeyValueList& list = Document(document);
    Checked(key);
    Checked(present);
    Context(userData);
    *present = list.HasKey(key);
    return 0u;
  });
}

// The nested handle points into its parent and is not added to the context's documents. It needs
// no free call of its own and is usable only while the parent document is held.
uint32_t update_get_kvl_from_json_handler(void* document, const char* key, void** nested, void* userData) {
  return Guarded([&] {
    ZqKeyValueList& list = Document(document);
    Checked(key);
    Checked(nested);
    Context(userData);
    ZqValue& value = list.Get(key);
    if (value.GetValueType() != ZqValue::ZqValueType::KeyValueList) {
      throw std::runtime_error(std::string("JSON value is not an object: ") + key);
    }
    *nested = &value.GetKeyValueList();
    return 0u;
  });
}

uint32_t update_get_string_from_json_handler(void* document, const char* key, const char** text, uint32_t* length,
                                             void* userData) {
  return Guarded([&] {
    ZqKeyValueList& list = Document(document);
    Checked(key);
    Checked(text);
    Checked(length);
    Context(userData);
    // The library receives the string's own data pointer and length, and the context keeps no
    // copy, so the text must not be used after the document is freed.
    const std::string& value = list.Get(key).GetString();
    *text = value.data();
    *length = static_cast<uint32_t>(value.size());
    return 0u;
  });
}

// There is no type test as for nested objects; the value goes through a conversion, as it does in
// the double handler.
uint32_t update_get_bool_from_json_handler(void* document, const char* key, bool* value, void* userData) {
  return Guarded([&] {
    ZqKeyValueList& list = Document(document);
    Checked(key);
    Checked(value);
    Context(userData);
    *value = list.Get(key).ConvertToBoolean();
    return 0u;
  });
}

uint32_t update_get_double_from_json_handler(void* document, const char* key, double* value, void* userData) {
  return Guarded([&] {
    ZqKeyValueList& list = Document(document);
    Checked(key);
    Checked(value);
    Context(userData);
    *value = list.Get(key).ConvertToDouble();
    return 0u;
  });
}

// Hashes the data and compares it with the expected digest, given as hex text. The comparison is
// made on decoded values and not on the text. A mismatch returns the same status as any other
// failure and differs only in the logged message. The user data is not used.
uint32_t update_verify_sha256_checksum_handler(const uint8_t* data, uint32_t length, const char* expected, void*) {
  return Guarded([&] {
    Checked(data);
    Checked(expected);
    const std::shared_ptr<ZqCryptoValue> digest =
        ZqCryptoUtils::CalculateSHA256(std::string(reinterpret_cast<const char*>(data), length));
    const std::shared_ptr<ZqCryptoValueHeapBuffer> wanted = ZqCryptoValueHeapBuffer::FromHex(expected);
    // A digest that could not be produced on either side counts as a mismatch, so the check fails
    // instead of passing by default.
    if (!digest || !wanted || !digest->IsEqualTo(wanted)) {
      throw std::runtime_error("checksum mismatch");
    }
    return 0u;
  });
}

}  // namespace Update

libzqhal_callback_functions_t GetLibZqHalCallbackFunctions() {
  // Value initialisation leaves a slot that is not assigned below as null, so a new handler takes
  // effect only once it is entered here. The table is returned by value, and the caller must keep
  // its copy for as long as it is registered.
  libzqhal_callback_functions_t table{};
  table.claim_interface = &Usb::usb_claim_interface_handler;
  table.release_interface = &Usb::usb_release_interface_handler;
  table.control_read = &Usb::usb_control_read_handler;
  table.control_write = &Usb::usb_control_write_handler;
  table.bulk_read = &Usb::usb_bulk_read_handler;
  table.bulk_write = &Usb::usb_bulk_write_handler;
  table.interrupt_max_packet_size = &Usb::usb_interrupt_max_packet_size_handler;
  table.interrupt_read = &Usb::usb_interrupt_read_handler;
  table.get_file_data_from_archive = &Update::update_get_file_from_archive_handler;
  table.free_file_data = &Update::update_free_file_data_handler;
  table.get_parsed_json = &Update::update_get_parsed_json_handler;
  table.free_json = &Update::update_free_json_handler;
  table.has_key = &Update::update_has_key_handler;
  table.get_kvl_from_json = &Update::update_get_kvl_from_json_handler;
  table.get_string_from_json = &Update::update_get_string_from_json_handler;
  table.get_bool_from_json = &Update::update_get_bool_from_json_handler;
  table.get_double_from_json = &Update::update_get_double_from_json_handler;
  table.verify_sha256_checksum = &Update::update_verify_sha256_checksum_handler;
  return table;
}

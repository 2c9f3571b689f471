/* The USB transport: every transfer is a call of the host's callback table. Commands are vendor
 * control transfers (0xC0 reads, 0x40 writes) whose request is the command number; announced
 * bulk data goes to endpoint 0x01 and comes from 0x82 in host calls of at most 4096 bytes. */

#include "zqhal_internal.h"

/* Logs the missing callback under the caller's name, not its own, which is why the name comes in
   as an argument. Returning the error code lets a caller log and leave in one statement. */
static uint32_t zqhal_missing(const char* function, const char* name) {
  ZQHAL_ERROR_AS(function, "No callback handler registered for USB %s.", name);
  return LIBZQHAL_ERROR_NO_CALLBACK;
}

/* Asks the host to claim the interface and counts the claim. A host callback reports success as 0;
   its other codes go back to the caller unchanged. */
uint32_t zqhal_claim_usb_main_interface(libzqhal_handle_t* handle) {
  if (handle->callbacks.claim_interface == NULL) return zqhal_missing(__func__, "claim interface");
  const uint32_t result = handle->callbacks.claim_interface(ZQHAL_MAIN_INTERFACE, handle->callbacks_user_data);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) USB claim interface handler failed.", result);
    return result;
  }
  /* Counted after the host agreed, so a failed claim leaves the count as it was. The bulk
     functions read the count to warn about transfers without a claim. */
  ++handle->claim_count;
  return LIBZQHAL_SUCCESS;
}

/* Gives one claim back. A release without a claim is logged as a warning but still passed to the
   host, whose answer decides the result. */
uint32_t zqhal_release_usb_main_interface(libzqhal_handle_t* handle) {
  if (handle->callbacks.release_interface == NULL) return zqhal_missing(__func__, "release interface");
  if (handle->claim_count == 0) ZQHAL_WARNING("Main USB interface not yet claimed. Forgot to claim first?");
  const uint32_t result = handle->callbacks.release_interface(ZQHAL_MAIN_INTERFACE, handle->callbacks_user_data);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) USB release interface handler failed.", result);
    return result;
  }
  /* The check keeps the count from dropping below zero after a release without a claim. When the
     host fails, this line is not reached and the claim still counts. */
  if (handle->claim_count > 0) --handle->claim_count;
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_claim_usb_main_interface(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  const uint32_t result = zqhal_claim_usb_main_interface(handle);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to claim main USB interface.", result);
  return result;
}

uint32_t libzqhal_release_usb_main_interface(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  const uint32_t result = zqhal_release_usb_main_interface(handle);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to release main USB interface.", result);
  return result;
}

/* A successful host call must move at least one byte and no more than it was asked: a host that
 * reports no progress would otherwise keep the loop turning for ever. */
static uint32_t zqhal_check_progress(const char* function, const char* direction, uint32_t moved, uint32_t asked) {
  /* Both counts start at 0 in the callers, so a callback that reports success without filling in
     its count is caught here too. The upper bound protects the callers' unsigned subtraction: 5000
     bytes reported for a chunk of 4096 could wrap the remaining length and move the pointer past
     the data. */
  if (moved == 0 || moved > asked) {
    ZQHAL_ERROR_AS(function, "USB bulk %s returned an unexpected number of bytes (%u/%u).", direction, moved, asked);
    return LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
  }
  return LIBZQHAL_SUCCESS;
}

/* Sends the data in chunks and advances by what the host really moved. With full transfers, 10000
   bytes go as 4096, 4096 and 1808; if the first call moves 1000, the next chunk starts at byte
   1000. A length of 0 succeeds without a host call, provided the callback is registered. After a
   failure the caller is not told how much was already sent. */
uint32_t zqhal_write_usb_bulk_data(libzqhal_handle_t* handle, const uint8_t* data, uint32_t length) {
  if (handle->callbacks.bulk_write == NULL) return zqhal_missing(__func__, "bulk write");
  if (handle->claim_count == 0) ZQHAL_WARNING("Main USB interface not yet claimed. Forgot to claim first?");
  while (length > 0) {
    const uint32_t chunk = length < ZQHAL_BULK_CHUNK ? length : ZQHAL_BULK_CHUNK;
    uint32_t sent = 0;
    uint32_t result = handle->callbacks.bulk_write(ZQHAL_BULK_OUT, data, chunk, &sent, handle->callbacks_user_data);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) USB bulk write handler failed.", result);
      return result;
    }
    result = zqhal_check_progress(__func__, "write", sent, chunk);
    if (result != 0) return result;
    data += sent;
    length -= sent;
  }
  return LIBZQHAL_SUCCESS;
}

/* Fills the buffer, which must hold length bytes, by the same loop as the bulk write. A short host
   read is continued, not treated as the end of the data; after an error the front of the buffer
   may already be overwritten. */
uint32_t zqhal_read_usb_bulk_data(libzqhal_handle_t* handle, uint8_t* buffer, uint32_t length) {
  if (handle->callbacks.bulk_read == NULL) return zqhal_missing(__func__, "bulk read");
  if (handle->claim_count == 0) ZQHAL_WARNING("Main USB interface not yet claimed. Forgot to claim first?");
  while (length > 0) {
    const uint32_t chunk = length < ZQHAL_BULK_CHUNK ? length : ZQHAL_BULK_CHUNK;
    uint32_t received = 0;
    uint32_t result = handle->callbacks.bulk_read(ZQHAL_BULK_IN, buffer, chunk, &received, handle->callbacks_user_data);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) USB bulk read handler failed.", result);
      return result;
    }
    result = zqhal_check_progress(__func__, "read", received, chunk);
    if (result != 0) return result;
    buffer += received;
    length -= received;
  }
  return LIBZQHAL_SUCCESS;
}

/* Reads in a single host call, with no loop for the rest. The who argument is the function named
   in the log, so that errors point at the command and not at this shared helper. */
uint32_t zqhal_usb_control_read(libzqhal_handle_t* handle, const char* who, uint8_t command, uint16_t value,
                                uint16_t index, uint8_t* buffer, uint16_t length) {
  if (handle->callbacks.control_read == NULL) return zqhal_missing(who, "control read");
  uint16_t received = 0;
  const uint32_t result = handle->callbacks.control_read(ZQHAL_REQUEST_TYPE_READ, command, value, index, buffer, length,
                                                         &received, handle->callbacks_user_data);
  if (result != 0) {
    ZQHAL_ERROR_AS(who, "(0x%x) USB control read handler failed.", result);
    return result;
  }
  /* The reply must have exactly the requested length. A short reply is an error here, unlike in
     the bulk read, where the loop fetches the rest. */
  if (received != length) {
    ZQHAL_ERROR_AS(who, "USB control read returned an unexpected number of bytes (%d/%lu).", received,
                   (unsigned long)length);
    return LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
  }
  return LIBZQHAL_SUCCESS;
}

/* Writes in a single host call. The callback has no count of bytes moved, so its result code is
   the whole outcome. */
uint32_t zqhal_usb_control_write(libzqhal_handle_t* handle, const char* who, uint8_t command, uint16_t value,
                                 uint16_t index, const uint8_t* data, uint16_t length, const char* failure) {
  if (handle->callbacks.control_write == NULL) return zqhal_missing(who, "control write");
  const uint32_t result = handle->callbacks.control_write(ZQHAL_REQUEST_TYPE_WRITE, command, value, index, data, length,
                                                          handle->callbacks_user_data);
  if (result != 0) {
    /* A caller may supply its own message, which is reported together with the host's code; NULL
       selects the general one. The returned code is the same in both cases. */
    if (failure != NULL) {
      zqhal_report(false, who, __LINE__, failure, result);
    } else {
      ZQHAL_ERROR_AS(who, "(0x%x) USB control write handler failed.", result);
    }
  }
  return result;
}

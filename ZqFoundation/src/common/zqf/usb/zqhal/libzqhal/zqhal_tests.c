/* Transfer tests of the card link: bulk throughput with and without a checksum comparison (USB
 * only), and the two trigger commands. Only the bulk transfer itself is timed. */

#include "zqhal_internal.h"

#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static uint32_t zqhal_require_control(libzqhal_handle_t* handle, bool write, bool read) {
  if (write && handle->callbacks.control_write == NULL) {
    ZQHAL_ERROR("No callback handler registered for USB control write.");
    return LIBZQHAL_ERROR_NO_CALLBACK;
  }
  if (read && handle->callbacks.control_read == NULL) {
    ZQHAL_ERROR("No callback handler registered for USB control read.");
    return LIBZQHAL_ERROR_NO_CALLBACK;
  }
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_clock(struct timeval* now, const char* when) {
  if (gettimeofday(now, NULL) != 0) {
    ZQHAL_ERROR("Failed to get time of day (%s).", when);
    return LIBZQHAL_ERROR_SERIAL_PORT;
  }
  return LIBZQHAL_SUCCESS;
}

static float zqhal_elapsed(const struct timeval* before, const struct timeval* after) {
  return (float)(after->tv_sec - before->tv_sec) + (float)(after->tv_usec - before->tv_usec) * 0.000001f;
}

/* Announces the test, then times the bulk transfer of `buffer` in the test's direction. */
static uint32_t zqhal_timed_bulk(libzqhal_handle_t* handle, uint8_t command, bool write, uint8_t* buffer, uint32_t size,
                                 const char* bulk_failure, float* elapsed) {
  uint32_t result = zqhal_usb_control_write(handle, "zqhal_test_bulk", command, (uint16_t)size, (uint16_t)(size >> 16),
                                            NULL, 0, NULL);
  if (result != 0) return result;
  struct timeval before;
  struct timeval after;
  result = zqhal_clock(&before, "before");
  if (result != 0) return result;
  result = write ? zqhal_write_usb_bulk_data(handle, buffer, size) : zqhal_read_usb_bulk_data(handle, buffer, size);
  if (result != 0) {
    zqhal_report(false, "zqhal_test_bulk", __LINE__, bulk_failure, result);
    return result;
  }
  result = zqhal_clock(&after, "after");
  if (result != 0) return result;
  *elapsed = zqhal_elapsed(&before, &after);
  return LIBZQHAL_SUCCESS;
}

/* The card's 8-byte CRC report: bytes 0-3 of what it received, 4-7 of what it sent. */
static uint32_t zqhal_read_crc_report(libzqhal_handle_t* handle, uint8_t* report) {
  uint16_t received = 0;
  const uint32_t result = handle->callbacks.control_read(ZQHAL_REQUEST_TYPE_READ, 249, 0, 0, report, 8, &received,
                                                         handle->callbacks_user_data);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) USB control read handler failed.", result);
    return result;
  }
  if (received != 8) {
    ZQHAL_ERROR("USB control read returned an unexpected number of bytes (%d/%lu).", received, 8ul);
    return LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
  }
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_test_raw_bulk(libzqhal_handle_t* handle, bool write, uint32_t size,
                                    libzqhal_test_result_t* result_record) {
  uint32_t result = zqhal_require_control(handle, true, false);
  if (result != 0) return result;
  uint8_t* buffer = calloc(size > 0 ? size : 1, 1);
  if (buffer == NULL) {
    ZQHAL_ERROR("Unable to allocate memory for raw test read.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  float elapsed = 0;
  result = zqhal_timed_bulk(handle, write ? 250 : 251, write, buffer, size,
                            write ? "(0x%x) USB bulk write handler failed when writing raw test data."
                                  : "(0x%x) USB bulk read handler failed when reading raw test data.",
                            &elapsed);
  free(buffer);
  if (result == 0) {
    result_record->host_crc = 0;
    result_record->device_crc = 0;
    result_record->elapsed_seconds = elapsed;
  }
  return result;
}

static uint32_t zqhal_test_crc_bulk_write(libzqhal_handle_t* handle, uint32_t size,
                                          libzqhal_test_result_t* result_record) {
  uint32_t result = zqhal_require_control(handle, true, true);
  if (result != 0) return result;
  uint8_t* buffer = calloc(size > 0 ? size : 1, 1);
  if (buffer == NULL) {
    ZQHAL_ERROR("Unable to allocate memory for raw test read.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  srand((unsigned)time(NULL));
  for (uint32_t i = 0; i < size; ++i) buffer[i] = (uint8_t)(rand() % 255);
  const uint32_t host_crc = zqhal_crc32(0, buffer, size);
  float elapsed = 0;
  result = zqhal_timed_bulk(handle, 252, true, buffer, size,
                            "(0x%x) USB bulk write handler failed when writing raw test data.", &elapsed);
  free(buffer);
  if (result != 0) return result;
  usleep(2000);
  uint8_t report[8];
  result = zqhal_read_crc_report(handle, report);
  if (result != 0) return result;
  result_record->host_crc = host_crc;
  result_record->device_crc = zqhal_u32(report);
  result_record->elapsed_seconds = elapsed;
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_test_crc_bulk_read(libzqhal_handle_t* handle, uint32_t size,
                                         libzqhal_test_result_t* result_record) {
  uint32_t result = zqhal_require_control(handle, true, true);
  if (result != 0) return result;
  uint8_t* buffer = calloc(size > 0 ? size : 1, 1);
  if (buffer == NULL) {
    ZQHAL_ERROR("Unable to allocate memory for raw test read.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  float elapsed = 0;
  result = zqhal_timed_bulk(handle, 253, false, buffer, size,
                            "(0x%x) USB bulk read handler failed when reading CRC test data.", &elapsed);
  const uint32_t host_crc = zqhal_crc32(0, buffer, size);
  free(buffer);
  if (result != 0) return result;
  uint8_t report[8];
  result = zqhal_read_crc_report(handle, report);
  if (result != 0) return result;
  result_record->host_crc = host_crc;
  result_record->device_crc = zqhal_u32(report + 4);
  result_record->elapsed_seconds = elapsed;
  return LIBZQHAL_SUCCESS;
}

/* The shared checks of the four bulk tests: USB only, whatever the transport. */
#define ZQHAL_BULK_TEST_ENTRY(handle, result_record) \
  ZQHAL_ENTER(handle);                               \
  ZQHAL_CHECK_CLAIMED(handle);                       \
  ZQHAL_CHECK_POINTER(result_record, "test result data")

uint32_t libzqhal_test_raw_bulk_write(libzqhal_handle_t* handle, uint32_t size, libzqhal_test_result_t* result) {
  ZQHAL_BULK_TEST_ENTRY(handle, result);
  const uint32_t status = zqhal_test_raw_bulk(handle, true, size, result);
  ZQHAL_ENTRY_FAILURE(status, "Failed to perform raw bulk write test.");
  return status;
}

uint32_t libzqhal_test_raw_bulk_read(libzqhal_handle_t* handle, uint32_t size, libzqhal_test_result_t* result) {
  ZQHAL_BULK_TEST_ENTRY(handle, result);
  const uint32_t status = zqhal_test_raw_bulk(handle, false, size, result);
  ZQHAL_ENTRY_FAILURE(status, "Failed to perform raw bulk read test.");
  return status;
}

uint32_t libzqhal_test_crc_bulk_write(libzqhal_handle_t* handle, uint32_t size, libzqhal_test_result_t* result) {
  ZQHAL_BULK_TEST_ENTRY(handle, result);
  const uint32_t status = zqhal_test_crc_bulk_write(handle, size, result);
  ZQHAL_ENTRY_FAILURE(status, "Failed to perform CRC bulk write test.");
  return status;
}

uint32_t libzqhal_test_crc_bulk_read(libzqhal_handle_t* handle, uint32_t size, libzqhal_test_result_t* result) {
  ZQHAL_BULK_TEST_ENTRY(handle, result);
  const uint32_t status = zqhal_test_crc_bulk_read(handle, size, result);
  ZQHAL_ENTRY_FAILURE(status, "Failed to perform CRC bulk read test.");
  return status;
}

uint32_t libzqhal_test_write_trigger(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  const uint32_t result = zqhal_write_command(handle, "test_write_trigger", "trigger test write", 254, 0, 0, NULL, 0);
  ZQHAL_ENTRY_FAILURE(result, "Failed to perform test write trigger.");
  return result;
}

uint32_t libzqhal_test_read_trigger(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  uint8_t none = 0;
  uint32_t result = 0;
  if (handle->use_serial_port == 1) {
    result = zqhal_uart_read_command(handle, "_zqhal_test_read_trigger_via_uart", 254, 0, 0, NULL, 0, &none, 0);
    if (result != 0) ZQHAL_ERROR_AS("zqhal_test_read_trigger", "(0x%x) Failed to trigger test read over UART.", result);
  } else {
    result = zqhal_usb_control_read(handle, "_zqhal_test_read_trigger_via_usb", 254, 0, 0, &none, 0);
    if (result != 0) ZQHAL_ERROR_AS("zqhal_test_read_trigger", "(0x%x) Failed to trigger test read over USB.", result);
  }
  ZQHAL_ENTRY_FAILURE(result, "Failed to perform test read trigger.");
  return result;
}

/* EEPROM and I2C access through the card: EEPROM nodes of the device list (properties, bounded
 * reads and writes, erasing), any I2C device on the card's buses, the page-splitting writer of the
 * M24512 EEPROMs with read-back verification, the verified section writer of EEPROM nodes, and
 * the lookups of an EEPROM role and of a card's bus and address.
 *
 * I2C transfer descriptor, sent ahead of every transfer (16 bytes, little-endian): bus kind (1
 * generic or EEPROM node, 2 the battery controller's bus), bus index, device address, register
 * or memory address (4), address size (0 to 4), data length (4), parameter words 1 and 2 (2 each). */

#include "zqhal_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define ZQHAL_DESCRIPTOR_SIZE 16u
#define ZQHAL_UART_I2C_MAX 1008u
#define ZQHAL_CONTROL_I2C_MAX 240u
#define ZQHAL_ERASE_CHUNK 4096u

static void zqhal_descriptor(uint8_t* descriptor, uint8_t bus_kind, uint8_t bus_index, uint8_t device_address,
                             uint32_t register_address, uint8_t address_size, uint32_t length, uint16_t parameter1,
                             uint16_t parameter2) {
  descriptor[0] = bus_kind;
  descriptor[1] = bus_index;
  descriptor[2] = device_address;
  zqhal_put_u32(descriptor + 3, register_address);
  descriptor[7] = address_size;
  zqhal_put_u32(descriptor + 8, length);
  zqhal_put_u16(descriptor + 12, parameter1);
  zqhal_put_u16(descriptor + 14, parameter2);
}

/* ---- EEPROM nodes ------------------------------------------------------------------------------- */

static uint32_t _zqhal_get_eeprom_properties_via_uart(libzqhal_handle_t* handle, uint16_t node_id, uint8_t* reply) {
  return zqhal_uart_read_command(handle, __func__, 37, 0, node_id, NULL, 0, reply, 9);
}

static uint32_t _zqhal_get_eeprom_properties_via_usb(libzqhal_handle_t* handle, uint16_t node_id, uint8_t* reply) {
  return zqhal_usb_control_read(handle, __func__, 37, 0, node_id, reply, 9);
}

uint32_t zqhal_get_eeprom_properties(libzqhal_handle_t* handle, uint16_t node_id,
                                     libzqhal_eeprom_properties_t* properties) {
  uint8_t reply[9];
  const bool serial = handle->use_serial_port == 1;
  const uint32_t result = serial ? _zqhal_get_eeprom_properties_via_uart(handle, node_id, reply)
                                 : _zqhal_get_eeprom_properties_via_usb(handle, node_id, reply);
  if (result != 0) {
    ZQHAL_ERROR(serial ? "(0x%x) Failed to get EEPROM properties over UART."
                       : "(0x%x) Failed to get EEPROM properties over USB.",
                result);
    return result;
  }
  memset(properties, 0, sizeof(*properties));
  properties->main_memory_size = zqhal_u32(reply);
  properties->byte4 = reply[4];
  properties->id_page_size = zqhal_u16(reply + 5);
  properties->has_id_page = reply[7] & 1;
  properties->byte8 = reply[8];
  return LIBZQHAL_SUCCESS;
}

/* The node's capacity for the memory after the properties request; 0 and a status on failure. */
static uint32_t zqhal_check_eeprom_range(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t address,
                                         uint32_t size, bool read) {
  libzqhal_eeprom_properties_t properties;
  const uint32_t result = zqhal_get_eeprom_properties(handle, node_id, &properties);
  if (result != 0) {
    ZQHAL_ERROR("Failed to retrieve EEPROM (node %d) properties.\n", node_id);
    return result;
  }
  const uint64_t capacity =
      memory == LIBZQHAL_EEPROM_MAIN_MEMORY ? properties.main_memory_size : properties.id_page_size;
  if ((uint64_t)address + size > capacity) {
    if (memory == LIBZQHAL_EEPROM_MAIN_MEMORY) {
      ZQHAL_ERROR(read ? "Address (0x%x) + buffer size (%d) exceeds EEPROM's available address space (%d)\n"
                       : "Address (0x%x) + data size (%d) exceeds EEPROM's available address space (%d)\n",
                  address, (int)size, (int)capacity);
    } else {
      ZQHAL_ERROR(read ? "Address (0x%x) + buffer size (%d) exceeds the EEPROM ID-page's available address space "
                         "(%d)\n"
                       : "Address (0x%x) + data size (%d) exceeds the EEPROM ID-page's available address space (%d)\n",
                  address, (int)size, (int)capacity);
    }
    return LIBZQHAL_ERROR_TOO_MUCH_DATA;
  }
  return LIBZQHAL_SUCCESS;
}

static uint32_t _zqhal_write_data_to_eeprom_via_usb(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory,
                                                    const uint8_t* descriptor, const uint8_t* data, uint32_t size) {
  uint32_t result =
      zqhal_usb_control_write(handle, __func__, 38, (uint16_t)memory, node_id, descriptor, ZQHAL_DESCRIPTOR_SIZE,
                              "(0x%x) USB control write handler failed when writing bulk EEPROM data.");
  if (result != 0) return result;
  result = zqhal_write_usb_bulk_data(handle, data, size);
  if (result != 0) ZQHAL_ERROR("(0x%x) USB bulk write handler failed when writing EEPROM data.", result);
  return result;
}

uint32_t zqhal_write_data_to_eeprom(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t address,
                                    const uint8_t* data, uint32_t size) {
  if (memory > 1) {
    ZQHAL_ERROR("EEPROM memory value (%d) is invalid.", (int)memory);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  uint32_t result = zqhal_check_eeprom_range(handle, node_id, memory, address, size, false);
  if (result != 0) return result;
  uint8_t descriptor[ZQHAL_DESCRIPTOR_SIZE];
  zqhal_descriptor(descriptor, 1, 0, 0, address, 0, size, 0, 0);
  if (handle->use_serial_port == 1) {
    result = zqhal_uart_write_command(handle, "_zqhal_write_data_to_eeprom_via_uart", 38, (uint16_t)memory, node_id,
                                      descriptor, ZQHAL_DESCRIPTOR_SIZE, data, size);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write EEPROM data over UART.", result);
    return result;
  }
  result = _zqhal_write_data_to_eeprom_via_usb(handle, node_id, memory, descriptor, data, size);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write EEPROM data over USB.", result);
  return result;
}

static uint32_t _zqhal_read_data_from_eeprom_via_usb(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory,
                                                     const uint8_t* descriptor, uint8_t* buffer, uint32_t size) {
  uint32_t result =
      zqhal_usb_control_write(handle, __func__, 39, (uint16_t)memory, node_id, descriptor, ZQHAL_DESCRIPTOR_SIZE,
                              "(0x%x) USB control write handler failed when reading bulk EEPROM data.");
  if (result != 0) return result;
  result = zqhal_read_usb_bulk_data(handle, buffer, size);
  if (result != 0) ZQHAL_ERROR("(0x%x) USB bulk read handler failed when reading EEPROM data.", result);
  return result;
}

uint32_t zqhal_read_data_from_eeprom(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t address,
                                     uint8_t* buffer, uint32_t size) {
  if (size == 0) {
    ZQHAL_ERROR("Reading zero bytes.");
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  if (memory > 1) {
    ZQHAL_ERROR("EEPROM memory value (%d) is invalid.", (int)memory);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  uint32_t result = zqhal_check_eeprom_range(handle, node_id, memory, address, size, true);
  if (result != 0) return result;
  uint8_t descriptor[ZQHAL_DESCRIPTOR_SIZE];
  zqhal_descriptor(descriptor, 1, 0, 0, address, 0, size, 0, 0);
  if (handle->use_serial_port == 1) {
    result = zqhal_uart_read_command(handle, "_zqhal_read_data_from_eeprom_via_uart", 39, (uint16_t)memory, node_id,
                                     descriptor, ZQHAL_DESCRIPTOR_SIZE, buffer, size);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read EEPROM data over UART.", result);
    return result;
  }
  result = _zqhal_read_data_from_eeprom_via_usb(handle, node_id, memory, descriptor, buffer, size);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read EEPROM data over USB.", result);
  return result;
}

uint32_t zqhal_erase_eeprom_range(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t start,
                                  uint32_t size) {
  if (size == 0) return LIBZQHAL_SUCCESS;
  const uint32_t chunk_size = size < ZQHAL_ERASE_CHUNK ? size : ZQHAL_ERASE_CHUNK;
  uint8_t* erased = malloc(chunk_size);
  if (erased == NULL) {
    ZQHAL_ERROR("Unable to allocate memory for EEPROM erase.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  memset(erased, 0xFF, chunk_size);
  uint32_t result = LIBZQHAL_SUCCESS;
  for (uint32_t done = 0; done < size;) {
    const uint32_t chunk = size - done < chunk_size ? size - done : chunk_size;
    result = zqhal_write_data_to_eeprom(handle, node_id, memory, start + done, erased, chunk);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to write EEPROM data.", result);
      break;
    }
    done += chunk;
  }
  free(erased);
  return result;
}

static uint32_t zqhal_erase_eeprom(libzqhal_handle_t* handle, uint16_t node_id) {
  libzqhal_eeprom_properties_t properties;
  uint32_t result = zqhal_get_eeprom_properties(handle, node_id, &properties);
  if (result != 0) {
    ZQHAL_ERROR("Failed to retrieve EEPROM (node %d) properties.\n", node_id);
    return result;
  }
  result = zqhal_erase_eeprom_range(handle, node_id, LIBZQHAL_EEPROM_MAIN_MEMORY, 0, properties.main_memory_size);
  if (result != 0) {
    ZQHAL_ERROR("Failed to erase EEPROM (node %d) main memory.\n", node_id);
    return result;
  }
  if (properties.has_id_page) {
    result = zqhal_erase_eeprom_range(handle, node_id, LIBZQHAL_EEPROM_ID_PAGE, 0, properties.id_page_size);
  }
  return result;
}

/* ---- I2C ---------------------------------------------------------------------------------------- */

static uint32_t _zqhal_write_data_to_i2c_device_via_uart(libzqhal_handle_t* handle, const uint8_t* descriptor,
                                                         const uint8_t* data, uint32_t length) {
  if (length > ZQHAL_UART_I2C_MAX) {
    ZQHAL_ERROR("Error. Trying to write too much data (%d bytes; %ld byte is max).",
                (int)(length + ZQHAL_DESCRIPTOR_SIZE), (long)ZQHAL_UART_I2C_MAX);
    return LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
  }
  uint8_t* buffer = malloc(ZQHAL_DESCRIPTOR_SIZE + length);
  if (buffer == NULL) {
    ZQHAL_ERROR("Unable to allocate memory for i2c data UART write.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  memcpy(buffer, descriptor, ZQHAL_DESCRIPTOR_SIZE);
  if (length > 0) memcpy(buffer + ZQHAL_DESCRIPTOR_SIZE, data, length);
  const uint32_t result =
      zqhal_uart_write_command(handle, __func__, 32, 0, 0, NULL, 0, buffer, ZQHAL_DESCRIPTOR_SIZE + length);
  free(buffer);
  return result;
}

static uint32_t _zqhal_write_i2c_data_to_device_over_bulk(libzqhal_handle_t* handle, const uint8_t* descriptor,
                                                          const uint8_t* data, uint32_t length) {
  uint32_t result = zqhal_usb_control_write(handle, __func__, 35, 0, 0, descriptor, ZQHAL_DESCRIPTOR_SIZE,
                                            "(0x%x) USB control write handler failed when writing bulk i2c data.");
  if (result == 0) {
    result = zqhal_write_usb_bulk_data(handle, data, length);
    if (result != 0) ZQHAL_ERROR("(0x%x) USB bulk write handler failed when writing i2c data.", result);
  }
  if (result != 0) ZQHAL_ERROR("(0x%x) i2c data written over USB bulk failed.", result);
  return result;
}

static uint32_t _zqhal_write_i2c_data_to_device_over_control(libzqhal_handle_t* handle, const uint8_t* descriptor,
                                                             const uint8_t* data, uint32_t length) {
  if (length > ZQHAL_CONTROL_I2C_MAX) {
    ZQHAL_ERROR("Error. Trying to write too much data (%d bytes; %ld byte is max).",
                (int)(length + ZQHAL_DESCRIPTOR_SIZE), (long)ZQHAL_CONTROL_I2C_MAX);
    return LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
  }
  uint8_t buffer[ZQHAL_DESCRIPTOR_SIZE + ZQHAL_CONTROL_I2C_MAX];
  memcpy(buffer, descriptor, ZQHAL_DESCRIPTOR_SIZE);
  if (length > 0) memcpy(buffer + ZQHAL_DESCRIPTOR_SIZE, data, length);
  const uint32_t result =
      zqhal_usb_control_write(handle, __func__, 32, 0, 0, buffer, (uint16_t)(ZQHAL_DESCRIPTOR_SIZE + length),
                              "(0x%x) USB control write handler failed when writing control i2c data.");
  if (result != 0) ZQHAL_ERROR("(0x%x) i2c data written over USB control failed.", result);
  return result;
}

uint32_t zqhal_write_data_to_i2c_device(libzqhal_handle_t* handle, uint8_t bus_kind, uint8_t bus_index,
                                        uint8_t device_address, uint32_t register_address, uint8_t address_size,
                                        const uint8_t* data, uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                        uint16_t parameter2) {
  if (address_size > 4) {
    ZQHAL_ERROR("Address size value (%d) is invalid.", address_size);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  uint8_t descriptor[ZQHAL_DESCRIPTOR_SIZE];
  zqhal_descriptor(descriptor, bus_kind, bus_index, device_address, register_address, address_size, length, parameter1,
                   parameter2);
  uint32_t result = 0;
  if (handle->use_serial_port == 1) {
    result = _zqhal_write_data_to_i2c_device_via_uart(handle, descriptor, data, length);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write i2c data over UART.", result);
    return result;
  }
  if (endpoint == LIBZQHAL_I2C_ENDPOINT_BULK) {
    result = _zqhal_write_i2c_data_to_device_over_bulk(handle, descriptor, data, length);
  } else if (endpoint == LIBZQHAL_I2C_ENDPOINT_CONTROL) {
    result = _zqhal_write_i2c_data_to_device_over_control(handle, descriptor, data, length);
  } else {
    ZQHAL_ERROR("Endpoint value (%d) is invalid.", (int)endpoint);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write i2c data over USB.", result);
  return result;
}

/* The tag that pairs the two requests of a read: the process's generator, seeded anew. */
static uint16_t zqhal_transaction_tag(void) {
  srand((unsigned)time(NULL));
  return (uint16_t)(rand() % 65535);
}

static uint32_t _zqhal_read_data_from_i2c_device_via_uart(libzqhal_handle_t* handle, const uint8_t* descriptor,
                                                          uint8_t* buffer, uint32_t length) {
  const uint16_t tag = zqhal_transaction_tag();
  uint32_t result = zqhal_uart_write_command(handle, __func__, 33, tag, 0, NULL, 0, descriptor, ZQHAL_DESCRIPTOR_SIZE);
  if (result != 0) return result;
  return zqhal_uart_read_command(handle, __func__, 34, tag, 0, NULL, 0, buffer, length);
}

static uint32_t _zqhal_read_i2c_data_from_device_over_bulk(libzqhal_handle_t* handle, const uint8_t* descriptor,
                                                           uint8_t* buffer, uint32_t length) {
  uint32_t result = zqhal_usb_control_write(handle, __func__, 36, 0, 0, descriptor, ZQHAL_DESCRIPTOR_SIZE,
                                            "(0x%x) USB control write handler failed when reading bulk i2c data.");
  if (result == 0) result = zqhal_read_usb_bulk_data(handle, buffer, length);
  if (result != 0) ZQHAL_ERROR("(0x%x) i2c data read over USB bulk failed.", result);
  return result;
}

static uint32_t _zqhal_read_i2c_data_from_device_over_control(libzqhal_handle_t* handle, const uint8_t* descriptor,
                                                              uint8_t* buffer, uint32_t length) {
  if (length > 0xFFFF) {
    ZQHAL_ERROR("Error. Trying to read too much data (%d bytes; %ld byte is max).", (int)length, 65535l);
    return LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
  }
  const uint16_t tag = zqhal_transaction_tag();
  uint32_t result = zqhal_usb_control_write(handle, __func__, 33, tag, 0, descriptor, ZQHAL_DESCRIPTOR_SIZE,
                                            "(0x%x) USB control write handler failed when reading control i2c data.");
  if (result == 0) {
    if (handle->callbacks.control_read == NULL) {
      ZQHAL_ERROR("No callback handler registered for USB control read.");
      result = LIBZQHAL_ERROR_NO_CALLBACK;
    } else {
      uint16_t received = 0;
      result = handle->callbacks.control_read(ZQHAL_REQUEST_TYPE_READ, 34, tag, 0, buffer, (uint16_t)length, &received,
                                              handle->callbacks_user_data);
      if (result != 0) {
        ZQHAL_ERROR("(0x%x) USB control read handler failed.", result);
      } else if (received != length) {
        ZQHAL_ERROR("USB control read returned an unexpected number of bytes (%d/%d).", received, (int)length);
        result = LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
      }
    }
  }
  if (result != 0) ZQHAL_ERROR("(0x%x) i2c data read over USB control failed.", result);
  return result;
}

uint32_t zqhal_read_data_from_i2c_device(libzqhal_handle_t* handle, uint8_t bus_kind, uint8_t bus_index,
                                         uint8_t device_address, uint32_t register_address, uint8_t address_size,
                                         uint8_t* buffer, uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                         uint16_t parameter2) {
  if (address_size > 4) {
    ZQHAL_ERROR("Address size value (%d) is invalid.", address_size);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  uint8_t descriptor[ZQHAL_DESCRIPTOR_SIZE];
  zqhal_descriptor(descriptor, bus_kind, bus_index, device_address, register_address, address_size, length, parameter1,
                   parameter2);
  uint32_t result = 0;
  if (handle->use_serial_port == 1) {
    result = _zqhal_read_data_from_i2c_device_via_uart(handle, descriptor, buffer, length);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read i2c data over UART.", result);
    return result;
  }
  if (endpoint == LIBZQHAL_I2C_ENDPOINT_BULK) {
    result = _zqhal_read_i2c_data_from_device_over_bulk(handle, descriptor, buffer, length);
  } else if (endpoint == LIBZQHAL_I2C_ENDPOINT_CONTROL) {
    result = _zqhal_read_i2c_data_from_device_over_control(handle, descriptor, buffer, length);
  } else {
    ZQHAL_ERROR("Endpoint value (%d) is invalid.", (int)endpoint);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read i2c data over USB.", result);
  return result;
}

static uint32_t zqhal_erase_bmc_eeprom(libzqhal_handle_t* handle, uint8_t device_address) {
  uint8_t erased[ZQHAL_M24512_PAGE];
  memset(erased, 0xFF, sizeof(erased));
  for (uint32_t offset = 0; offset < ZQHAL_M24512_SIZE; offset += ZQHAL_M24512_PAGE) {
    const uint32_t result = zqhal_write_data_to_i2c_device(handle, ZQHAL_BUS_BMC, 0, device_address, offset, 2, erased,
                                                           ZQHAL_M24512_PAGE, LIBZQHAL_I2C_ENDPOINT_BULK, 0, 5);
    if (result != 0) {
      ZQHAL_ERROR("Failed to write %d bytes to BMC EEPROM with device address 0x%02x @ 0x%04x.\n",
                  (int)ZQHAL_M24512_PAGE, device_address, offset);
      return result;
    }
  }
  return LIBZQHAL_SUCCESS;
}

/* ---- Verified writers -------------------------------------------------------------------------- */

/* Reads `size` bytes back and compares their CRC-32 with the source's; `read` is the read-back. */
static uint32_t zqhal_compare_read_back(const uint8_t* source, const uint8_t* read_back, uint32_t size) {
  return zqhal_crc32(0, source, size) == zqhal_crc32(0, read_back, size) ? LIBZQHAL_SUCCESS
                                                                         : LIBZQHAL_ERROR_FRAME_VERIFICATION;
}

static uint32_t _zqhal_write_to_m24512_eeprom_as_generic_i2c_data(libzqhal_handle_t* handle, uint8_t bus_kind,
                                                                  uint8_t bus_index, uint8_t device_address,
                                                                  uint32_t address, const uint8_t* data,
                                                                  uint32_t size) {
  for (uint32_t done = 0; done < size;) {
    const uint32_t at = address + done;
    uint32_t piece = ZQHAL_M24512_PAGE - at % ZQHAL_M24512_PAGE;
    if (piece > size - done) piece = size - done;
    const uint32_t result = zqhal_write_data_to_i2c_device(handle, bus_kind, bus_index, device_address, at, 2,
                                                           data + done, piece, LIBZQHAL_I2C_ENDPOINT_BULK, 0, 5);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to write i2c data to device.", result);
      return result;
    }
    done += piece;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t _zqhal_write_data_to_i2c_eeprom(libzqhal_handle_t* handle, uint8_t bus_kind, uint8_t bus_index,
                                         uint8_t device_address, uint32_t address, const uint8_t* data, uint32_t size) {
  if ((uint64_t)address + size > ZQHAL_M24512_SIZE) {
    ZQHAL_ERROR("Data is out-of-bounds for the M24512 EEPROM (%d bytes @ 0x%x).", (int)size, address);
    ZQHAL_ERROR("(0x%x) Failed to write generic i2c data to M24512 EEPROM.", LIBZQHAL_ERROR_TOO_MUCH_DATA);
    return LIBZQHAL_ERROR_TOO_MUCH_DATA;
  }
  uint32_t result = _zqhal_write_to_m24512_eeprom_as_generic_i2c_data(handle, bus_kind, bus_index, device_address,
                                                                      address, data, size);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to write generic i2c data to M24512 EEPROM.", result);
    return result;
  }
  if (size == 0) return LIBZQHAL_SUCCESS;
  uint8_t* read_back = calloc(size, 1);
  if (read_back == NULL) {
    ZQHAL_ERROR("Unable to allocate memory for EEPROM read-back verification.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  result = zqhal_read_data_from_i2c_device(handle, bus_kind, bus_index, device_address, address, 2, read_back, size,
                                           LIBZQHAL_I2C_ENDPOINT_BULK, 0, 0);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to read back i2c data from EEPROM.", result);
  } else if ((result = zqhal_compare_read_back(data, read_back, size)) != 0) {
    ZQHAL_ERROR("Error. Written i2c data differ from source i2c data.");
  }
  free(read_back);
  return result;
}

uint32_t _zqhal_write_section_data_to_eeprom(libzqhal_handle_t* handle, uint16_t node_id, uint32_t address,
                                             uint32_t memory, const uint8_t* data, uint32_t size) {
  uint32_t result = zqhal_write_data_to_eeprom(handle, node_id, memory, address, data, size);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to write section to EEPROM.", result);
    return result;
  }
  if (size == 0) return LIBZQHAL_SUCCESS;
  uint8_t* read_back = calloc(size, 1);
  if (read_back == NULL) {
    ZQHAL_ERROR("Unable to allocate memory for EEPROM read-back verification.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  result = zqhal_read_data_from_eeprom(handle, node_id, memory, address, read_back, size);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to read back section from EEPROM.", result);
  } else if ((result = zqhal_compare_read_back(data, read_back, size)) != 0) {
    ZQHAL_ERROR("Error. Written section differ from source section data.");
  }
  free(read_back);
  return result;
}

/* ---- Lookups ------------------------------------------------------------------------------------ */

uint32_t _zqhal_get_node_id_for_eeprom_with_role(libzqhal_handle_t* handle, uint32_t role, uint16_t* node_id) {
  libzqhal_device_list_entry_t* entries = NULL;
  uint16_t count = 0;
  const uint32_t result = zqhal_get_device_list(handle, &entries, &count);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to get device list.", result);
    return result;
  }
  uint32_t found = LIBZQHAL_ERROR_NOT_FOUND;
  for (uint16_t i = 0; i < count; ++i) {
    if (entries[i].device_type == 10 && entries[i].device_role == role) {
      *node_id = (uint16_t)(entries[i].identity[0] | (entries[i].identity[1] << 8));
      found = LIBZQHAL_SUCCESS;
      break;
    }
  }
  free(entries);
  return found;
}

uint32_t _zqhal_get_bus_index_and_device_addresses_for_card_id(uint32_t card_id, uint8_t* bus_index,
                                                               uint8_t* device_address) {
  switch (card_id) {
    case LIBZQHAL_CARD_DISPLAY:
      *bus_index = 3;
      *device_address = 0x52;
      return LIBZQHAL_SUCCESS;
    case LIBZQHAL_CARD_BATTERY:
      *bus_index = 255;
      *device_address = 0x51;
      return LIBZQHAL_SUCCESS;
    case LIBZQHAL_CARD_MICROPHONE_FRONT:
      *bus_index = 0;
      *device_address = 0x50;
      return LIBZQHAL_SUCCESS;
    case LIBZQHAL_CARD_INTER_CONNECT:
      *bus_index = 3;
      *device_address = 0x51;
      return LIBZQHAL_SUCCESS;
    case LIBZQHAL_CARD_PLUMET:
      ZQHAL_WARNING("Requesting bus index and device address for Plumet card.");
      break;
    case LIBZQHAL_CARD_LARCHET:
      ZQHAL_WARNING("Requesting bus index and device address for Larchet card.");
      break;
    default:
      break;
  }
  ZQHAL_ERROR("Invalid card ID (%d).", (int)card_id);
  return LIBZQHAL_ERROR_INVALID_DATA;
}

/* ---- Entry points -------------------------------------------------------------------------------- */

uint32_t libzqhal_get_eeprom_properties(libzqhal_handle_t* handle, uint16_t node_id,
                                        libzqhal_eeprom_properties_t* properties) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(properties, "EEPROM properties struct");
  const uint32_t result = zqhal_get_eeprom_properties(handle, node_id, properties);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get EEPROM properties.");
  return result;
}

uint32_t libzqhal_write_data_to_eeprom(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t address,
                                       const uint8_t* data, uint32_t size) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  ZQHAL_CHECK_POINTER(data, "EEPROM write data");
  const uint32_t result = zqhal_write_data_to_eeprom(handle, node_id, memory, address, data, size);
  ZQHAL_ENTRY_FAILURE(result, "Failed to write EEPROM data.");
  return result;
}

uint32_t libzqhal_read_data_from_eeprom(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t address,
                                        uint8_t* buffer, uint32_t size) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  ZQHAL_CHECK_POINTER(buffer, "EEPROM read buffer");
  const uint32_t result = zqhal_read_data_from_eeprom(handle, node_id, memory, address, buffer, size);
  ZQHAL_ENTRY_FAILURE(result, "Failed to read EEPROM data.");
  return result;
}

uint32_t libzqhal_erase_eeprom(libzqhal_handle_t* handle, uint16_t node_id) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  const uint32_t result = zqhal_erase_eeprom(handle, node_id);
  ZQHAL_ENTRY_FAILURE(result, "Failed to erase EEPROM data.");
  return result;
}

uint32_t libzqhal_erase_bmc_eeprom(libzqhal_handle_t* handle, uint8_t device_address) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  const uint32_t result = zqhal_erase_bmc_eeprom(handle, device_address);
  ZQHAL_ENTRY_FAILURE(result, "Failed to erase BMC EEPROM data.");
  return result;
}

uint32_t libzqhal_write_data_to_i2c_device(libzqhal_handle_t* handle, uint8_t bus_index, uint8_t device_address,
                                           uint32_t register_address, uint8_t address_size, const uint8_t* data,
                                           uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                           uint16_t parameter2) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(data, "i2c write data");
  if (endpoint == LIBZQHAL_I2C_ENDPOINT_BULK) ZQHAL_CHECK_TRANSPORT(handle);
  const uint32_t result =
      zqhal_write_data_to_i2c_device(handle, ZQHAL_BUS_GENERIC, bus_index, device_address, register_address,
                                     address_size, data, length, endpoint, parameter1, parameter2);
  ZQHAL_ENTRY_FAILURE(result, "Failed to write i2c data.");
  return result;
}

uint32_t libzqhal_read_data_from_i2c_device(libzqhal_handle_t* handle, uint8_t bus_index, uint8_t device_address,
                                            uint32_t register_address, uint8_t address_size, uint8_t* buffer,
                                            uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                            uint16_t parameter2) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(buffer, "i2c read buffer");
  if (endpoint == LIBZQHAL_I2C_ENDPOINT_BULK) ZQHAL_CHECK_TRANSPORT(handle);
  const uint32_t result =
      zqhal_read_data_from_i2c_device(handle, ZQHAL_BUS_GENERIC, bus_index, device_address, register_address,
                                      address_size, buffer, length, endpoint, parameter1, parameter2);
  ZQHAL_ENTRY_FAILURE(result, "Failed to read i2c data.");
  return result;
}

uint32_t libzqhal_write_data_to_bmc_i2c_device(libzqhal_handle_t* handle, uint8_t device_address,
                                               uint32_t register_address, uint8_t address_size, const uint8_t* data,
                                               uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                               uint16_t parameter2) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(data, "BMC i2c write data");
  if (endpoint == LIBZQHAL_I2C_ENDPOINT_BULK) ZQHAL_CHECK_TRANSPORT(handle);
  printf("* Writing %d bytes to BMC i2c device @ 0x%04x.\n", (int)length, register_address);
  fflush(stdout);
  const uint32_t result = zqhal_write_data_to_i2c_device(handle, ZQHAL_BUS_BMC, 0, device_address, register_address,
                                                         address_size, data, length, endpoint, parameter1, parameter2);
  ZQHAL_ENTRY_FAILURE(result, "Failed to write BMC i2c data.");
  return result;
}

uint32_t libzqhal_read_data_from_bmc_i2c_device(libzqhal_handle_t* handle, uint8_t device_address,
                                                uint32_t register_address, uint8_t address_size, uint8_t* buffer,
                                                uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                                uint16_t parameter2) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(buffer, "BMC i2c read buffer");
  if (endpoint == LIBZQHAL_I2C_ENDPOINT_BULK) ZQHAL_CHECK_TRANSPORT(handle);
  printf("* Reading data from i2c device (BMC)\n");
  fflush(stdout);
  const uint32_t result =
      zqhal_read_data_from_i2c_device(handle, ZQHAL_BUS_BMC, 0, device_address, register_address, address_size, buffer,
                                      length, endpoint, parameter1, parameter2);
  ZQHAL_ENTRY_FAILURE(result, "Failed to read BMC i2c data.");
  return result;
}

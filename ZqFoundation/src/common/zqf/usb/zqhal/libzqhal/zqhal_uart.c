/* The serial transport: the port, the checked and byte-stuffed frames, the write and read
 * request exchanges and the authentication request.
 *
 * Frame (little-endian; its length is counted before stuffing): CRC-32 of the whole frame with
 * this field 0 (4 bytes), sequence number (2), packet size = frame length - 8 (2), payload. The
 * first frame of an exchange is the request (sequence 0): "Uart", command, flags (bit 0 read,
 * bit 1 request data follows), index, value, the data or response length (4), request data.
 * Every frame travels COBS-stuffed and ends with one 0x00. */

#include "zqhal_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#define ZQHAL_FRAME_HEADER 8u
#define ZQHAL_REQUEST_HEADER 22u
#define ZQHAL_MAX_REQUEST_DATA 1010u
#define ZQHAL_MAX_FRAME 1032u
#define ZQHAL_MAX_PACKET_PAYLOAD 1024u
#define ZQHAL_ENCODED_BUFFER 1038u
#define ZQHAL_FRAME_BUFFER 1040u

#define ZQHAL_FLAG_READ 1u
#define ZQHAL_FLAG_REQUEST_DATA 2u

/* ---- Byte stuffing ---------------------------------------------------------------------------- */

size_t zqhal_cobs_encode(const uint8_t* input, size_t length, uint8_t* output) {
  size_t out = 1;
  size_t code_at = 0;
  uint8_t code = 1;
  bool closed_at_end = false;
  for (size_t i = 0; i < length; ++i) {
    if (input[i] == 0) {
      output[code_at] = code;
      code = 1;
      code_at = out++;
      continue;
    }
    output[out++] = input[i];
    if (++code == 0xFF) {
      output[code_at] = code;
      code = 1;
      /* A run of 254 bytes that ends the input needs no further code byte. */
      if (i + 1 < length) {
        code_at = out++;
      } else {
        closed_at_end = true;
      }
    }
  }
  if (!closed_at_end) output[code_at] = code;
  return out;
}

size_t zqhal_cobs_decode(const uint8_t* input, size_t length, uint8_t* output, size_t capacity) {
  size_t in = 0;
  size_t out = 0;
  while (in < length) {
    const uint8_t code = input[in++];
    if (code == 0) break;
    for (uint8_t copied = 1; copied < code && in < length && out < capacity; ++copied) output[out++] = input[in++];
    /* A zero lies between this block and the next, unless the block was a full run. */
    if (code != 0xFF && in < length && input[in] != 0 && out < capacity) output[out++] = 0;
  }
  return out;
}

/* ---- Frames ------------------------------------------------------------------------------------ */

static void zqhal_seal_frame(uint8_t* frame, uint16_t sequence, size_t length) {
  zqhal_put_u32(frame, 0);
  zqhal_put_u16(frame + 4, sequence);
  zqhal_put_u16(frame + 6, (uint16_t)(length - ZQHAL_FRAME_HEADER));
  zqhal_put_u32(frame, zqhal_crc32(0, frame, length));
}

static uint32_t _zqhal_uart_write_encoded_frame(libzqhal_handle_t* handle, const uint8_t* encoded, size_t length) {
  size_t written = 0;
  while (written < length) {
    const ssize_t count = write(handle->serial_descriptor, encoded + written, length - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ZQHAL_ERROR("(%d) Failed to write %d bytes of encoded frame to serial port \"%s\"(%s).", error, (int)length,
                  handle->serial_port_name, strerror(error));
      return LIBZQHAL_ERROR_SERIAL_IO;
    }
    written += (size_t)count;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t _zqhal_uart_encode_and_submit_frame(libzqhal_handle_t* handle, const uint8_t* frame, size_t length) {
  if (length > ZQHAL_MAX_FRAME) {
    ZQHAL_ERROR("(0x%x) Too much data for UART frame (%d/%lu).", LIBZQHAL_ERROR_TOO_MUCH_DATA, (int)length,
                (unsigned long)ZQHAL_MAX_FRAME);
    return LIBZQHAL_ERROR_TOO_MUCH_DATA;
  }
  uint8_t encoded[ZQHAL_ENCODED_BUFFER];
  const size_t stuffed = zqhal_cobs_encode(frame, length, encoded);
  if (stuffed >= ZQHAL_ENCODED_BUFFER) {
    explicit_bzero(encoded, sizeof(encoded));
    ZQHAL_ERROR("(0x%x) No space for zero-delimiter.", LIBZQHAL_ERROR_TOO_MUCH_DATA);
    return LIBZQHAL_ERROR_TOO_MUCH_DATA;
  }
  encoded[stuffed] = 0;
  const uint32_t result = _zqhal_uart_write_encoded_frame(handle, encoded, stuffed + 1);
  explicit_bzero(encoded, sizeof(encoded));
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write %d encoded bytes.", result, (int)(stuffed + 1));
  return result;
}

static uint32_t _zqhal_uart_read_encoded_frame(libzqhal_handle_t* handle, uint8_t* encoded, size_t* length) {
  size_t count = 0;
  while (count < ZQHAL_ENCODED_BUFFER) {
    uint8_t byte = 0;
    const ssize_t got = read(handle->serial_descriptor, &byte, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ZQHAL_ERROR("(%d) Failed to read %d bytes from serial port \"%s\"(%s).", error, (int)ZQHAL_ENCODED_BUFFER,
                  handle->serial_port_name, strerror(error));
      return LIBZQHAL_ERROR_SERIAL_IO;
    }
    if (got == 0) {
      ZQHAL_ERROR("(%d) Timeout reading data from serial port \"%s\"(%s).", ETIMEDOUT, handle->serial_port_name,
                  strerror(ETIMEDOUT));
      return LIBZQHAL_ERROR_SERIAL_TIMEOUT;
    }
    encoded[count++] = byte;
    zqhal_verbose(handle, ".");
    if (byte == 0) break;
  }
  *length = count;
  return LIBZQHAL_SUCCESS;
}

/* Receives one frame into `frame` (ZQHAL_FRAME_BUFFER bytes); its decoded length in `length`. */
static uint32_t _zqhal_uart_receive_and_decode_frame(libzqhal_handle_t* handle, uint8_t* frame, size_t* length) {
  zqhal_verbose(handle, "Receiving UART frame: ");
  uint8_t encoded[ZQHAL_ENCODED_BUFFER];
  size_t encoded_length = 0;
  const uint32_t result = _zqhal_uart_read_encoded_frame(handle, encoded, &encoded_length);
  zqhal_verbose(handle, "(%d bytes).\n", (int)encoded_length);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to read next UART frame.", result);
    return result;
  }
  *length = zqhal_cobs_decode(encoded, encoded_length, frame, ZQHAL_FRAME_BUFFER);
  return LIBZQHAL_SUCCESS;
}

static uint32_t _uart_verify_frame(uint8_t* frame, size_t length, uint16_t expected_sequence) {
  if (length < ZQHAL_FRAME_HEADER) {
    ZQHAL_ERROR("(0x%x) Not enough data for a frame header (%d/%lu bytes).", LIBZQHAL_ERROR_NOT_ENOUGH_DATA,
                (int)length, (unsigned long)ZQHAL_FRAME_HEADER);
    return LIBZQHAL_ERROR_NOT_ENOUGH_DATA;
  }
  const uint16_t sequence = zqhal_u16(frame + 4);
  if (sequence != expected_sequence) {
    ZQHAL_ERROR("(0x%x) Frame sequence number mismatch (got %d, expected %d).", LIBZQHAL_ERROR_FRAME_VERIFICATION,
                sequence, expected_sequence);
    return LIBZQHAL_ERROR_FRAME_VERIFICATION;
  }
  const uint16_t packet_size = zqhal_u16(frame + 6);
  if (packet_size != length - ZQHAL_FRAME_HEADER) {
    ZQHAL_ERROR("(0x%x) Frame packet size mismatch (got %d, expected %d).", LIBZQHAL_ERROR_FRAME_VERIFICATION,
                packet_size, (int)(length - ZQHAL_FRAME_HEADER));
    return LIBZQHAL_ERROR_FRAME_VERIFICATION;
  }
  const uint32_t received = zqhal_u32(frame);
  zqhal_put_u32(frame, 0);
  const uint32_t computed = zqhal_crc32(0, frame, length);
  zqhal_put_u32(frame, received);
  if (computed != received) {
    ZQHAL_ERROR("(0x%x) Frame checksum mismatch (0x%08x vs 0x%08x).", LIBZQHAL_ERROR_FRAME_VERIFICATION, computed,
                received);
    return LIBZQHAL_ERROR_FRAME_VERIFICATION;
  }
  return LIBZQHAL_SUCCESS;
}

/* ---- Exchanges ---------------------------------------------------------------------------------- */

static uint32_t zqhal_lock(libzqhal_handle_t* handle) {
  const int error = pthread_mutex_lock(&handle->serial_lock);
  if (error != 0) {
    ZQHAL_ERROR("(%d) Failed to acquire serial port mutex.", error);
    return LIBZQHAL_ERROR_SERIAL_LOCK;
  }
  return LIBZQHAL_SUCCESS;
}

static void zqhal_unlock(libzqhal_handle_t* handle) {
  const int error = pthread_mutex_unlock(&handle->serial_lock);
  if (error != 0) ZQHAL_ERROR("(%d) Failed to release serial port mutex.", error);
}

/* No exchange touches a descriptor while no port is open (standard input among others). */
static uint32_t zqhal_require_port(const libzqhal_handle_t* handle, const char* function) {
  if (handle->serial_descriptor < 0) {
    ZQHAL_ERROR_AS(function, "(0x%x) No open serial port.", LIBZQHAL_ERROR_SERIAL_IO);
    return LIBZQHAL_ERROR_SERIAL_IO;
  }
  return LIBZQHAL_SUCCESS;
}

/* Builds the request frame; its length in `length`. */
static uint32_t zqhal_build_request(uint8_t* frame, size_t* length, uint8_t command, uint8_t flags, uint16_t value,
                                    uint16_t index, const uint8_t* request_data, uint16_t request_data_length,
                                    uint32_t data_length, const char* function) {
  memset(frame, 0, ZQHAL_REQUEST_HEADER);
  memcpy(frame + 8, "Uart", 4);
  frame[12] = command;
  zqhal_put_u16(frame + 14, index);
  zqhal_put_u16(frame + 16, value);
  zqhal_put_u32(frame + 18, data_length);
  size_t size = ZQHAL_REQUEST_HEADER;
  if (request_data != NULL && request_data_length != 0) {
    if (request_data_length > ZQHAL_MAX_REQUEST_DATA) {
      ZQHAL_ERROR_AS(function, "(0x%x) Trying to submit too much request data (%d).", LIBZQHAL_ERROR_TOO_MUCH_DATA,
                     request_data_length);
      return LIBZQHAL_ERROR_TOO_MUCH_DATA;
    }
    memcpy(frame + ZQHAL_REQUEST_HEADER, request_data, request_data_length);
    flags |= ZQHAL_FLAG_REQUEST_DATA;
    size += request_data_length;
  }
  frame[13] = flags;
  zqhal_seal_frame(frame, 0, size);
  *length = size;
  return LIBZQHAL_SUCCESS;
}

static void zqhal_print_request(const libzqhal_handle_t* handle, const uint8_t* frame, size_t length) {
  zqhal_verbose(handle, "Sending UART request:\n");
  zqhal_verbose(handle, "  Packet size       : %d\n", zqhal_u16(frame + 6));
  zqhal_verbose(handle, "  Frame size        : %d\n", (int)length);
  zqhal_verbose(handle, "  Request command   : %d\n", frame[12]);
  zqhal_verbose(handle, "  Request flags     : %d\n", frame[13]);
  zqhal_verbose(handle, "  Request index     : %d\n", zqhal_u16(frame + 14));
  zqhal_verbose(handle, "  Request value     : %d\n", zqhal_u16(frame + 16));
  zqhal_verbose(handle, "  Request data size : %d\n", (int)(length - ZQHAL_REQUEST_HEADER));
}

static uint32_t zqhal_uart_write_request_locked(libzqhal_handle_t* handle, uint8_t* frame, uint8_t command,
                                                uint16_t value, uint16_t index, const uint8_t* request_data,
                                                uint16_t request_data_length, const uint8_t* data,
                                                uint32_t data_length) {
  size_t length = 0;
  uint32_t result = zqhal_build_request(frame, &length, command, 0, value, index, request_data, request_data_length,
                                        data_length, "zqhal_uart_write_request");
  if (result != 0) return result;
  result = zqhal_require_port(handle, "zqhal_uart_write_request");
  if (result != 0) return result;
  zqhal_print_request(handle, frame, length);
  result = _zqhal_uart_encode_and_submit_frame(handle, frame, length);
  if (result != 0) {
    ZQHAL_ERROR_AS("zqhal_uart_write_request", "(0x%x) Failed to write UART write request over serial port.", result);
    return result;
  }
  result = _zqhal_uart_receive_and_decode_frame(handle, frame, &length);
  if (result != 0) {
    ZQHAL_ERROR_AS("zqhal_uart_write_request", "(0x%x) Failed to receive UART write request ACK over serial port.",
                   result);
    return result;
  }
  result = _uart_verify_frame(frame, length, 1);
  if (result != 0) {
    ZQHAL_ERROR_AS("zqhal_uart_write_request", "(0x%x) Frame verification failed.", result);
    return result;
  }
  zqhal_verbose(handle, "UART request ACK.\n");

  uint16_t sequence = 2;
  for (uint32_t sent = 0; sent < data_length; sequence = (uint16_t)(sequence + 2)) {
    const uint32_t chunk =
        data_length - sent < ZQHAL_MAX_PACKET_PAYLOAD ? data_length - sent : ZQHAL_MAX_PACKET_PAYLOAD;
    memcpy(frame + ZQHAL_FRAME_HEADER, data + sent, chunk);
    length = ZQHAL_FRAME_HEADER + chunk;
    zqhal_seal_frame(frame, sequence, length);
    zqhal_verbose(handle, "Sending UART data packet:\n");
    zqhal_verbose(handle, "  Packet size       : %d\n", (int)chunk);
    zqhal_verbose(handle, "  Frame size        : %d\n", (int)length);
    result = _zqhal_uart_encode_and_submit_frame(handle, frame, length);
    if (result != 0) {
      ZQHAL_ERROR_AS("zqhal_uart_write_request", "(0x%x) Failed to write UART write request over serial port.", result);
      return result;
    }
    result = _zqhal_uart_receive_and_decode_frame(handle, frame, &length);
    if (result != 0) {
      ZQHAL_ERROR_AS("zqhal_uart_write_request", "(0x%x) Failed to receive UART write ACK over serial port.", result);
      return result;
    }
    result = _uart_verify_frame(frame, length, (uint16_t)(sequence + 1));
    if (result != 0) {
      ZQHAL_ERROR_AS("zqhal_uart_write_request", "(0x%x) Frame verification failed.", result);
      return result;
    }
    zqhal_verbose(handle, "UART packet ACK.\n");
    sent += chunk;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t zqhal_uart_write_request(libzqhal_handle_t* handle, uint8_t command, uint16_t value, uint16_t index,
                                  const uint8_t* request_data, uint16_t request_data_length, const uint8_t* data,
                                  uint32_t data_length) {
  uint32_t result = zqhal_lock(handle);
  if (result != 0) return result;
  uint8_t frame[ZQHAL_FRAME_BUFFER];
  result = zqhal_uart_write_request_locked(handle, frame, command, value, index, request_data, request_data_length,
                                           data, data_length);
  /* The request data may be the authentication block: no copy of it stays behind. */
  explicit_bzero(frame, sizeof(frame));
  zqhal_unlock(handle);
  return result;
}

static uint32_t zqhal_uart_read_request_locked(libzqhal_handle_t* handle, uint8_t command, uint16_t value,
                                               uint16_t index, const uint8_t* request_data,
                                               uint16_t request_data_length, uint8_t* destination,
                                               uint32_t expected_length) {
  uint8_t frame[ZQHAL_FRAME_BUFFER];
  size_t length = 0;
  uint32_t result = zqhal_build_request(frame, &length, command, ZQHAL_FLAG_READ, value, index, request_data,
                                        request_data_length, expected_length, "zqhal_uart_read_request");
  if (result != 0) return result;
  result = zqhal_require_port(handle, "zqhal_uart_read_request");
  if (result != 0) return result;
  zqhal_print_request(handle, frame, length);
  result = _zqhal_uart_encode_and_submit_frame(handle, frame, length);
  if (result != 0) {
    ZQHAL_ERROR_AS("zqhal_uart_read_request", "(0x%x) Failed to encode and submit read request frame over serial port.",
                   result);
    return result;
  }
  uint32_t received = 0;
  for (uint16_t sequence = 1; received < expected_length; ++sequence) {
    result = _zqhal_uart_receive_and_decode_frame(handle, frame, &length);
    if (result != 0) {
      ZQHAL_ERROR_AS("zqhal_uart_read_request", "(0x%x) Failed to receive requested data over serial port.", result);
      return result;
    }
    result = _uart_verify_frame(frame, length, sequence);
    if (result != 0) {
      ZQHAL_ERROR_AS("zqhal_uart_read_request", "(0x%x) Frame verification failed.", result);
      return result;
    }
    const uint32_t packet_size = zqhal_u16(frame + 6);
    if (packet_size > expected_length - received) {
      ZQHAL_ERROR_AS("zqhal_uart_read_request", "(0x%x) Received more packet data than expected (%d/%d).",
                     LIBZQHAL_ERROR_TOO_MUCH_DATA, (int)packet_size, (int)(expected_length - received));
      return LIBZQHAL_ERROR_TOO_MUCH_DATA;
    }
    memcpy(destination + received, frame + ZQHAL_FRAME_HEADER, packet_size);
    received += packet_size;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t zqhal_uart_read_request(libzqhal_handle_t* handle, uint8_t command, uint16_t value, uint16_t index,
                                 const uint8_t* request_data, uint16_t request_data_length, uint8_t* destination,
                                 uint32_t expected_length) {
  uint32_t result = zqhal_lock(handle);
  if (result != 0) return result;
  result = zqhal_uart_read_request_locked(handle, command, value, index, request_data, request_data_length, destination,
                                          expected_length);
  zqhal_unlock(handle);
  return result;
}

/* ---- Authentication ------------------------------------------------------------------------------- */

/* Reads the block from the settings folder; the file must be the user's own, mode 0600, and hold
 * exactly the block. Nothing of the block is ever reported. */
static uint32_t zqhal_read_authentication_block(const libzqhal_handle_t* handle, uint8_t* block) {
  if (handle->settings_directory[0] == '\0') {
    ZQHAL_ERROR("(0x%x) No settings folder is set: the serial authentication block is missing.",
                LIBZQHAL_ERROR_SERIAL_PORT);
    return LIBZQHAL_ERROR_SERIAL_PORT;
  }
  /* The folder's length was checked when it was set. */
  char path[PATH_MAX + sizeof(ZQHAL_AUTHENTICATION_FILE) + 1];
  snprintf(path, sizeof(path), "%s/%s", handle->settings_directory, ZQHAL_AUTHENTICATION_FILE);
  const int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    const int error = errno;
    ZQHAL_ERROR("(0x%x) The serial authentication setting \"%s\" cannot be read (%s).", LIBZQHAL_ERROR_SERIAL_PORT,
                path, strerror(error));
    return LIBZQHAL_ERROR_SERIAL_PORT;
  }
  struct stat status;
  uint32_t result = LIBZQHAL_SUCCESS;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ZQHAL_ERROR("(0x%x) The serial authentication setting \"%s\" is not a file.", LIBZQHAL_ERROR_SERIAL_PORT, path);
    result = LIBZQHAL_ERROR_SERIAL_PORT;
  } else if (status.st_uid != geteuid()) {
    ZQHAL_ERROR("(0x%x) The serial authentication setting \"%s\" is not owned by the user.", LIBZQHAL_ERROR_SERIAL_PORT,
                path);
    result = LIBZQHAL_ERROR_SERIAL_PORT;
  } else if ((status.st_mode & 07777) != 0600) {
    ZQHAL_ERROR("(0x%x) The serial authentication setting \"%s\" must have mode 0600, not %04o.",
                LIBZQHAL_ERROR_SERIAL_PORT, path, (unsigned)(status.st_mode & 07777));
    result = LIBZQHAL_ERROR_SERIAL_PORT;
  } else if (status.st_size != ZQHAL_AUTHENTICATION_SIZE ||
             read(descriptor, block, ZQHAL_AUTHENTICATION_SIZE) != ZQHAL_AUTHENTICATION_SIZE) {
    ZQHAL_ERROR("(0x%x) The serial authentication setting \"%s\" must hold %d bytes.", LIBZQHAL_ERROR_SERIAL_PORT, path,
                ZQHAL_AUTHENTICATION_SIZE);
    result = LIBZQHAL_ERROR_SERIAL_PORT;
  }
  close(descriptor);
  return result;
}

uint32_t zqhal_authenticate_uart_connection(libzqhal_handle_t* handle) {
  uint8_t block[ZQHAL_AUTHENTICATION_SIZE];
  uint32_t result = zqhal_read_authentication_block(handle, block);
  if (result == 0) {
    result = zqhal_uart_write_request(handle, 129, 0, 0, block, sizeof(block), NULL, 0);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to authenticate UART session.", result);
  }
  explicit_bzero(block, sizeof(block));
  return result;
}

/* ---- The port ------------------------------------------------------------------------------------ */

uint32_t zqhal_uart_open_serial_port(libzqhal_handle_t* handle, const char* device_name) {
  uint32_t result = zqhal_lock(handle);
  if (result != 0) return result;
  zqhal_verbose(handle, "Opening serial port \"%s\".\n", device_name);
  if (handle->serial_descriptor >= 0) {
    /* The open port would be lost. */
    ZQHAL_ERROR("(0x%x) Serial port \"%s\" is already open.", LIBZQHAL_ERROR_SERIAL_PORT, handle->serial_port_name);
    zqhal_unlock(handle);
    return LIBZQHAL_ERROR_SERIAL_PORT;
  }
  const int descriptor = open(device_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    ZQHAL_ERROR("(%d) Failed to open serial port \"%s\".", errno, device_name);
    zqhal_unlock(handle);
    return LIBZQHAL_ERROR_SERIAL_PORT;
  }
  zqhal_verbose(handle, "Flushing serial port buffers (TX & RX).\n");
  if (tcflush(descriptor, TCIOFLUSH) != 0) {
    const int error = errno;
    ZQHAL_WARNING("(%d) Failed to flush serial port \"%s\" buffers (%s).", error, device_name, strerror(error));
  }
  struct termios settings;
  bool failed = true;
  if (tcgetattr(descriptor, &settings) != 0) {
    const int error = errno;
    ZQHAL_ERROR("(%d) Failed to get serial port \"%s\" attributes (%s).", error, device_name, strerror(error));
  } else {
    settings.c_iflag &= ~(tcflag_t)(INLCR | IGNCR | ICRNL | IXON | IXOFF);
    settings.c_oflag &= ~(tcflag_t)(ONLCR | OCRNL);
    settings.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ISIG | ICANON | IEXTEN);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 30;
    zqhal_verbose(handle, "Setting output baud rate: %d.\n", 115200);
    if (cfsetospeed(&settings, B115200) != 0) {
      const int error = errno;
      ZQHAL_ERROR("(%d) Failed to set serial port \"%s\" output baud rate (%s).", error, device_name, strerror(error));
    } else {
      zqhal_verbose(handle, "Setting input baud rate: %d.\n", 115200);
      if (cfsetispeed(&settings, B115200) != 0) {
        const int error = errno;
        ZQHAL_ERROR("(%d) Failed to set serial port \"%s\" input baud rate (%s).", error, device_name, strerror(error));
      } else if (tcsetattr(descriptor, TCSANOW, &settings) != 0) {
        const int error = errno;
        ZQHAL_ERROR("(%d) Failed to update serial port \"%s\" attributes (%s).", error, device_name, strerror(error));
      } else {
        failed = false;
      }
    }
  }
  if (failed) {
    zqhal_verbose(handle, "Closing serial port \"%s\" (due to error).\n", device_name);
    if (close(descriptor) != 0) {
      const int error = errno;
      ZQHAL_ERROR("(%d) Failed to close swerial port \"%s\" (%s).", error, device_name, strerror(error));
    }
    result = LIBZQHAL_ERROR_SERIAL_PORT;
  } else {
    snprintf(handle->serial_port_name, sizeof(handle->serial_port_name), "%s", device_name);
    handle->serial_descriptor = descriptor;
  }
  zqhal_unlock(handle);
  return result;
}

uint32_t zqhal_uart_close_serial_port(libzqhal_handle_t* handle) {
  uint32_t result = zqhal_lock(handle);
  if (result != 0) return result;
  if (handle->serial_descriptor < 0) {
    ZQHAL_WARNING("(0x%x) No open serial port found.", LIBZQHAL_ERROR_INVALID_HANDLE);
    result = LIBZQHAL_ERROR_INVALID_HANDLE;
  } else {
    zqhal_verbose(handle, "Closing serial port \"%s\".\n", handle->serial_port_name);
    if (close(handle->serial_descriptor) != 0) {
      const int error = errno;
      ZQHAL_ERROR("(%d) Failed to close serial port \"%s\" (%s).", error, handle->serial_port_name, strerror(error));
      result = LIBZQHAL_ERROR_SERIAL_PORT;
    } else {
      handle->serial_port_name[0] = '\0';
      handle->serial_descriptor = -1;
      handle->use_serial_port = 0;
    }
  }
  zqhal_unlock(handle);
  return result;
}

/* ---- Entry points ---------------------------------------------------------------------------------- */

uint32_t libzqhal_open_serial_port(libzqhal_handle_t* handle, const char* device_name) {
  ZQHAL_ENTER(handle);
  if (device_name == NULL) {
    ZQHAL_ERROR("(0x%x) The given serial port is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  if (strnlen(device_name, PATH_MAX) > PATH_MAX - 1) {
    ZQHAL_ERROR("(0x%x) The given serial port name is too long (%lu characters).", LIBZQHAL_ERROR_INVALID_ARGUMENT,
                (unsigned long)strlen(device_name));
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  const uint32_t result = zqhal_uart_open_serial_port(handle, device_name);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to open serial port.", result);
  return result;
}

uint32_t libzqhal_close_serial_port(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  const uint32_t result = zqhal_uart_close_serial_port(handle);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to close serial port.", result);
  return result;
}

uint32_t libzqhal_use_serial_port(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  handle->use_serial_port = 1;
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_stop_using_serial_port(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  handle->use_serial_port = 0;
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_authenticate_serial_port_connection(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  const uint32_t result = zqhal_authenticate_uart_connection(handle);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to authenticate serial port connection.", result);
  return result;
}

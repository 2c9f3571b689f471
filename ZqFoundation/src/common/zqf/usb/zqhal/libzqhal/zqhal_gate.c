/* The update gate of a session. A firmware update is a long sequence of verified writes and an
 * image upload that must reach the card whole: while it runs, every other operation of the
 * session waits at its entry, the event poll included. Outside an update operations pass side by
 * side, as the USB transport allows.
 *
 * An operation that a host callback starts from within another one on the same thread (an event
 * callback that reads a status) passes without counting again, so that a waiting update cannot
 * block it: each thread keeps the sessions it is inside. */

#include "zqhal_internal.h"

#define ZQHAL_HELD_SESSIONS 8

static __thread struct {
  const libzqhal_handle_t* handle;
  int depth;
} zqhal_held[ZQHAL_HELD_SESSIONS];

static int zqhal_held_slot(const libzqhal_handle_t* handle) {
  for (int slot = 0; slot < ZQHAL_HELD_SESSIONS; ++slot) {
    if (zqhal_held[slot].handle == handle && zqhal_held[slot].depth > 0) return slot;
  }
  return -1;
}

libzqhal_handle_t* zqhal_gate_enter_shared(libzqhal_handle_t* handle) {
  const int held = zqhal_held_slot(handle);
  if (held >= 0) {
    ++zqhal_held[held].depth;
    return handle;
  }
  pthread_mutex_lock(&handle->gate_mutex);
  while (handle->gate_writer && !pthread_equal(handle->gate_writer_thread, pthread_self())) {
    pthread_cond_wait(&handle->gate_changed, &handle->gate_mutex);
  }
  ++handle->gate_readers;
  pthread_mutex_unlock(&handle->gate_mutex);
  for (int slot = 0; slot < ZQHAL_HELD_SESSIONS; ++slot) {
    if (zqhal_held[slot].depth == 0) {
      zqhal_held[slot].handle = handle;
      zqhal_held[slot].depth = 1;
      break;
    }
  }
  return handle;
}

void zqhal_gate_leave_shared(libzqhal_handle_t** guard) {
  libzqhal_handle_t* handle = *guard;
  const int held = zqhal_held_slot(handle);
  if (held >= 0 && --zqhal_held[held].depth > 0) return;
  if (held >= 0) zqhal_held[held].handle = NULL;
  pthread_mutex_lock(&handle->gate_mutex);
  if (--handle->gate_readers == 0) pthread_cond_broadcast(&handle->gate_changed);
  pthread_mutex_unlock(&handle->gate_mutex);
}

uint32_t zqhal_gate_enter_exclusive(libzqhal_handle_t* handle) {
  if (zqhal_held_slot(handle) >= 0) {
    ZQHAL_ERROR("(0x%x) A firmware update cannot start from within another operation of the session.",
                LIBZQHAL_ERROR_SERIAL_LOCK);
    return LIBZQHAL_ERROR_SERIAL_LOCK;
  }
  pthread_mutex_lock(&handle->gate_mutex);
  while (handle->gate_writer) pthread_cond_wait(&handle->gate_changed, &handle->gate_mutex);
  handle->gate_writer = true;
  handle->gate_writer_thread = pthread_self();
  while (handle->gate_readers > 0) pthread_cond_wait(&handle->gate_changed, &handle->gate_mutex);
  pthread_mutex_unlock(&handle->gate_mutex);
  return LIBZQHAL_SUCCESS;
}

void zqhal_gate_leave_exclusive(libzqhal_handle_t* handle) {
  pthread_mutex_lock(&handle->gate_mutex);
  handle->gate_writer = false;
  pthread_cond_broadcast(&handle->gate_changed);
  pthread_mutex_unlock(&handle->gate_mutex);
}

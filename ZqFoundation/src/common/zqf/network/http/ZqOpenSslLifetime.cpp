// OpenSSL stays initialised until the process has ended.
//
// By default OpenSSL frees its global state from an exit handler. Pool threads may still be
// inside a TLS handshake or a digest then (the shared pools are torn down by static
// destructors, which can run after that handler), and would touch freed state. Asking for no
// exit handler before anything else in the process starts OpenSSL avoids that; the operating
// system takes the memory back.
#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace {

__attribute__((constructor(101))) void KeepOpenSslUntilExit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  OPENSSL_init_ssl(0, nullptr);
}

}  // namespace

// The compiled part of Boost.Asio's TLS streams on OpenSSL (BOOST_ASIO_SEPARATE_COMPILATION). A
// source of its own, so that only programs with TLS streams take it from the archive.
#include <boost/asio/ssl/impl/src.hpp>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace {

// OpenSSL stays initialised until the process has ended. By default it frees its global state
// from an exit handler, registered when it is first used, usually on a pool thread after the
// shared pools were made: at exit that handler runs before the pools are shut down, so their
// threads, still inside a TLS handshake or a connection's end, would touch freed state, and the
// state each of them kept would be lost with its key. Asking for no exit handler before anything
// else in the process starts OpenSSL avoids both; the operating system takes the memory back.
// Here, every program with TLS streams takes it, linked whole or from the archives.
__attribute__((constructor(101))) void KeepOpenSslUntilExit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  OPENSSL_init_ssl(0, nullptr);
}

}  // namespace

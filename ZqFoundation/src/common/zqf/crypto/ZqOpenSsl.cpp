#include "ZqOpenSsl.h"

#include <zqf/log/ZqLog.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

namespace {

// Pool threads may still be at work with OpenSSL while the process exits; its own clean-up at
// exit would free its state under them, so that is left to the system (the first
// initialisation, before main, asks for no clean-up).
[[maybe_unused]] const int kOpenSslKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

}  // namespace

namespace zqf::openssl {

std::string TakeErrorText() {
  const unsigned long code = ERR_get_error();
  std::string text = "unknown error";
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return text;
}

std::string TakeErrorTexts() {
  std::string texts;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!texts.empty()) texts += "; ";
    texts += buffer;
  }
  return texts;
}

void LogErrors(const char* where) {
  const std::string texts = TakeErrorTexts();
  if (!texts.empty()) ZqPrintWarning("%s: OpenSSL: %s", where, texts.c_str());
}

Owned<EVP_PKEY> GenerateRsaKey(int bits) {
  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  EVP_PKEY* generated = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) != 1 || EVP_PKEY_keygen(context.get(), &generated) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return Owned<EVP_PKEY>(generated);
}

Owned<BIO> MemorySource(const std::string& text) {
  return Owned<BIO>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string SinkText(BIO* sink) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(sink, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace zqf::openssl

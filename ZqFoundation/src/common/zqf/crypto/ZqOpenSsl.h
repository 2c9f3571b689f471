#pragma once

// Private helpers around OpenSSL objects: owners that free them, and the error queue as text.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace zqf::openssl {

struct Free {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_REQ* request) const { X509_REQ_free(request); }
};

template <typename T>
using Owned = std::unique_ptr<T, Free>;

// The oldest queued error's text (or "unknown error"); empties the queue.
std::string TakeErrorText();
// Every queued error's text, oldest first, separated by "; " (empty when none); empties the queue.
std::string TakeErrorTexts();
// Logs the queued errors as one warning "<where>: OpenSSL: <texts>" and empties the queue;
// logs nothing when it is empty. Nothing goes to the standard error stream.
void LogErrors(const char* where);

// A new RSA key of that many bits, or an empty owner (the error queue emptied) when it fails.
Owned<EVP_PKEY> GenerateRsaKey(int bits);

// A read-only memory source over the text.
Owned<BIO> MemorySource(const std::string& text);
// Everything written to a memory sink.
std::string SinkText(BIO* sink);

}  // namespace zqf::openssl

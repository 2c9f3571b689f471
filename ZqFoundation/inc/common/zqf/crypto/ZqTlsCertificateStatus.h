#pragma once

#include <string>

// The readable status of a certificate, as OpenSSL prints it.
struct ZqTlsCertificateStatus {
  std::string subject;  // one-line distinguished name: "C = DE, O = Example, CN = host"
  std::string issuer;
  std::string notBefore;  // "Jan  2 03:04:05 2024 GMT"
  std::string notAfter;
};

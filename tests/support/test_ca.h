#pragma once
// A certificate authority made afresh for the test process, with one server
// certificate for 127.0.0.1 and localhost, so that tests talk real, verified
// TLS on loopback without any certificate on disk.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace test_support {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

class TestCa {
 public:
  // Generates the CA and the server certificate; aborts the process on failure.
  // `common_name` tells two authorities apart.
  explicit TestCa(const std::string& common_name = "Ostrel Test CA");

  // The CA certificate, PEM: what a client must trust to reach the server.
  std::shared_ptr<const std::string> ca_pem() const { return ca_pem_; }
  X509* server_certificate() const { return server_cert_.get(); }
  EVP_PKEY* server_key() const { return server_key_.get(); }

 private:
  std::unique_ptr<EVP_PKEY, KeyDeleter> ca_key_;
  std::unique_ptr<X509, X509Deleter> ca_cert_;
  std::unique_ptr<EVP_PKEY, KeyDeleter> server_key_;
  std::unique_ptr<X509, X509Deleter> server_cert_;
  std::shared_ptr<const std::string> ca_pem_;
};

// One CA for the whole test process (generation costs a little).
const TestCa& shared_ca();

}  // namespace test_support

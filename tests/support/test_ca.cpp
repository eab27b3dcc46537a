#include "support/test_ca.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace test_support {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test CA: %s failed\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) die(what);
}

std::unique_ptr<EVP_PKEY, KeyDeleter> new_key() {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer is set in the context so that extensions derived from it, such as the authority key
  // identifier, can be computed.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  // X509_add_ext copies the extension, so the local one is freed afterwards.
  check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  X509_EXTENSION_free(ext);
}

std::unique_ptr<X509, X509Deleter> new_certificate(const std::string& common_name, EVP_PKEY* key, long serial) {
  std::unique_ptr<X509, X509Deleter> cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Version value 2 encodes X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago (-3600 s) until a week ahead (604800 s), so small clock differences do
  // not reject the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

}  // namespace

TestCa::TestCa(const std::string& common_name) {
  ca_key_ = new_key();
  ca_cert_ = new_certificate(common_name, ca_key_.get(), 1);
  // Self-signed: the issuer name is the certificate's own subject.
  X509_set_issuer_name(ca_cert_.get(), X509_get_subject_name(ca_cert_.get()));
  add_extension(ca_cert_.get(), ca_cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca_cert_.get(), ca_cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The CA's subject key identifier must exist before the server certificate is built, because
  // "keyid:always" copies it into the authority key identifier.
  add_extension(ca_cert_.get(), ca_cert_.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca_cert_.get(), ca_key_.get(), EVP_sha256()) > 0, "signing the CA");

  server_key_ = new_key();
  server_cert_ = new_certificate("localhost", server_key_.get(), 2);
  X509_set_issuer_name(server_cert_.get(), X509_get_subject_name(ca_cert_.get()));
  add_extension(server_cert_.get(), ca_cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server_cert_.get(), ca_cert_.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server_cert_.get(), ca_cert_.get(), NID_ext_key_usage, "serverAuth");
  // These names let a client verify the server whether it connects by IP address or by host name.
  add_extension(server_cert_.get(), ca_cert_.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(server_cert_.get(), ca_cert_.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server_cert_.get(), ca_key_.get(), EVP_sha256()) > 0, "signing the server certificate");

  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, ca_cert_.get()) == 1, "writing the CA as PEM");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // The BIO owns the memory that `data` points into, so the text is copied into the string before
  // BIO_free.
  ca_pem_ = std::make_shared<const std::string>(data, static_cast<size_t>(length));
  BIO_free(bio);
}

const TestCa& shared_ca() {
  // A function-local static: it is built once, on the first call, and every later caller shares
  // it.
  static const TestCa ca;
  return ca;
}

}  // namespace test_support

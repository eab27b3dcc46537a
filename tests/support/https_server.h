#pragma once
// A real HTTPS server on 127.0.0.1 for tests, with a certificate from a test CA.
//
//   test_support::HttpsServer server;
//   server.routes().Post("/v1/x", [](const httplib::Request&, httplib::Response& res) { ... });
//   server.start();
//   ... connect to server.base_url(), trusting server.ca_pem() ...
//
// Handlers run on the server's own threads.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_ca.h"

namespace test_support {

class HttpsServer {
 public:
  explicit HttpsServer(const TestCa& ca = shared_ca());
  // Releases handlers waiting in `wait_for_stop`, then stops and joins the server.
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Register handlers here before `start`.
  httplib::Server& routes() { return server_; }

  // Binds a free loopback port and serves until destruction.
  void start();

  // "https://127.0.0.1:PORT", without a trailing slash.
  std::string base_url() const;
  int port() const { return port_; }
  std::shared_ptr<const std::string> ca_pem() const { return ca_pem_; }

  // For handlers that stall on purpose: waits `limit` or until the server
  // shuts down, whichever comes first. True when the server is shutting down.
  bool wait_for_stop(std::chrono::milliseconds limit);

 private:
  httplib::SSLServer server_;
  std::shared_ptr<const std::string> ca_pem_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
};

// A loopback port on which nothing listens, held for as long as this lives, so
// that a connection to it is refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace test_support

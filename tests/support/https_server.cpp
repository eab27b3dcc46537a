/*
 * Runs a TLS server on a loopback port in its own thread for tests, and separately holds a
 * loopback port that is bound but not listening, for tests that need a refused connection. An
 * HttpsServer is built from the test CA's server certificate, given its routes, and then started.
 * On destruction it sets the stopping flag under the mutex and wakes any handlers parked in
 * `wait_for_stop` before stopping and joining the server. Set-up failures abort the process
 * instead of returning an error.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace test_support {

HttpsServer::HttpsServer(const TestCa& ca)
    : server_(ca.server_certificate(), ca.server_key()), ca_pem_(ca.ca_pem()) {
  // A client that hangs up mid-answer must fail the write, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  if (!server_.is_valid()) {
    std::fprintf(stderr, "test HTTPS server: invalid TLS set-up\n");
    std::abort();
  }
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Handlers parked in `wait_for_stop` are woken before the server stops, so they return at once
  // rather than running out their whole limit while the join waits.
  stopping_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsServer::start() {
  // A port of zero or less means no loopback port could be bound.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "test HTTPS server: cannot bind a loopback port\n");
    std::abort();
  }
  // Polls every millisecond until the listener thread reports that it is running, so a request
  // sent right after `start` finds the server accepting.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string HttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

bool HttpsServer::wait_for_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups. The result is false when the limit passes
  // before shutdown begins.
  return stopping_cv_.wait_for(lock, limit, [this] { return stopping_; });
}

ClosedPort::ClosedPort() {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Bound but never listening: the port stays ours and connections are refused.
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "closed port: cannot bind a loopback port\n");
    std::abort();
  }
  // The address was bound with port zero, so the kernel chose a port; getsockname reads it back in
  // network byte order.
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
  if (socket_ >= 0) ::close(socket_);
}

}  // namespace test_support

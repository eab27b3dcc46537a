// The program once more, for the whole-program tests: every cloud service is
// reached at the loopback server that OSTREL_LOOPBACK_CLOUD_URL names
// ("https://127.0.0.1:PORT"), whose certificate must chain to the PEM file
// that OSTREL_LOOPBACK_CLOUD_CA names. Only this test executable reads them,
// and it does not start without them, so a test's recording and key never go
// to a public service.

#include <cstdlib>
#include <memory>
#include <string>

#include "files.h"
#include "lib.h"
#include "logging.h"
#include "providers/cloud.h"

int main() {
  const char* url = std::getenv("OSTREL_LOOPBACK_CLOUD_URL");
  const char* ca = std::getenv("OSTREL_LOOPBACK_CLOUD_CA");
  if (url == nullptr || ca == nullptr || !std::string_view(url).starts_with("https://")) {
    logging::write_line("loopback cloud unset: OSTREL_LOOPBACK_CLOUD_URL (https://...) and OSTREL_LOOPBACK_CLOUD_CA");
    return 2;
  }
  auto roots = files::read_all(ca);
  if (!roots || roots->empty()) {
    logging::line("loopback cloud CA unreadable: {}", roots ? "empty file" : roots.error());
    return 2;
  }
  providers::cloud::Connection connection;
  connection.base_url = url;
  connection.trusted_roots = std::make_shared<const std::string>(std::move(*roots));
  providers::cloud::reach_every_service_at(std::move(connection));
  return lib::run();
}

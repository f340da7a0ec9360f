// The test build of the program: the program itself with the shell's test
// control hook attached (commands on standard input, events on standard
// output). Never shipped.
//
// QM_TEST_EXTRA_CA_FILE names a PEM file of certificate authorities that the
// core's HTTP client trusts besides the system's: the tests' fake mail
// services have certificates of a throw-away authority.
#include "app/run.h"
#include "platform/linux/gtk/test_control.h"
#include "platform/linux/http_client_curl.h"

#include <cstdlib>
#include <utility>

int main() {
  qm::app::run_with([](qm::gtk::GtkShell& shell) { qm::gtk::attach_test_control(shell); },
                    [](qm::AppHandle& services) {
                      const char* ca = std::getenv("QM_TEST_EXTRA_CA_FILE");
                      if (ca != nullptr && *ca != '\0') {
                        qm::platform::CurlHttpOptions options;
                        options.extra_ca_file = ca;
                        services.http = qm::platform::make_curl_http_client(std::move(options));
                      }
                    });
}

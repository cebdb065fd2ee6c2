// Address splitting: host, port and path of forgiving, scheme-optional addresses.
#include "web/address.h"

#include <gtest/gtest.h>

namespace kelvora::web {
namespace {

struct AddressCase {
  const char* address;
  const char* host;          // hostOfAddress(address)
  const char* hostWithPort;  // hostOfAddress(address, true)
  int port;                  // portOfAddress(address)
  const char* path;          // pathOfAddress(address)
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << '"' << c.address << '"';
}

class AddressSplitting : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressSplitting, GivesHostPortAndPath) {
  const AddressCase& c = GetParam();
  EXPECT_EQ(hostOfAddress(c.address).str(), c.host);
  EXPECT_EQ(hostOfAddress(c.address, true).str(), c.hostWithPort);
  EXPECT_EQ(portOfAddress(c.address), c.port);
  EXPECT_EQ(pathOfAddress(c.address).str(), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressSplitting,
    ::testing::Values(
        // Mixed case: host lowered, path keeps the address's own case.
        AddressCase{"HTTP://WWW.Example.COM:8080/Dir/Page.ASPX?Id=5", "www.example.com",
                    "www.example.com:8080", 8080, "/Dir/Page.ASPX?Id=5"},
        // No scheme counts as http.
        AddressCase{"www.site.com/index.htm", "www.site.com", "www.site.com", 80, "/index.htm"},
        AddressCase{"www.site.com", "www.site.com", "www.site.com", 80, "/"},
        AddressCase{"https://secure.site.com/a", "secure.site.com", "secure.site.com", 443, "/a"},
        AddressCase{"HTTPS://Host.COM", "host.com", "host.com", 443, "/"},
        AddressCase{"http://plain.site.com/a", "plain.site.com", "plain.site.com", 80, "/a"},
        AddressCase{"http://h.com:8080", "h.com", "h.com:8080", 8080, "/"},
        // Query and fragment stay in the path.
        AddressCase{"http://h.com/a?b=1#frag", "h.com", "h.com", 80, "/a?b=1#frag"},
        // A non-numeric or empty port text gives 0 (the scheme's default port).
        AddressCase{"http://h.com:abc/x", "h.com", "h.com:abc", 0, "/x"},
        AddressCase{"http://h.com:/x", "h.com", "h.com:", 0, "/x"},
        // Ports are not range-checked here.
        AddressCase{"http://h.com:99999/x", "h.com", "h.com:99999", 99999, "/x"},
        AddressCase{"http://h.com:-1/x", "h.com", "h.com:-1", -1, "/x"},
        // Without a scheme, an "http://" later in the text supplies the host.
        AddressCase{"search.com/q?u=http://other.com/p", "other.com", "other.com", 80, "/p"},
        // First five letters "https" give 443 although the host is taken as http.
        AddressCase{"httpsite.com/page", "httpsite.com", "httpsite.com", 443, "/page"},
        // A user part is not recognised: the host is cut at its first ':'.
        AddressCase{"http://user:pass@host.com/p", "user", "user:pass@host.com", 0, "/p"},
        // The port after the last ':' of the host text.
        AddressCase{"http://[::1]:8080/x", "[", "[::1]:8080", 8080, "/x"},
        // The host is searched from the start of the address, so a host that
        // also occurs inside the scheme is found there.
        AddressCase{"http://h/x", "h", "h", 80, "//h/x"}, AddressCase{"", "", "", 80, "/"}));

}  // namespace
}  // namespace kelvora::web

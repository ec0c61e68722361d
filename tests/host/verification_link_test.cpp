#include <gtest/gtest.h>

#include <vector>

#include "host/verification_link.h"
#include "host_fixture.h"

namespace kestro::host::verification_link_test {
namespace {

using nlohmann::json;
using testing::Host;

TEST(VerificationLink, OnlyHttpsLinksThatNameAHostPass) {
  struct Case {
    std::string url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://fdms.zimra.co.zw/0000000321160320260000000045ABCDEF0123456789", true},
      {"https://verify.example:8443/path?x=1#top", true},
      {"HTTPS://fdms.zimra.co.zw/x", true},  // the scheme is case-blind
      {"https://[::1]/x", true},
      {"https://:443/x", false},
      {"https://@fdms.zimra.co.zw/x", false},
      {"http://fdms.zimra.co.zw/x", false},
      {"https:///x", false},
      {"https://", false},
      {"fdms.zimra.co.zw/x", false},  // no scheme is not taken for one
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://user:secret@fdms.zimra.co.zw/x", false},
      {"https://fdms.zimra.co.zw/a b", false},
      {"https://fdms.zimra.co.zw/x\n", false},
      {"--help", false},
      {"", false},
      {"https://fdms.zimra.co.zw/" + std::string(2100, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_verification_link(c.url), c.ok) << c.url;
}

TEST(VerificationLink, OpensThroughTheHandlerOrSaysWhyNot) {
  Host host;
  host.app.url_handler = "true";
  EXPECT_EQ(host.call("open_verification_link", {{"url", "https://fdms.zimra.co.zw/0000000321"}}),
            std::make_pair(true, json(nullptr)));
  EXPECT_EQ(host.call("open_verification_link", {{"url", "file:///etc/passwd"}}),
            std::make_pair(false, json("Only an https link to a named site can be opened from here.")));
  host.app.url_handler = (host.dir.path() / "no-such-handler").string();
  EXPECT_EQ(host.call("open_verification_link", {{"url", "https://fdms.zimra.co.zw/x"}}),
            std::make_pair(false, json("The verification link could not be opened: No such file or directory")));
}

}  // namespace
}  // namespace kestro::host::verification_link_test

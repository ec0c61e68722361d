#include <gtest/gtest.h>

#include <vector>

#include "host/whatsapp.h"
#include "host_fixture.h"

namespace kestro::host {
namespace {

using nlohmann::json;
using testing::Host;

TEST(WhatsApp, OnlyChatLinksPass) {
  struct Case {
    std::string url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://wa.me/263771234567", true},
      {"https://wa.me/2637712", true},          // 7 digits
      {"https://wa.me/263771234567890", true},  // 15 digits
      {"https://wa.me/263771234567?text=Hello%20there%2C%20your%20quote%20is%20ready", true},
      {"https://wa.me/263771234567?text=", true},
      {"https://wa.me/263771234567?text=a-b_c.d~e+f=g", true},
      {"https://wa.me/263771", false},            // 6 digits
      {"https://wa.me/2637712345678901", false},  // 16 digits
      {"https://wa.me/+263771234567", false},
      {"https://wa.me/26377 1234567", false},
      {"https://wa.me/263771234567?text=Hello there", false},
      {"https://wa.me/263771234567?msg=hi", false},
      {"https://wa.me/263771234567?", false},
      {"https://wa.me/263771234567?text=a&phone=1", false},
      {"https://wa.me/263771234567?text=a?b", false},
      {"https://wa.me/263771234567/", false},
      {"https://wa.me/", false},
      {"http://wa.me/263771234567", false},
      {"https://WA.ME/263771234567", false},
      {"https://wa.me.evil.example/263771234567", false},
      {"https://wa.me/263771234567\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_whatsapp_chat_link(c.url), c.ok) << c.url;
  EXPECT_EQ(kWhatsAppPrefix.size(), 14u);
}

TEST(WhatsApp, OpensThroughTheHandlerOrSaysWhyNot) {
  Host host;
  host.app.url_handler = "true";
  EXPECT_EQ(host.call("open_whatsapp", {{"url", "https://wa.me/263771234567?text=Hi"}}), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(host.call("open_whatsapp", {{"url", "https://example.com/"}}),
            std::make_pair(false, json("Only a WhatsApp chat link can be opened from here.")));
  host.app.url_handler = (host.dir.path() / "no-such-handler").string();
  EXPECT_EQ(host.call("open_whatsapp", {{"url", "https://wa.me/263771234567"}}),
            std::make_pair(false, json("WhatsApp could not be opened: No such file or directory")));
}

}  // namespace
}  // namespace kestro::host

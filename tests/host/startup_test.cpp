#include <gtest/gtest.h>

#include <typeindex>
#include <vector>

#include "host/shell.h"
#include "host/startup.h"
#include "host_fixture.h"

namespace kestro::host {
namespace {

using testing::practice_config;
using testing::TempDir;

// A shell that records what the host asks of it.
class FakeWindow : public Window {
 public:
  std::vector<std::string>& log;
  std::function<bool()> close_handler;
  explicit FakeWindow(std::vector<std::string>& l) : log(l) {}
  void show() override { log.push_back("show"); }
  void unminimise() override { log.push_back("unminimise"); }
  void focus() override { log.push_back("focus"); }
  void hide() override { log.push_back("hide"); }
  void on_close_requested(std::function<bool()> handler) override { close_handler = std::move(handler); }
};

class FakeShell : public Shell {
 public:
  std::vector<std::string> log;
  FakeWindow main{log};
  bool has_window = true;
  std::optional<TraySpec> tray;
  std::optional<int> exit_code;
  Window* window(std::string_view label) override { return has_window && label == "main" ? &main : nullptr; }
  void build_tray(TraySpec spec) override { tray = std::move(spec); }
  void exit(int code) override { exit_code = code; }
  int run() override { return exit_code.value_or(0); }
  std::optional<std::string> choose_open_file(const std::string&, const std::string&,
                                              const std::vector<std::string>&) override {
    return std::nullopt;
  }
};

struct SetUpHook {
  TempDir dir;
  testing::FixedFolders folders;
  FakeShell shell;
  std::optional<platform::Autostart> autostart;
  SetUpHook(const config::AppConfig& config, std::vector<std::string> args) {
    folders.autostart = dir.path() / "autostart";
    autostart = setup_app(shell, config, folders, args, "/opt/kestro/kestro-pos");
  }
};

TEST(Startup, TrayArgumentIsExactlyDashDashTray) {
  struct Case {
    std::vector<std::string> args;
    bool tray;
  };
  const std::vector<Case> cases = {
      {{"/opt/kestro-pos"}, false},
      {{"/opt/kestro-pos", "--tray"}, true},
      {{"--tray"}, true},  // the program path counts too
      {{"/opt/kestro-pos", "--preview", "--tray"}, true},
      {{"/opt/kestro-pos", "--Tray"}, false},
      {{"/opt/kestro-pos", "--tray=1"}, false},
      {{"/opt/kestro-pos", "--tray "}, false},
      {{"/opt/kestro-pos", "-tray"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_tray_argument(c.args), c.tray) << c.args.back();
}

TEST(Startup, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool preview;
    unsigned short port;
  };
  const std::vector<Case> cases = {
      {{"kestro-pos"}, true, false, 0},
      {{"kestro-pos", "--preview"}, true, true, 0},
      {{"kestro-pos", "--preview", "--port", "0"}, true, true, 0},
      {{"kestro-pos", "--port", "8080", "--preview"}, true, true, 8080},
      {{"kestro-pos", "--preview", "--port", "65535"}, true, true, 65535},
      {{"kestro-pos", "--preview", "--port", "65536"}, false, false, 0},
      {{"kestro-pos", "--preview", "--port", "80a"}, false, false, 0},
      {{"kestro-pos", "--preview", "--port", "-1"}, false, false, 0},
      {{"kestro-pos", "--preview", "--port"}, false, false, 0},
      {{"kestro-pos", "--port", "8080"}, false, false, 0},
      {{"kestro-pos", "--tray"}, true, false, 0},
      {{"kestro-pos", "--Preview"}, false, false, 0},
      {{"kestro-pos", "-h"}, false, false, 0},
      {{"kestro-pos", "shop.db"}, false, false, 0},
      {{"kestro-pos", "--migrate"}, false, false, 0},
      {{"kestro-pos", "--preview", "--migrate", "a.db"}, false, false, 0},
      {{"kestro-pos", "--help", "--anything"}, false, false, 0},
  };
  for (const auto& c : cases) {
    if (!c.ok) {
      EXPECT_THROW(parse_host_arguments(c.args), UsageError);
      continue;
    }
    const auto a = parse_host_arguments(c.args);
    EXPECT_EQ(a.preview, c.preview);
    EXPECT_EQ(a.port, c.port);
  }
  EXPECT_TRUE(parse_host_arguments({"kestro-pos", "--help"}).help);
  EXPECT_TRUE(parse_host_arguments({"kestro-pos", "--version"}).version);
  EXPECT_EQ(parse_host_arguments({"kestro-pos", "--migrate", "a.db"}).migrate, "a.db");
}

TEST(Startup, ThePointOfSaleEditionSetsNothingUp) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"kestro-pos"}, {"kestro-pos", "--tray"}}) {
    SetUpHook s(config::compiled_config(), args);
    EXPECT_FALSE(s.autostart.has_value());
    EXPECT_FALSE(s.shell.tray.has_value());
    EXPECT_FALSE(s.shell.main.close_handler);
    EXPECT_TRUE(s.shell.log.empty());
  }
  auto other = config::compiled_config();
  other.identifier = "com.kestrolabs.practice2";
  SetUpHook s(other, {"kestro-pos", "--tray"});
  EXPECT_FALSE(s.shell.tray.has_value());
}

TEST(Startup, ThePracticeEditionLivesInTheTray) {
  SetUpHook s(practice_config(), {"kestro-pos"});
  ASSERT_TRUE(s.shell.tray.has_value());
  const TraySpec& tray = *s.shell.tray;
  EXPECT_EQ(tray.id, "kestro-practice");
  EXPECT_EQ(tray.tooltip, "Kestro Practice: watching your deadlines");
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_EQ(tray.icon_size, 32);
  EXPECT_EQ(tray.icon_rgba.size(), 4096u);
  ASSERT_EQ(tray.menu.size(), 2u);
  EXPECT_EQ(tray.menu[0].id, "open");
  EXPECT_EQ(tray.menu[0].text, "Open Kestro Practice");
  EXPECT_EQ(tray.menu[1].id, "quit");
  EXPECT_EQ(tray.menu[1].text, "Quit and stop reminders");
  EXPECT_TRUE(tray.menu[0].enabled && tray.menu[1].enabled);
  EXPECT_TRUE(s.shell.log.empty());  // not hidden without --tray

  // Closing hides instead.
  ASSERT_TRUE(s.shell.main.close_handler);
  EXPECT_TRUE(s.shell.main.close_handler());
  EXPECT_EQ(s.shell.log, std::vector<std::string>{"hide"});

  // Start at login is configured with --tray but not switched on.
  ASSERT_TRUE(s.autostart.has_value());
  EXPECT_EQ(s.autostart->args(), std::vector<std::string>{"--tray"});
  EXPECT_FALSE(s.autostart->is_enabled());
}

TEST(Startup, StartedWithTrayThePracticeWindowIsHidden) {
  SetUpHook hidden(practice_config(), {"kestro-pos", "--tray"});
  EXPECT_EQ(hidden.shell.log, std::vector<std::string>{"hide"});
  SetUpHook shown(practice_config(), {"kestro-pos", "--TRAY"});
  EXPECT_TRUE(shown.shell.log.empty());
}

TEST(Startup, TrayMenuAndClicks) {
  SetUpHook s(practice_config(), {"kestro-pos"});
  const TraySpec& tray = *s.shell.tray;
  const std::vector<std::string> shown{"show", "unminimise", "focus"};

  tray.on_menu("open");
  EXPECT_EQ(s.shell.log, shown);
  s.shell.log.clear();
  tray.on_menu("unknown");
  EXPECT_TRUE(s.shell.log.empty());
  EXPECT_FALSE(s.shell.exit_code.has_value());
  tray.on_menu("quit");
  EXPECT_EQ(s.shell.exit_code, 0);

  struct Case {
    TrayEvent event;
    bool shows;
  };
  const std::vector<Case> cases = {
      {{TrayEventKind::click, TrayButton::left, ButtonState::up}, true},
      {{TrayEventKind::click, TrayButton::left, ButtonState::down}, false},
      {{TrayEventKind::click, TrayButton::right, ButtonState::up}, false},
      {{TrayEventKind::click, TrayButton::middle, ButtonState::up}, false},
      {{TrayEventKind::double_click, TrayButton::left, ButtonState::down}, false},
      {{TrayEventKind::enter, TrayButton::left, ButtonState::up}, false},
      {{TrayEventKind::move, TrayButton::left, ButtonState::up}, false},
      {{TrayEventKind::leave, TrayButton::left, ButtonState::up}, false},
  };
  for (const auto& c : cases) {
    s.shell.log.clear();
    tray.on_icon(c.event);
    EXPECT_EQ(s.shell.log, c.shows ? shown : std::vector<std::string>{});
  }

  s.shell.log.clear();
  s.shell.has_window = false;
  tray.on_menu("open");
  EXPECT_TRUE(s.shell.log.empty());
}

TEST(Startup, APracticeBuildWithoutAnIconFails) {
  auto config = practice_config();
  config.icon_size = 0;
  config.icon_rgba = {};
  try {
    SetUpHook s(config, {"kestro-pos"});
    ADD_FAILURE() << "started without an icon";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no default window icon for the tray");
  }
}

TEST(Autostart, EntryLaunchesTheProgramWithItsArguments) {
  TempDir dir;
  platform::Autostart a(dir.path() / "autostart", "com.kestrolabs.practice", "Kestro Practice",
                        "/opt/My Apps/kestro$pos", {"--tray"});
  EXPECT_FALSE(a.is_enabled());
  a.enable();
  EXPECT_TRUE(a.is_enabled());
  const auto text = testing::read_file(dir.path() / "autostart" / "com.kestrolabs.practice.desktop");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Exec=\"/opt/My Apps/kestro\\\\$pos\" \"--tray\"\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  a.disable();
  EXPECT_FALSE(a.is_enabled());
}

TEST(SharedState, FourObjectsInOrderEmptyAtStart) {
  StateRegistry states;
  register_shared_states(states);
  const std::vector<std::type_index> order{typeid(DeskServiceState), typeid(DeskClientState), typeid(PhoneLinkState),
                                           typeid(RelayState)};
  EXPECT_EQ(states.order(), order);
  EXPECT_EQ(states.get<DeskServiceState>().next_call_id.load(), 0u);
  EXPECT_TRUE(states.get<DeskServiceState>().pending.empty());
  EXPECT_FALSE(states.get<DeskServiceState>().service);
  EXPECT_FALSE(states.get<DeskClientState>().pairing);
  EXPECT_FALSE(states.get<PhoneLinkState>().offer);
  EXPECT_FALSE(states.get<RelayState>().stored);
  EXPECT_FALSE(states.get<RelayState>().token);
  EXPECT_THROW(states.manage(std::make_shared<RelayState>()), std::logic_error);
}

}  // namespace
}  // namespace kestro::host

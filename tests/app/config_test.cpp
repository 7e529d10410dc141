// The settings folder and "ui.json": limits, repair, keeping aside what cannot be read,
// the durable write and the text as python3 writes it again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "support/support.hpp"

using namespace zadoziv;
namespace fs = std::filesystem;
using zadoziv::testing::read_text;
using zadoziv::testing::write_text;

namespace {

// Sets or unsets environment variables for one scope.
class Env {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~Env() {
    for (const auto& [k, v] : saved_) v ? (void)::setenv(k.c_str(), v->c_str(), 1) : (void)::unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string error_of(const config::ReadUi& r) { return r ? std::string("<ok>") : r.error(); }

}  // namespace

TEST(Config, SettingsFolderFromTheEnvironment) {
  Env env;
  const std::tuple<const char*, const char*, const char*, std::optional<fs::path>> cases[] = {
      {"/x/cfg", "/home/u", nullptr, fs::path("/x/cfg")},
      {"", "/home/u", nullptr, std::nullopt},
      {nullptr, "/home/u", nullptr, fs::path("/home/u/.config/Dazuvoda Ridoz")},
      {nullptr, "/home/u", "/xdg", fs::path("/xdg/Dazuvoda Ridoz")},
      {nullptr, "/home/u", "relative", fs::path("/home/u/.config/Dazuvoda Ridoz")},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& [dir, home, xdg, want] : cases) {
    env.set("ZADOZIV_CONFIG_DIR", dir);
    env.set("HOME", home);
    env.set("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(config::config_dir(), want) << (dir ? dir : "-") << " " << (home ? home : "-");
  }
}

TEST(Config, ReadsWithinTheLimit) {
  const fs::path dir = zadoziv::testing::scratch_dir("config_limit");
  const fs::path file = dir / "ui.json";
  EXPECT_EQ(config::read_ui(file, true).value(), std::nullopt);
  std::string text = "{\"theme\":\"light\"}";
  text.resize(config::kUiFileLimit, ' ');
  write_text(file, text);
  auto r = config::read_ui(file, true);
  ASSERT_TRUE(r && *r) << error_of(r);
  EXPECT_EQ((*r)->theme, theme::ThemeMode::Light);
  write_text(file, text + " ");
  EXPECT_EQ(error_of(config::read_ui(file, true)), "Settings file exceeds the 4 MiB limit");
  // What is no regular file is refused at once (a FIFO is not waited on, a link to
  // /dev/zero not read), and a save keeps it aside like any unreadable file.
  for (const auto& n : zadoziv::testing::not_files(dir / "odd", "")) {
    EXPECT_EQ(error_of(config::read_ui(n.path, true)), "Settings could not be read: not a regular file") << n.kind;
    ASSERT_TRUE(config::save_ui(n.path, UiState{})) << n.kind;
    EXPECT_TRUE(fs::is_regular_file(n.path)) << n.kind;
    fs::path aside = n.path;
    aside += ".bad";
    EXPECT_FALSE(fs::is_regular_file(aside)) << n.kind;
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << n.kind;
  }
}

TEST(Config, UnreadableFilesAreKeptAsideEachOne) {
  const fs::path dir = zadoziv::testing::scratch_dir("config_unreadable");
  const fs::path file = dir / "ui.json";
  UiState bad_workspace;
  bad_workspace.mix_docking = bad_workspace.docking;  // the Edit layout holds panels the Mix one may not
  ASSERT_FALSE(bad_workspace.mix_docking.validate_mix());
  const std::string stored_bad = [&] {
    std::string t = config::ui_text(UiState{});
    auto v = json::Value::parse(t);
    v["docking"] = json::Value::parse(R"({"layout":{"root":{"Tabs":{"active":0,"panels":["tracks"]}},"floating":[]},"hidden":[]})");
    return v.dump();
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"", "Settings could not be restored: "},
      {"12", "Settings could not be restored: "},
      {R"({"theme":"purple"})", "Settings could not be restored: "},
      {stored_bad, ""},  // the workspace check's own message
  };
  UiState light;
  light.theme = theme::ThemeMode::Light;
  int kept = 0;
  for (const auto& [text, prefix] : cases) {
    // Each file kept aside beside the ones before it, none over another.
    fs::path aside = dir / "ui.json.bad";
    if (++kept > 1) aside += "." + std::to_string(kept);
    write_text(file, text);
    const std::string read_error = error_of(config::read_ui(file, false));
    ASSERT_NE(read_error, "<ok>") << text;
    EXPECT_TRUE(read_error.starts_with(prefix)) << read_error;
    // The save goes ahead; the file it could not read is the one kept aside.
    auto saved = config::save_ui(file, light);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_text(aside), text);
    auto back = config::read_ui(file, false);
    ASSERT_TRUE(back && *back) << error_of(back);
    EXPECT_EQ(**back, light);
    // A readable file is replaced without touching the one kept aside.
    ASSERT_TRUE(config::save_ui(file, UiState{}));
    EXPECT_EQ(read_text(aside), text);
  }
  EXPECT_EQ(read_text(dir / "ui.json.bad"), cases[0].first);  // the first one kept is still there
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1 + std::ssize(cases));
  // Start-up's repair drops the failing workspace and keeps every other key.
  json::Value mended = json::Value::parse(stored_bad);
  mended["theme"] = "light";
  mended["mix_docking"] = 5;
  write_text(file, mended.dump());
  auto repaired = config::read_ui(file, true);
  ASSERT_TRUE(repaired && *repaired) << error_of(repaired);
  EXPECT_EQ((*repaired)->docking, UiState{}.docking);
  EXPECT_EQ((*repaired)->mix_docking, UiState{}.mix_docking);
  EXPECT_EQ((*repaired)->theme, theme::ThemeMode::Light);
  // A state whose own workspace fails is not saved, and nothing is moved aside for it.
  write_text(file, "12");
  fs::remove(dir / "ui.json.bad");
  EXPECT_FALSE(config::save_ui(file, bad_workspace));
  EXPECT_EQ(read_text(file), "12");
  EXPECT_FALSE(fs::exists(dir / "ui.json.bad"));
}

// A number too large for a 32-bit float (a hand-edited or damaged file) puts its own
// setting back to the default; every other setting is kept, and the file saves again.
TEST(Config, FloatsBeyondTheirRangeTakeTheirDefaults) {
  const fs::path dir = zadoziv::testing::scratch_dir("config_float_range");
  const fs::path file = dir / "ui.json";
  UiState s;
  s.theme = theme::ThemeMode::Light;
  s.recent_sessions = {"/a/b.rirav"};
  s.window_size = {1234.0f, 777.0f};
  s.track_tint = 0.25f;
  s.show_big_counter = true;
  json::Value v = json::Value::parse(config::ui_text(s));
  // The first stack height of the Edit window's layout, or else its first split size.
  std::function<bool(json::Value&)> enlarge = [&](json::Value& x) {
    if (x.is_object()) {
      for (auto& [k, m] : x.items()) {
        if ((k == "height" && m.is_number()) || k == "Ratio" || k == "FixedFirst" || k == "FixedSecond") {
          m = 1e39;
          return true;
        }
        if (enlarge(m)) return true;
      }
    } else if (x.is_array()) {
      for (auto& m : x)
        if (enlarge(m)) return true;
    }
    return false;
  };
  ASSERT_TRUE(enlarge(v["docking"]));
  v["track_tint"] = 1e39;
  v["window_size"][1] = -1e39;
  write_text(file, v.dump(2));

  UiState want = s;
  want.track_tint = UiState{}.track_tint;
  want.window_size = UiState{}.window_size;
  want.docking = UiState{}.docking;
  for (bool repair : {false, true}) {
    auto r = config::read_ui(file, repair);
    ASSERT_TRUE(r && *r) << error_of(r);
    UiState got = **r;
    EXPECT_EQ(got.track_tint, want.track_tint);
    EXPECT_EQ(got.window_size, want.window_size);
    EXPECT_TRUE(got.docking.validate());
    got.docking = want.docking;  // a stack height is left unset, a split size takes the layout's
    EXPECT_EQ(got, want);
  }
  ASSERT_TRUE(config::save_ui(file, **config::read_ui(file, true)));
  EXPECT_FALSE(fs::exists(dir / "ui.json.bad"));
}

// Recent sessions enter capped: a file of 20,000 keeps the first ten, and so does each
// window configuration's snapshot; the 40 configurations then save and read back whole.
TEST(Config, RecentSessionsEnterCapped) {
  const fs::path file = zadoziv::testing::scratch_dir("config_recent") / "ui.json";
  json::Value recents = json::Value::array();
  for (int i = 0; i < 20000; ++i) recents.push_back(fmt::format("/home/u/Song {}/Song {}.rirav", i, i));
  json::Value stored = json::Value::object();
  stored["recent_sessions"] = recents;
  stored["configurations"] = json::Value::array();
  json::Value snapshot = json::Value::object();
  snapshot["recent_sessions"] = json::Value(recents.begin(), recents.begin() + 2000);
  for (int i = 0; i < 40; ++i) stored["configurations"].push_back(json::Value::array({fmt::format("Configuration {}", i + 1), snapshot}));
  write_text(file, stored.dump());
  ASSERT_LT(fs::file_size(file), config::kUiFileLimit);
  auto read = config::read_ui(file, true);
  ASSERT_TRUE(read && *read) << error_of(read);
  const UiState& s = **read;
  ASSERT_EQ(s.recent_sessions.size(), kMaxRecentSessions);
  EXPECT_EQ(s.recent_sessions.back(), "/home/u/Song 9/Song 9.rirav");
  ASSERT_EQ(s.configurations.size(), 40u);
  for (const Configuration& c : s.configurations)
    EXPECT_EQ(c.state->at("recent_sessions"), json::Value(recents.begin(), recents.begin() + 10)) << c.name;
  auto saved = config::save_ui(file, s);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "");
  auto back = config::read_ui(file, false);
  ASSERT_TRUE(back && *back) << error_of(back);
  EXPECT_EQ(**back, s);
}

// A state past the 4 MiB limit saves what fits, in order: the window's own settings, the
// recent sessions, the configurations from the first, each whole; the note says what
// was left out. When even the window's settings do not fit, nothing is written.
TEST(Config, PastTheLimitWhatFitsIsSavedAndTheRestNamed) {
  const fs::path file = zadoziv::testing::scratch_dir("config_fit") / "ui.json";
  const auto big = [](std::size_t n) {
    json::Value v = json::Value::object();
    v["pad"] = std::string(n, 'x');
    return Configuration{"Big", std::make_shared<const json::Value>(std::move(v))};
  };
  const std::size_t mib = 1024 * 1024;
  struct Case {
    std::size_t configurations, recent_bytes, dir_bytes;
    std::size_t kept_configurations;
    bool kept_recents;
    std::string note;
  };
  const Case cases[] = {
      {3, 20, 0, 3, true, ""},
      {4, 20, 0, 3, true, "Settings exceed the 4 MiB limit: window configuration 4 was not saved"},
      {6, 20, 0, 3, true, "Settings exceed the 4 MiB limit: window configurations 4 to 6 were not saved"},
      {2, 450'000, 0, 2, false, "Settings exceed the 4 MiB limit: the recent sessions were not saved"},
      {6, 450'000, 0, 3, false,
       "Settings exceed the 4 MiB limit: the recent sessions and window configurations 4 to 6 were not saved"},
      {1, 20, 5 * mib, 0, false, "Settings exceed the 4 MiB limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    fs::remove(file);
    UiState s;
    for (std::size_t i = 0; i < c.configurations; ++i) s.configurations.push_back(big(mib));
    for (std::size_t i = 0; i < kMaxRecentSessions; ++i) s.recent_sessions.push_back("/" + std::string(c.recent_bytes, 'r'));
    s.workspace_dir = std::string(c.dir_bytes, 'd');
    auto saved = config::save_ui(file, s);
    if (c.dir_bytes) {
      EXPECT_EQ(saved.error(), c.note);
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, c.note);
    auto back = config::read_ui(file, false);
    ASSERT_TRUE(back && *back) << error_of(back);
    EXPECT_EQ((*back)->configurations,
              std::vector<Configuration>(s.configurations.begin(), s.configurations.begin() + c.kept_configurations));
    EXPECT_EQ((*back)->recent_sessions, c.kept_recents ? s.recent_sessions : std::vector<std::string>{});
  }
}

TEST(Config, SaveWritesWhatPythonWritesAgain) {
  const fs::path dir = zadoziv::testing::scratch_dir("config_save") / "new" / "deeper";
  const fs::path file = dir / "ui.json";
  UiState s;
  s.status = "busy";
  s.plugin_windows = {{1, 2}};
  s.recent_sessions = {"/m\xc3\xbasica/a \"b\".rirav"};
  s.track_tint = 0.1f;
  s.window_size = {1234.5f, 777.0f};
  ASSERT_TRUE(config::save_ui(file, s));
  auto back = config::read_ui(file, false);
  ASSERT_TRUE(back && *back);
  UiState expect = s;
  expect.status.clear();
  expect.plugin_windows.clear();
  EXPECT_EQ(**back, expect);
  const auto r = zadoziv::testing::run(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.stdout.write(json.dumps(d, indent=2, "
      "ensure_ascii=False))' " +
      zadoziv::testing::shell_quote(file.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, read_text(file));
  EXPECT_NE(r.out.find("\"plugin_windows\": []"), std::string::npos);
  EXPECT_NE(r.out.find("\"status\": \"\""), std::string::npos);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(Config, SaveSyncsTheFileRenamesAndSyncsTheFolder) {
  if (!zadoziv::testing::have_tool("strace")) GTEST_SKIP() << "strace missing";
  const fs::path dir = zadoziv::testing::scratch_dir("config_strace");
  // This test binary saves once in a child run under strace (the leak checker cannot
  // run under ptrace, hence its option).
  const std::string self = fs::read_symlink("/proc/self/exe");
  const auto r = zadoziv::testing::run(
      "ASAN_OPTIONS=detect_leaks=0 ZADOZIV_CONFIG_TRACE_SAVE=" + zadoziv::testing::shell_quote((dir / "ui.json").string()) +
      " strace -f -e trace=openat,fsync,rename,renameat,renameat2 -o " +
      zadoziv::testing::shell_quote((dir / "trace").string()) + " " + zadoziv::testing::shell_quote(self) +
      " --gtest_filter=Config.TracedSave");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string trace = read_text(dir / "trace");
  const auto at = [&](const std::string& what, std::size_t from = 0) { return trace.find(what, from); };
  const auto tmp = at("ui.json.");
  ASSERT_NE(tmp, std::string::npos) << trace;
  const auto fsync1 = at("fsync(", tmp);
  const auto rename = at("rename", fsync1);
  const auto dir_open = at(dir.string() + "\", O_RDONLY", rename);
  const auto fsync2 = at("fsync(", rename);
  EXPECT_NE(fsync1, std::string::npos) << trace;
  EXPECT_NE(rename, std::string::npos) << trace;
  EXPECT_NE(dir_open, std::string::npos) << trace;
  EXPECT_NE(fsync2, std::string::npos) << trace;
}

// Run by the strace test in a child process.
TEST(Config, TracedSave) {
  const char* path = std::getenv("ZADOZIV_CONFIG_TRACE_SAVE");
  if (!path) GTEST_SKIP() << "run by SaveSyncsTheFileRenamesAndSyncsTheFolder";
  ASSERT_TRUE(config::save_ui(path, UiState{}));
}

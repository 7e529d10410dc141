// The file dialogs: filters and the save dialog's set-up, and the portal calls on a
// private bus with a stand-in portal (fake_portal.py): what each dialog asks for, the
// chosen path, cancels, a portal that leaves, no portal and no bus.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fmt/format.h>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "app/file_dialogs.hpp"
#include "support/support.hpp"

using namespace zadoziv;
using file_dialogs::Filter;
namespace fs = std::filesystem;

namespace {

// Checks what the file dialogs ask of the desktop portal and what they hand back. The filters and
// the save set-up are compared directly; the dialogs run against a Python process that Portal
// starts and that prints its bus address on standard output. A test writes the answer to
// answer.json, calls one of the services, then compares the returned path and the requests logged
// in calls.jsonl. The answer must be written and DBUS_SESSION_BUS_ADDRESS set before a dialog is
// asked for.
TEST(FileDialogFilters, ByCommand) {
  const Filter audio_bounce{"Audio", {"wav", "aif", "aiff", "flac"}};
  const Filter session{"Dazuvoda Ridoz Session", {"rirav"}};
  EXPECT_EQ(file_dialogs::open_filter("session.open"), session);
  EXPECT_EQ(file_dialogs::open_filter("file.import_midi"), (Filter{"MIDI", {"mid", "midi", "smf"}}));
  // An open command without a filter of its own falls back to audio, even "session.save_as"; on
  // the save side the fallback is the session filter, as the last check shows.
  for (const char* other : {"file.import_audio", "", "session.save_as"}) {
    const Filter f = file_dialogs::open_filter(other);
    EXPECT_EQ(f.name, "Audio");
    EXPECT_EQ(f.extensions.size(), 17u);
    EXPECT_EQ(f.extensions.front(), "wav");
    EXPECT_EQ(f.extensions.back(), "webm");
  }
  EXPECT_EQ(file_dialogs::save_filter("file.bounce_mix"), audio_bounce);
  EXPECT_EQ(file_dialogs::save_filter("session.save_as"), session);
  EXPECT_EQ(file_dialogs::save_filter("file.import_midi"), session);
}

TEST(FileDialogFilters, SaveSetupFromTheSuggestedPath) {
  const fs::path dir = zadoziv::testing::scratch_dir("file_dialogs_setup");
  using S = file_dialogs::SaveSetup;
  const std::string d = dir.string();
  // Each row is a suggested path with the folder and name wanted. A folder that does not exist is
  // left out but the name stays; "." and ".." are no names, so "/.." gives the folder before it,
  // not its parent; slashes at the end are ignored; and "" and "/" give neither.
  const std::pair<std::string, S> cases[] = {
      {d + "/mix.wav", {d, "mix.wav"}},
      {d + "/missing/mix.wav", {std::nullopt, "mix.wav"}},
      {"", {}},
      {d + "/..", {d, std::nullopt}},
      {d + "/song.rirav/", {d, "song.rirav"}},
      {d + "/song.rirav//", {d, "song.rirav"}},
      {"song.rirav", {std::nullopt, "song.rirav"}},
      {"/", {}},
      {d + "/.", {d, std::nullopt}},
  };
  for (const auto& [suggested, want] : cases) EXPECT_EQ(file_dialogs::save_setup(suggested), want) << suggested;
}

// The stand-in portal as a child process: its bus address, its call log and its answer.
class Portal {
 public:
  explicit Portal(const fs::path& folder, bool with_portal = true) : folder_(folder) {
    int in[2], out[2];
    // O_CLOEXEC closes these pipe ends at exec, but not the copies that dup2 puts at 0 and 1.
    // Otherwise the child would hold the write end of its own stdin and never see it close.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string script = std::string(ZADOZIV_APP_TEST_DIR) + "/fake_portal.py";
      // Without the flag the argument list simply ends at the null in its place.
      const char* argv[] = {"/usr/bin/python3", script.c_str(), folder.c_str(), with_portal ? nullptr : "--no-portal",
                            nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    FILE* f = ::fdopen(out[0], "r");
    char line[512] = {};
    // Blocks until the script prints its address. If it cannot start, the pipe closes, fgets
    // returns null and the address stays empty, which is what the tests check first.
    if (f && std::fgets(line, sizeof line, f)) address_ = std::string(line, std::strcspn(line, "\n"));
    if (f) std::fclose(f);
  }
  ~Portal() {
    // Closing the pipe comes first: the script then sees the end of its stdin and has to leave on
    // it, as waitpid blocks until it does.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }
  void answer(const std::string& json) const { zadoziv::testing::write_text(folder_ / "answer.json", json); }
  // The calls so far, each as {"method", "title", "options"}.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    if (!fs::exists(folder_ / "calls.jsonl")) return out;
    std::istringstream in(zadoziv::testing::read_text(folder_ / "calls.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string address_;
};

struct PortalDialogs : ::testing::Test {
  fs::path dir = zadoziv::testing::scratch_dir("file_dialogs_portal");
  std::unique_ptr<Portal> portal;
  std::vector<std::string> unanswered;  // what `services` told of a dialog no chooser answered
  // Made before SetUp sets the bus address, so the services must look it up when a dialog is
  // called, not when they are created.
  file_dialogs::Services services =
      file_dialogs::services([this](std::string_view why) { unanswered.emplace_back(why); });

  void SetUp() override {
    // A log left by an earlier test would add to the calls counted here.
    fs::remove(dir / "calls.jsonl");
    portal = std::make_unique<Portal>(dir);
    ASSERT_FALSE(portal->address().empty()) << "the stand-in portal did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", portal->address().c_str(), 1);
  }
  void TearDown() override {
    portal.reset();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
};

// The filter as the portal receives it: its name and one case-blind glob per extension.
nlohmann::json portal_filter(const Filter& f) {
  nlohmann::json globs = nlohmann::json::array();
  for (const std::string& e : f.extensions) {
    std::string g = "*.";
    // "mid" becomes "*.[mM][iI][dD]"; digits have no case and go in as they are, so "mp3" would
    // give "*.[mM][pP]3".
    for (char c : e) g += std::isalpha(static_cast<unsigned char>(c)) ? fmt::format("[{}{}]", c, char(std::toupper(c))) : std::string(1, c);
    globs.push_back({0, g});
  }
  // nlohmann makes an object of a brace list only when each element is a pair that starts with a
  // string, so this is the array [name, globs].
  return {f.name, globs};
}

TEST_F(PortalDialogs, OpenOffersTheCommandsFilterAndReturnsTheChosenPath) {
  portal->answer(R"({"response": 0, "uris": ["file:///tmp/take%20one.WAV"]})");
  // The %20 comes back as a space. The "ignored" argument must leave no trace in the request,
  // which the check for folder and name below covers.
  EXPECT_EQ(services.open("file.import_audio", {"ignored"}), "/tmp/take one.WAV");
  portal->answer(R"({"response": 0, "uris": ["file:///tmp/%FFx.mid"]})");
  EXPECT_EQ(services.open("file.import_midi", {}), "/tmp/\xffx.mid");  // the name's own byte
  const auto calls = portal->calls();
  ASSERT_EQ(calls.size(), 2u);
  const std::pair<const char*, Filter> want[] = {{"file.import_audio", file_dialogs::open_filter("file.import_audio")},
                                                 {"file.import_midi", file_dialogs::open_filter("file.import_midi")}};
  for (std::size_t i = 0; i < 2; ++i) {
    const nlohmann::json& c = calls[i];
    EXPECT_EQ(c["method"], "OpenFile");
    EXPECT_EQ(c["title"], "");
    const nlohmann::json& o = c["options"];
    EXPECT_EQ(o["filters"], nlohmann::json::array({portal_filter(want[i].second)})) << want[i].first;
    EXPECT_EQ(o["current_filter"], portal_filter(want[i].second));
    EXPECT_EQ(o["modal"], true);
    EXPECT_FALSE(o.contains("directory") || o.contains("current_folder") || o.contains("current_name"));
  }
  // Compared with a literal as well, since portal_filter could share a mistake with the code it
  // checks. The indexes pick the first filter, its globs, the first glob and that glob's pattern.
  EXPECT_EQ(calls[0]["options"]["filters"][0][1][0][1], "*.[wW][aA][vV]");
}

TEST_F(PortalDialogs, SaveStartsInTheSuggestedFolderWithTheProposedName) {
  portal->answer(R"({"response": 0, "uris": ["file:///tmp/out.flac"]})");
  EXPECT_EQ(services.save("file.bounce_mix", (dir / "mix.wav").string()), "/tmp/out.flac");
  EXPECT_EQ(services.save("session.save_as", (dir / "missing" / "song.rirav").string()), "/tmp/out.flac");
  EXPECT_EQ(services.save("session.save_as", ""), "/tmp/out.flac");
  const auto calls = portal->calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) EXPECT_EQ(c["method"], "SaveFile");
  const nlohmann::json& bounce = calls[0]["options"];
  EXPECT_EQ(bounce["filters"], nlohmann::json::array({portal_filter(file_dialogs::save_filter("file.bounce_mix"))}));
  // The folder goes to the portal as bytes ending in a zero, and that zero is part of the value
  // compared.
  EXPECT_EQ(bounce["current_folder"], dir.string() + std::string(1, '\0'));
  EXPECT_EQ(bounce["current_name"], "mix.wav");
  const nlohmann::json& missing = calls[1]["options"];
  EXPECT_EQ(missing["filters"], nlohmann::json::array({portal_filter(file_dialogs::save_filter("session.save_as"))}));
  EXPECT_FALSE(missing.contains("current_folder"));
  EXPECT_EQ(missing["current_name"], "song.rirav");
  EXPECT_FALSE(calls[2]["options"].contains("current_folder") || calls[2]["options"].contains("current_name"));
}

TEST_F(PortalDialogs, FolderChooserStartsInTheFolderWithoutFilters) {
  portal->answer(R"({"response": 0, "uris": ["file:///srv/audio"]})");
  EXPECT_EQ(services.folder(dir.string()), "/srv/audio");
  const auto calls = portal->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["method"], "OpenFile");
  const nlohmann::json& o = calls[0]["options"];
  // A folder is chosen through the same OpenFile method as a file; this option makes the
  // difference.
  EXPECT_EQ(o["directory"], true);
  EXPECT_EQ(o["current_folder"], dir.string() + std::string(1, '\0'));
  EXPECT_FALSE(o.contains("filters"));
}

TEST_F(PortalDialogs, CancelsErrorsAndAPortalThatLeavesGiveNothing) {
  const char* answers[] = {
      R"({"response": 1, "uris": []})",                        // cancelled
      R"({"response": 2, "uris": ["file:///tmp/a.wav"]})",     // the portal's other error
      R"({"response": 0, "uris": []})",                        // nothing chosen
      R"({"response": 0, "uris": ["https://host/a.wav"]})",    // not a local file
      R"({"response": 0, "uris": ["file://host/tmp/a.wav"]})",  // another machine's
      R"({"vanish": true})",                                   // leaves without answering
  };
  for (const char* a : answers) {
    portal->answer(a);
    // A response other than 0 gives nothing even when a path comes with it, as in the second
    // answer, and a response of 0 still needs a local file URI.
    EXPECT_EQ(services.open("session.open", {}), std::nullopt) << a;
  }
  // Only the portal that left without answering is no answer; a cancel or an error is one.
  EXPECT_EQ(unanswered, std::vector<std::string>{"the portal left without answering"});
}

// ... and the caller hears that no file chooser answered, and why.
TEST(FileDialogsWithoutPortal, ABusWithoutThePortalOrNoBusIsACancel) {
  const fs::path dir = zadoziv::testing::scratch_dir("file_dialogs_noportal");
  std::vector<std::string> told;
  const auto s = file_dialogs::services([&](std::string_view why) { told.emplace_back(why); });
  {
    Portal bare(dir, false);
    ASSERT_FALSE(bare.address().empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bare.address().c_str(), 1);
    EXPECT_EQ(s.save("session.save_as", "x.rirav"), std::nullopt);
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  EXPECT_EQ(s.open("session.open", {}), std::nullopt);
  EXPECT_EQ(s.folder("/"), std::nullopt);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // One message for each failed call: the save on the bus without a portal, then the open and the
  // folder chooser with no bus.
  ASSERT_EQ(told.size(), 3u);
  EXPECT_TRUE(told[0].starts_with("no desktop portal: ")) << told[0];
  EXPECT_TRUE(told[1].starts_with("no session bus")) << told[1];
}

}  // namespace

// run_commands as a user runs it: every result printed as one JSON line, text that is not
// UTF-8 (a source file named in Latin-1) written as the control channel writes it.
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

namespace zadoziv {
namespace {
namespace fs = std::filesystem;
using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

TEST(RunCommands, PrintsEveryResultOfASourceNamedInLatin1) {
  ASSERT_TRUE(zadoziv::testing::have_tool("sox"));
  const fs::path dir = zadoziv::testing::scratch_dir("run_commands_latin1");
  const std::string name = "caf\xe9.wav";
  const auto made = run("sox -n -r 48000 -c 2 -b 16 " + shell_quote((dir / name).string()) + " synth 0.1 sine 440");
  ASSERT_EQ(made.status, 0) << made.err;
  auto s = session::Session::make("Latin", 48000);
  source::Source rec;
  rec.id = ids::allocate_as<ids::SourceId>(s.next_id).value();
  rec.name = "caf";
  rec.path = name;  // written as its lossy text and as `path_bytes`
  rec.channels = 2;
  rec.frames = 4800;
  rec.sample_rate = 48000;
  s.sources.mut().push_back(rec);
  const fs::path session = dir / "Latin.rirav", script = dir / "script.jsonl";
  zadoziv::testing::write_text(session, s.to_json());
  zadoziv::testing::write_text(script, "{\"id\": \"session.inspect\"}\n{\"id\": \"session.inspect\"}\n");

  const auto r = run(std::string(RUN_COMMANDS) + " --open " + shell_quote(session.string()) + " --script " +
                     shell_quote(script.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<nlohmann::json> printed;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(utf8::valid(line)) << line;
    printed.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(printed.size(), 3u) << r.out << r.err;
  for (const auto& line : printed) EXPECT_TRUE(line["ok"].get<bool>()) << line;
  EXPECT_NE(r.out.find("caf\xef\xbf\xbd.wav"), std::string::npos) << r.out;  // the byte E9 as U+FFFD
}

}  // namespace
}  // namespace zadoziv

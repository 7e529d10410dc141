// run_commands: runs session commands through the engine, for trying the command table
// by hand and from scripts. Reads one JSON object {"id": ..., "params": {...}} per line
// (standard input, or the file given with --script), runs each through Engine::execute
// on a new session (or the session opened with --open), and prints one line per command:
// {"id", "ms", "ok": true, "result"} or {"error", "id", "ms", "ok": false}, "ms" being the
// command's wall time in milliseconds. Text that is not UTF-8 (a file name in Latin-1)
// prints as the control channel writes it, each bad byte as U+FFFD. With --save, saves the
// session to that path at the end. Exits 1 when a command failed, 2 on a usage error.
//
//   run_commands [--open SESSION] [--save PATH] [--script FILE]

#include "base/json.hpp"
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

using zadoziv::json::Value;

int usage() {
  std::cerr << "usage: run_commands [--open SESSION] [--save PATH] [--script FILE]\n";
  return 2;
}

// One output line; never throws on text that is not UTF-8.
void print(const Value& line) {
  std::cout << line.dump(-1, ' ', false, Value::error_handler_t::replace) << '\n';
}

Value run(zadoziv::Engine& engine, const std::string& id, const Value& params, bool& failed) {
  const auto started = std::chrono::steady_clock::now();
  const zadoziv::cmd::Result r = engine.execute(id, params);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  Value line = Value::object();
  if (!r) {
    failed = true;
    line["error"] = r.error().to_string();
  }
  line["id"] = id;
  line["ms"] = ms;
  line["ok"] = bool(r);
  if (r) line["result"] = *r;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> open, save, script;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--open") open = argv[++i];
    else if (arg == "--save") save = argv[++i];
    else if (arg == "--script") script = argv[++i];
    else return usage();
  }
  zadoziv::Engine engine = zadoziv::cmd::new_engine(zadoziv::session::Session::make("Untitled", 48000));
  bool failed = false;
  if (open) print(run(engine, "session.open", Value{{"path", *open}}, failed));

  std::ifstream file;
  if (script) {
    file.open(*script);
    if (!file) {
      std::cerr << "run_commands: cannot read " << *script << '\n';
      return 2;
    }
  }
  std::istream& in = script ? static_cast<std::istream&>(file) : std::cin;
  std::string text;
  while (std::getline(in, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const Value line = Value::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object() || !line.contains("id") || !line["id"].is_string()) {
      Value err = Value::object();
      err["error"] = "not a command line: " + text;
      err["ok"] = false;
      print(err);
      failed = true;
      continue;
    }
    const Value params = line.contains("params") ? line["params"] : Value::object();
    print(run(engine, line["id"].get<std::string>(), params, failed));
  }
  if (save) print(run(engine, "session.save", Value{{"path", *save}, {"replace", true}}, failed));
  return failed ? 1 : 0;
}

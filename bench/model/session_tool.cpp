// The whole-process peer of `python3 -c 'json.load(...)'` in the session reading figures:
//   session_tool make <clips> <file> [compact]
//                                      writes a session of one track with that many clips,
//                                      pretty-printed as sessions are saved, or compact
//   session_tool read <file>           reads a session file; prints its track and clip
//                                      counts, or the reading error (exit status 1)
//   session_tool parse <file>          indexes any JSON file as records are read from it;
//                                      prints the index's size, or the error
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "model/session.hpp"
#include "session_gen.hpp"

namespace {

int make(int clips, const char* path, bool compact) {
  const auto session = zadoziv::bench::generate(1, clips, 0);
  std::string text;
  if (compact) {
    zadoziv::json::Writer w(text, {.pretty = false});
    write(w, session);
  } else {
    text = session.to_json();
  }
  std::ofstream out(path, std::ios::binary);
  out << text;
  return out ? 0 : 1;
}

bool load(const char* path, std::string& text) {
  try {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
      std::fprintf(stderr, "cannot open %s\n", path);
      return false;
    }
    text.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "not enough memory to hold the file\n");
    return false;
  }
  return true;
}

int parse(const char* path) {
  std::string text;
  if (!load(path, text)) return 1;
  try {
    auto doc = zadoziv::json::Document::parse(text);
    if (!doc) {
      std::fprintf(stderr, "%s\n", doc.error().to_string().c_str());
      return 1;
    }
    std::printf("%zu bytes of text, %zu bytes of index\n", text.size(), doc->memory());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "not enough memory to index the file\n");
    return 1;
  }
  return 0;
}

int read(const char* path) {
  std::string text;
  if (!load(path, text)) return 1;
  auto s = zadoziv::session::Session::from_json(text);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().to_string().c_str());
    return 1;
  }
  std::size_t clips = 0;
  for (const auto& t : s->tracks) {
    for (const auto& p : t->playlists) clips += p.clips.size();
  }
  std::printf("%zu tracks, %zu clips\n", s->tracks.size(), clips);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && (argc == 4 || argc == 5)) {
    return make(std::atoi(argv[2]), argv[3], argc == 5 && std::string(argv[4]) == "compact");
  }
  if (cmd == "read" && argc == 3) return read(argv[2]);
  if (cmd == "parse" && argc == 3) return parse(argv[2]);
  std::fprintf(stderr, "usage: %s make <clips> <file> [compact] | read <file> | parse <file>\n", argv[0]);
  return 2;
}

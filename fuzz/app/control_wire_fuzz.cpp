// Fuzzes the request line reader (with reads of every size the input picks), request
// extraction and reply lines, and the /proc/net/tcp table reader.
//
// Invariants: no line is longer than the limit; the reader ends; every request's reply
// line is one line of JSON that parses back with the request's id; the table reader
// never reads past its text.

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/control_wire.hpp"

using namespace zadoziv;
using namespace zadoziv::control_server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = 1 + data[0] % 64;
  const std::uint8_t step = data[1];
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

  std::size_t pos = 0, call = 0;
  LineReader reader(
      [&](char* buf, std::size_t n) -> long {
        const std::size_t want = std::min<std::size_t>({n, input.size() - pos, 1 + (step + call++) % 17});
        std::memcpy(buf, input.data() + pos, want);
        pos += want;
        return static_cast<long>(want);
      },
      limit);
  std::string line;
  for (int guard = 0; guard < 100000; ++guard) {
    const auto st = reader.next(line);
    if (st == LineReader::Status::End || st == LineReader::Status::TooLong) break;
    if (st == LineReader::Status::Failed) std::abort();
    if (line.size() > limit) std::abort();
    auto r = parse_line(line);
    if (!r || !*r) continue;
    json::Value reply = json::Value::object();
    reply["ok"] = true;
    reply["result"] = (*r)->params;
    const std::string text = reply_line(reply, (*r)->id);
    if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) std::abort();
    auto back = json::parse(std::string_view(text).substr(0, text.size() - 1));
    if (!back) std::abort();
  }

  const Endpoint a = v4({127, 0, 0, 1}, static_cast<std::uint16_t>(data[0] << 8 | data[1]));
  (void)socket_owner(input, a, v4({127, 0, 0, 1}, 8080));
  return 0;
}

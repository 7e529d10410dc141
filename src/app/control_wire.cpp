// Reading request lines, parsing requests, writing replies and reading the kernel's TCP
// tables.

#include "app/control_wire.hpp"

#include <cerrno>
#include <cstring>

namespace zadoziv::control_server {

namespace {

// Plain comparisons keep the answer independent of the locale and defined for negative `char`
// values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

LineReader::LineReader(std::function<long(char*, std::size_t)> read, std::size_t limit)
    : read_(std::move(read)), limit_(limit) {}

// Bytes past a returned LF stay in `buf_` between `pos_` and `end_`, so several requests arriving
// in one read come out one per call, without reading again.
LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  for (;;) {
    if (pos_ == end_) {
      long n;
      do n = read_(buf_.data(), buf_.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        // Whatever part of the line was already gathered is replaced by the error text.
        line = std::strerror(errno);
        return Status::Failed;
      }
      if (n == 0) return line.empty() ? Status::End : Status::Line;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    // Cannot wrap, since a longer line has already returned TooLong. With a limit of 10 and 8
    // bytes held, room is 3: two more bytes and the LF still pass, while three bytes without an LF
    // make 11 and fail. A CR counts towards the limit.
    const std::size_t room = limit_ + 1 - line.size();
    const std::size_t avail = std::min(end_ - pos_, room);
    const char* start = buf_.data() + pos_;
    const void* lf = std::memchr(start, '\n', avail);
    const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
    line.append(start, take);
    pos_ += take;
    if (lf) {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Status::Line;
    }
    // The rest of the long line is left unread, so another call would continue in the middle of
    // it.
    if (line.size() > limit_) return Status::TooLong;
  }
}

std::expected<std::optional<Request>, std::string> parse_line(std::string_view line) {
  const std::string_view text = trim(line);
  if (text.empty()) return std::optional<Request>();
  auto value = json::parse(text);
  if (!value) return std::unexpected("bad JSON: " + value.error().to_string());
  Request r;
  r.params = json::Value::object();
  // A JSON value that is not an object, such as 42, is no error here: it gives a request with an
  // empty method. A method that is not a string is likewise left empty.
  if (value->is_object()) {
    if (auto it = value->find("id"); it != value->end()) r.id = std::move(*it);
    if (auto it = value->find("method"); it != value->end() && it->is_string()) r.method = it->get<std::string>();
    if (auto it = value->find("params"); it != value->end()) r.params = std::move(*it);
  }
  return std::optional<Request>(std::move(r));
}

std::string reply_line(json::Value reply, const std::optional<json::Value>& id) {
  // Replaces an "id" the reply already has, and comes before the sort so that the key lands in its
  // sorted place.
  if (id && reply.is_object()) reply["id"] = *id;
  json::sort_keys(reply);
  // Indent -1 keeps the reply on one line, and line feeds inside strings are escaped, so the LF
  // added below is the only one. The `replace` handler puts U+FFFD for invalid UTF-8, where the
  // default would throw.
  std::string out = reply.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  out += '\n';
  return out;
}

// The mapped form ::ffff:a.b.c.d lets an IPv4 row of tcp compare equal to the same address in
// tcp6.
Endpoint v4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  Endpoint e;
  e.addr[10] = e.addr[11] = 0xff;
  std::copy(a.begin(), a.end(), e.addr.begin() + 12);
  e.port = port;
  return e;
}

namespace {

std::optional<std::uint32_t> hex(std::string_view s) {
  // Eight digits are 32 bits, so the shift below loses nothing.
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): each 32-bit word is
// printed as the kernel holds it, in this machine's byte order.
std::optional<Endpoint> parse_endpoint(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view a = s.substr(0, colon);
  const auto port = hex(s.substr(colon + 1));
  if (!port || *port > 0xffff || (a.size() != 8 && a.size() != 32)) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t w = 0; w < a.size() / 8; ++w) {
    const auto word = hex(a.substr(w * 8, 8));
    if (!word) return std::nullopt;
    // Copying the word back in host order restores the network bytes: on a little-endian machine
    // "0100007F" becomes 7F 00 00 01, which is 127.0.0.1. The port is printed as a plain number,
    // so "1F90" is 8080 without a swap.
    std::memcpy(bytes.data() + w * 4, &*word, 4);
  }
  if (a.size() == 8) return v4({bytes[0], bytes[1], bytes[2], bytes[3]}, static_cast<std::uint16_t>(*port));
  return Endpoint{bytes, static_cast<std::uint16_t>(*port)};
}

}  // namespace

std::optional<std::uint32_t> socket_owner(std::string_view table, const Endpoint& local, const Endpoint& remote) {
  bool header = true;
  while (!table.empty()) {
    const auto nl = table.find('\n');
    std::string_view row = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    if (header) {
      header = false;
      continue;
    }
    // Columns: sl local rem st tx:rx tr:when retrnsmt uid ...
    std::array<std::string_view, 8> col{};
    std::size_t n = 0;
    while (n < col.size()) {
      row = trim(row);
      if (row.empty()) break;
      const auto end = row.find_first_of(" \t");
      col[n++] = row.substr(0, end);
      row = end == std::string_view::npos ? std::string_view() : row.substr(end);
    }
    // A short or malformed row is skipped and does not end the search.
    if (n < col.size()) continue;
    const auto l = parse_endpoint(col[1]), r = parse_endpoint(col[2]);
    // Both ends of a loopback connection can be in the table, with local and remote swapped, so
    // the order of the arguments decides whose uid is found.
    if (!l || !r || *l != local || *r != remote) continue;
    std::uint32_t uid = 0;
    // Ten digits always fit the 64-bit `v`; the check after the loop then refuses values such as
    // 4294967296 that exceed 32 bits.
    bool digits = !col[7].empty() && col[7].size() <= 10;
    std::uint64_t v = 0;
    for (char c : col[7]) {
      if (c < '0' || c > '9') digits = false;
      else v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || v > 0xffffffffu) continue;
    uid = static_cast<std::uint32_t>(v);
    return uid;
  }
  // Kept apart from uid 0, which is a valid owner (root).
  return std::nullopt;
}

}  // namespace zadoziv::control_server

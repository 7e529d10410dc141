// The palette's ranking as a line filter, to be timed against another filter as whole
// processes on the same lines: each line of standard input is an entry's label; the
// lines whose entries score for the query are written in rank order. With --lines N it
// writes the N synthetic lines of the benchmark instead.
//   bench_palette_filter <query> <lines.txt
//   bench_palette_filter --lines 100000 >lines.txt

#include <cstdio>
#include <iostream>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "palette_lines.hpp"
#include "ui/views/menus/palette.hpp"

int main(int argc, char** argv) {
  using namespace zadoziv;
  if (argc == 3 && std::string_view(argv[1]) == "--lines") {
    for (const std::string& line : bench::palette_lines(std::stoul(argv[2]))) std::cout << line << '\n';
    return 0;
  }
  if (argc != 2) {
    std::cerr << "usage: bench_palette_filter <query> <lines\n";
    return 2;
  }
  std::string input;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) input.append(buffer, n);
  std::vector<palette::Entry> entries;
  entries.reserve(static_cast<std::size_t>(std::ranges::count(input, '\n')) + 1);
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t end = std::min(input.find('\n', at), input.size());
    entries.push_back({"", input.substr(at, end - at), "", ""});
    at = end + 1;
  }
  const auto rows = palette::rank(palette::trimmed(argv[1]), entries, std::numeric_limits<std::size_t>::max());
  std::string out;
  for (const palette::Ranked& r : rows) out.append(entries[r.entry].label).push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

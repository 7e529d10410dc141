// Sorts the contributors of a credits file by name as the credits view does, the best of
// ten runs, and prints the time in milliseconds and the first and last logins (so that a
// script can check the order beside its own).
// usage: credits_sort_tool <credits file>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "ui/views/shell/credits.hpp"

int main(int argc, char** argv) {
  using namespace zadoziv;
  if (argc < 2) return 2;
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto d = credits::parse(text.str());
  if (!d) {
    fmt::print(stderr, "{}\n", d.error());
    return 1;
  }
  double best = 1e9;
  std::vector<const credits::Contributor*> order;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    order = credits::sorted(d->contributors, credits::NameMode::Username, true, 0);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  fmt::print("{:.3f} {} {}\n", best, order.front()->login, order.back()->login);
}

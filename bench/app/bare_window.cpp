// The bare window of the frame benchmark (frame_cost.py): the facade's native loop at
// the size asked for, drawing nothing, the whole window cleared and presented frame after
// frame (the partial repaint off: what any frame of that size costs the renderer at
// least when it draws in full), with the facade's per-frame cost records in the log
// (ZADOZIV_LOG="zadoziv::gui::frame=trace").
// Ends on SIGINT or SIGTERM.
//   usage: bare_window WIDTH HEIGHT

#include <cstdlib>
#include <memory>

#include "base/logger.hpp"
#include "gui/app.hpp"

using namespace zadoziv;

namespace {

struct Bare : gui::App {
  void ui(gui::Context& ctx) override { ctx.request_repaint(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (logging::AppLogger* logger = logging::install()) logger->no_file();
  gui::WindowOptions options;
  options.title = "bare window";
  options.partial_repaint = false;
  options.inner_size = {std::strtof(argv[1], nullptr), std::strtof(argv[2], nullptr)};
  return gui::run_native(options, [](gui::Context&) { return std::make_unique<Bare>(); });
}

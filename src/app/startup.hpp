#pragma once
// The program's entry: `run` takes the arguments after the program name and returns the
// exit status; `window_options` gives the main window's options for a UI state.

#include <string>
#include <vector>

#include "gui/app.hpp"
#include "ui/ui_state.hpp"

namespace zadoziv::app {

int run(const std::vector<std::string>& args);

gui::WindowOptions window_options(const UiState& state);

}  // namespace zadoziv::app

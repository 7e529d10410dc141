#pragma once
#include <string>
#include <vector>

namespace zadoziv::app {

// Runs the program with the arguments after the program name; returns the exit status.
int run(const std::vector<std::string>& args);

}  // namespace zadoziv::app

/*
 * Hands the arguments after the program's name to the start-up code.
 */
#include <string>
#include <vector>

#include "app/startup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zadoziv::app::run(args);
}

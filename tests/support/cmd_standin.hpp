#pragma once
// Stand-in rows for the steps of the command table that are not written yet, so that
// the table's order and totals can be checked (and its listings timed) at full size.

#include "commands/table.hpp"

#include <vector>

namespace zadoziv::testing {

// The rows standing in for one step. A step of the table's own rows gives its real rows,
// each without a handler getting one that answers {}. A module step gets generated rows
// with the step's shape: its first and last ids, its rows without flags under their ids,
// "standin.{step}.{n}" for the others (label "Stand-in {id}", no menu); flags and checks
// are handed out in the counts the step gives, each check of its own a distinct function.
std::vector<cmd::CommandSpec> stand_in(const cmd::AssemblyStep& step);

// The whole table with stand-ins for every absent step; built once.
cmd::CommandTable full_table();

}  // namespace zadoziv::testing

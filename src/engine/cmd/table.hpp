#pragma once
// The process-wide command table: every session command of the program, assembled once
// on first use from the command lists of the command modules, in their fixed order, and
// read-only afterwards.

#include "engine/command.hpp"
#include "engine/engine.hpp"

namespace zadoziv::cmd {

// The table. The first call builds it (safe when several threads ask at once); later
// calls return the same rows.
CommandTable command_specs();

// An engine for the session that executes from the process-wide table.
Engine new_engine(session::Session session);

}  // namespace zadoziv::cmd

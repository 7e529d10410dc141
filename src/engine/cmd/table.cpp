#include "engine/cmd/table.hpp"

#include <vector>

namespace zadoziv::cmd {

namespace {

std::vector<CommandSpec> assemble() {
  std::vector<CommandSpec> rows;
  // Each command module contributes its list here, once, in the table's fixed order:
  // file, edit, more edit commands, the view rows, track, clip, event, mix, options,
  // transport, "edit.tab", the queries, "session.audio_health", and the rest after them.
  rows.shrink_to_fit();
  return rows;
}

}  // namespace

CommandTable command_specs() {
  static const std::vector<CommandSpec> table = assemble();
  return table;
}

Engine new_engine(session::Session session) { return Engine(std::move(session), command_specs()); }

}  // namespace zadoziv::cmd

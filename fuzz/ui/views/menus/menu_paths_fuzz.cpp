// Menu paths from outside ("ui.menu.invoke" over the control channel): the input is split
// at newlines into paths; each is looked up among the menu's aliases and the command
// table, its parameters read from its leaf when it names a command, and all of them are
// built into a menu tree. Every path put in the tree is found in it again as it was
// given, and no lookup fails other than by answering none.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table.hpp"
#include "ui/views/menus/model.hpp"

namespace {

namespace menus = zadoziv::menus;

bool holds(const std::vector<menus::MenuNode>& nodes, std::string_view path) {
  for (const auto& n : nodes)
    if (n.path == path || holds(n.children, path)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto table = zadoziv::cmd::command_specs();
  static const auto aliases = menus::ui_aliases();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> paths;
  for (std::size_t at = 0; at <= text.size() && paths.size() < 64;) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    paths.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<menus::MenuNode> tree;
  for (std::string_view path : paths) {
    if (const auto command = menus::command_for_path(path, aliases, table))
      if (!menus::params_for(path, *command).is_object()) std::abort();
    menus::insert_path(tree, path);
  }
  for (std::string_view path : paths)
    if (!holds(tree, path)) std::abort();
  return 0;
}

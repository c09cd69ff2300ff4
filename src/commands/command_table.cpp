// The command table: see command_table.h.
#include "commands/command_table.h"

#include <algorithm>
#include <iterator>

#include "commands/handlers.h"

namespace pelko::commands {
namespace {

// The entries come from the contract (contract/commands.json) through scripts/gen-contract,
// as do the declarations of their functions (handlers.h in the build tree).
const CommandSpec kCommands[] = {
#include "commands/command_list.inc"
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command_spec(std::string_view name) {
  auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                         [&](const CommandSpec& c) { return c.name == name; });
  return it == std::end(kCommands) ? nullptr : &*it;
}

}  // namespace pelko::commands

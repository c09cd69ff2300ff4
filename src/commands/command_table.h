// The program's commands as the dispatcher sees them: each name, how the dispatcher runs it,
// and the arguments it reads from the page (key and kind, in decoding order).
//
// The dispatcher finds commands here and nowhere else. The entries are generated at build time
// from the contract between the page and the back end (contract/commands.json, by
// scripts/gen-contract), which also gives the page its typed map (ui/src/client/commands.ts)
// and the command functions their declarations (commands/handlers.h in the build tree). The
// argument tests drive every entry through pelko-cmdhost, so each command must decode exactly
// these keys, in this order. Adding a command means one entry in the contract and its
// function in a cmd_*.cpp file.
//
// Pure data; any thread.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "commands/command.h"

namespace pelko::commands {

enum class Mode {
  Sync,   // runs and replies inside invoke(), on the main thread
  Task,   // runs on the shared task pool (local and short work); replies when done
  Queue,  // acts on the main thread (keeps call order), may reply later
  // Work that waits on one session's server runs on that session's lane (session_lanes.h),
  // never on the shared pool, so a server that stops answering holds up nothing else.
  // The session is the one named by the "id" argument (session_open: the request's id);
  // a call without a readable id fails its decoding at once on the shared pool.
  SessionSerial,  // one at a time per session, in call order (remote-file calls)
  SessionTask,    // a thread of the session's own (open, transfers, helper commands)
};

// How an argument is read (the Args getter that decodes it).
enum class ArgKind {
  Text,      // text()
  OptText,   // opt_text(): absent or null = not given
  U16,       // u16()
  U64,       // u64()
  OptU64,    // opt_u64()
  Bool,      // boolean()
  Bytes,     // byte_array(): array of numbers 0..255
  Texts,     // texts(): array of texts
  OptTexts,  // opt_texts()
  Record,    // record(), decoded by the record's own reader (OpenRequest, Profile, ...)
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  Mode mode;
  CommandFn fn;         // Sync and Task
  QueueFn queue_fn;     // Queue
  std::initializer_list<ArgSpec> args;
};

// Every command, in the order of the areas (application, update, settings, profiles,
// history, import/export, sessions, local files, remote files, transfers).
std::span<const CommandSpec> command_table();

// The entry of that exact name (case-sensitive), or null.
const CommandSpec* find_command_spec(std::string_view name);

// True for kinds whose argument may be absent or null.
constexpr bool arg_optional(ArgKind k) {
  return k == ArgKind::OptText || k == ArgKind::OptU64 || k == ArgKind::OptTexts;
}

}  // namespace pelko::commands

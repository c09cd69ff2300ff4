// The pieces every command file shares: one call's arguments and context, the shapes of
// command functions, and JSON helpers for results.
//
// Internal to src/commands. A command function decodes its arguments from call.args in
// its fixed order (stopping at the first failure), does its work and returns the compact
// JSON result text or the failure text.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/session_lanes.h"
#include "commands/task_pool.h"
#include "util/job_outcome.h"
#include "util/result.h"
#include "util/text.h"
#include "util/unicode.h"

namespace pelko::commands {

// Where the command layer runs its work.
struct Pools {
  TaskPool& tasks;       // task commands that do not wait on a server
  TaskPool& blocking;    // blocking local file work (and the update check) handed off by a task
  SessionLanes& lanes;   // work that waits on a session's server (session_lanes.h)
};

struct Call {
  Args args;
  DispatchContext ctx;
  Pools pools;
};

using Outcome = Result<std::string>;  // compact JSON result, or the failure text
using CommandFn = Outcome (*)(Call&);
// Commands that must act on the receiving thread before any hop (keystroke order) and
// may answer later: they call reply exactly once, now or from another thread.
using QueueFn = void (*)(Call&, Dispatcher::Reply reply);

// Decodes one argument (or any Result) into `var`, or returns its failure from the command.
#define PELKO_TRY(var, expr)                                   \
  auto var##_result = (expr);                                  \
  if (!var##_result) return std::move(var##_result).take_error(); \
  auto var = std::move(*var##_result)

// Runs fn as one job on the blocking pool and waits for its outcome (a Result or Status).
// A job that cannot complete (it threw, or the pool refused it while shutting down)
// gives `failed_template` ("...{}") filled with a description of what went wrong; the
// calling task always answers.
template <typename F>
auto run_job(TaskPool& pool, F fn, std::string_view failed_template) -> std::invoke_result_t<F> {
  return job_outcome([&] { return pool.run(std::move(fn)); }, failed_template);
}

// s without Unicode white space at either end (an ideographic space counts too).
inline std::string_view trim_blanks(std::string_view s) { return pelko::trim(s); }

// Compact JSON helpers.
std::string json_string(std::string_view s);  // invalid UTF-8 is replaced by U+FFFD
inline std::string json_null() { return "null"; }
inline std::string json_bool(bool b) { return b ? "true" : "false"; }

// Turns any bytes into valid UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace pelko::commands

// The command table: see command_table.h.
#include "commands/command_table.h"

#include <algorithm>
#include <iterator>

#include "commands/handlers.h"

namespace pelko::commands {
namespace {

using enum ArgKind;

// The entry's name is its function's name, so the two cannot differ.
#define SYNC(fn, ...) {#fn, Mode::Sync, fn, nullptr, {__VA_ARGS__}}
#define TASK(fn, ...) {#fn, Mode::Task, fn, nullptr, {__VA_ARGS__}}
#define QUEUE(fn, ...) {#fn, Mode::Queue, nullptr, fn, {__VA_ARGS__}}
#define SERIAL(fn, ...) {#fn, Mode::SessionSerial, fn, nullptr, {__VA_ARGS__}}
#define SESSION(fn, ...) {#fn, Mode::SessionTask, fn, nullptr, {__VA_ARGS__}}

const CommandSpec kCommands[] = {
    SYNC(app_ping),
    SYNC(app_version),
    QUEUE(app_quit),  // answers, then ends the program
    SYNC(open_external, {"url", Text}),
    SYNC(update_install, {"path", Text}),
    TASK(update_check, {"url", OptText}),
    TASK(update_download, {"url", Text}, {"fileName", Text}, {"sha256", OptText}),
    SYNC(settings_get),
    SYNC(settings_patch, {"patch", Record}),
    SYNC(hotkey_set, {"accel", Text}),
    SYNC(profiles_list),
    SYNC(profile_save, {"profile", Record}, {"secret", OptText}),
    SYNC(profile_delete, {"id", Text}),
    SYNC(credential_get, {"id", Text}),
    SYNC(credentials_set, {"ids", Texts}, {"secret", Text}),
    SYNC(host_key_forget, {"host", Text}, {"port", U16}),
    SYNC(history_add, {"scope", Text}, {"cmd", Text}),
    SYNC(history_list, {"scope", OptText}, {"limit", OptU64}),
    SYNC(history_clear, {"scope", OptText}),
    SYNC(history_delete, {"scope", Text}, {"cmd", Text}),
    SYNC(sessions_scan, {"path", Text}),
    SYNC(sessions_import, {"path", Text}, {"mode", Text}),
    SYNC(sessions_export, {"path", Text}, {"ids", OptTexts}, {"includeSecret", Bool}, {"format", Text}),
    SYNC(xshell_local_dir),
    SESSION(session_open, {"req", Record}),
    QUEUE(session_write, {"id", Text}, {"bytes", Bytes}),
    QUEUE(session_resize, {"id", Text}, {"cols", U16}, {"rows", U16}),
    SYNC(session_ack, {"id", Text}, {"seq", U64}),
    TASK(session_close, {"id", Text}),
    TASK(session_list),
    SESSION(session_complete_remote, {"id", Text}, {"line", Text}, {"cursor", U64}, {"cwd", OptText}),
    SESSION(session_sysinfo, {"id", Text}),
    TASK(local_list, {"path", OptText}),
    TASK(local_stat, {"path", Text}),
    SERIAL(sftp_list, {"id", Text}, {"path", Text}),
    SERIAL(sftp_home, {"id", Text}),
    SERIAL(sftp_stat, {"id", Text}, {"path", Text}),
    SERIAL(sftp_mkdir, {"id", Text}, {"path", Text}),
    SERIAL(sftp_remove, {"id", Text}, {"path", Text}, {"isDir", Bool}),
    SERIAL(sftp_rename, {"id", Text}, {"from", Text}, {"to", Text}),
    TASK(sftp_cancel, {"task", Text}),
    SESSION(sftp_upload, {"id", Text}, {"local", Text}, {"remote", Text}, {"task", Text}),
    SESSION(sftp_download, {"id", Text}, {"remote", Text}, {"local", Text}, {"task", Text}),
    SESSION(sftp_upload_dir, {"id", Text}, {"local", Text}, {"remote", Text}, {"task", Text}),
};
static_assert(std::size(kCommands) == 44);

#undef SYNC
#undef TASK
#undef QUEUE
#undef SERIAL
#undef SESSION

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command_spec(std::string_view name) {
  auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                         [&](const CommandSpec& c) { return c.name == name; });
  return it == std::end(kCommands) ? nullptr : &*it;
}

}  // namespace pelko::commands

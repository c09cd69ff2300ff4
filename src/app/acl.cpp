// The permission list of the page: see acl.h.
#include "app/acl.h"

#include <algorithm>
#include <array>
#include <string>

#include "util/text.h"

namespace pelko::app {
namespace {

// service -> its allowed commands. What the page really calls: event listen/unlisten,
// window minimize/toggle_maximize/close/is_maximized/start_dragging/
// start_resize_dragging/internal_toggle_maximize, dialog open/save, clipboard-manager
// read_text/write_text (the terminal's copy and paste: the web view's own clipboard
// interface does not reach other programs' clipboard nor the X primary selection).
struct ServiceGrant {
  // Compared exactly with the text between "plugin:" and the first '|'.
  std::string_view service;
  std::initializer_list<std::string_view> commands;
};

// command_allowed returns at the first entry whose service matches. A second entry for the same
// service would never be consulted, though allowed_command_count would still count it.
const ServiceGrant kGrants[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "framework_version"}},
    {"clipboard-manager", {"read_text", "write_text"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
      "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
      "set_title", "start_dragging", "start_resize_dragging", "theme", "title",
      "toggle_maximize", "unmaximize"}},
};

}  // namespace

// Example: "plugin:window|close" with label "main" gives rest "window|close", service "window" and
// name "close", which is listed, so it returns true. A command without the prefix returns false
// here.
bool command_allowed(std::string_view command, std::string_view label) {
  // Any window other than "main" is refused, whatever the command.
  if (label != kMainWindowLabel) return false;
  constexpr std::string_view kPrefix = "plugin:";
  if (!command.starts_with(kPrefix)) return false;
  std::string_view rest = command.substr(kPrefix.size());
  auto bar = rest.find('|');
  // A command with no '|', such as "plugin:window", is refused.
  if (bar == std::string_view::npos) return false;
  // Splits at the first '|'. A name that contains another '|', or an empty service or name,
  // matches no entry.
  std::string_view service = rest.substr(0, bar), name = rest.substr(bar + 1);
  for (const auto& g : kGrants) {
    if (g.service != service) continue;
    // Linear search through that service's list. An unknown command of a known service ends the
    // search with false.
    return std::find(g.commands.begin(), g.commands.end(), name) != g.commands.end();
  }
  return false;
}

// Sums the sizes of all the lists, so a name repeated within a list is counted twice.
size_t allowed_command_count() {
  size_t n = 0;
  for (const auto& g : kGrants) n += g.commands.size();
  return n;
}

// fill puts the command in place of the {} in the message.
std::string acl_refusal(std::string_view command) {
  return fill("Command {} not allowed by ACL", command);
}

}  // namespace pelko::app

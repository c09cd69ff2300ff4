// X11 global hotkey: see hotkey.h.
#include "app/hotkey.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Xlib defines Status as a macro; this file means pelko::Status.
#undef Status

#include <string>
#include <unordered_map>

#include "util/log.h"
#include "util/text.h"

namespace pelko::app {
namespace {

// Maps a key code name such as "KeyC" to an X keysym. Letters map to lowercase keysyms, so "KeyC"
// gives XK_c. The table is built once, on the first call, and unknown names give NoSymbol.
KeySym keysym_for(const std::string& code) {
  static const std::unordered_map<std::string, KeySym> table = [] {
    std::unordered_map<std::string, KeySym> t;
    for (int i = 0; i < 26; ++i) t[std::string("Key") + static_cast<char>('A' + i)] = XK_a + i;
    for (int i = 0; i < 10; ++i) {
      t[std::string("Digit") + static_cast<char>('0' + i)] = XK_0 + i;
      t[std::string("Numpad") + static_cast<char>('0' + i)] = XK_KP_0 + i;
    }
    // The F keysyms are consecutive, so "F5" gives XK_F1 + 4.
    for (int i = 1; i <= 24; ++i) t["F" + std::to_string(i)] = XK_F1 + (i - 1);
    const std::pair<const char*, KeySym> named[] = {
        {"Backquote", XK_grave},
        {"Backslash", XK_backslash},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Comma", XK_comma},
        {"Equal", XK_equal},
        {"Minus", XK_minus},
        {"Period", XK_period},
        {"Quote", XK_apostrophe},
        {"Semicolon", XK_semicolon},
        {"Slash", XK_slash},
        {"Backspace", XK_BackSpace},
        {"CapsLock", XK_Caps_Lock},
        {"Enter", XK_Return},
        {"Space", XK_space},
        {"Tab", XK_Tab},
        {"Delete", XK_Delete},
        {"End", XK_End},
        {"Home", XK_Home},
        {"Insert", XK_Insert},
        {"PageDown", XK_Page_Down},
        {"PageUp", XK_Page_Up},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"NumLock", XK_Num_Lock},
        {"Escape", XK_Escape},
        {"Pause", XK_Pause},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadEnter", XK_KP_Enter},
        {"NumpadEqual", XK_KP_Equal},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadSubtract", XK_KP_Subtract},
        {"AudioVolumeDown", XF86XK_AudioLowerVolume},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"AudioVolumeMute", XF86XK_AudioMute},
        {"MediaPlay", XF86XK_AudioPlay},
        {"MediaPause", XF86XK_AudioPause},
        {"MediaPlayPause", XF86XK_AudioPlay},
        {"MediaStop", XF86XK_AudioStop},
        {"MediaTrackNext", XF86XK_AudioNext},
        {"MediaTrackPrevious", XF86XK_AudioPrev},
    };
    for (const auto& [n, k] : named) t[n] = k;
    return t;
  }();
  auto it = table.find(code);
  return it == table.end() ? NoSymbol : it->second;
}

// CapsLock and NumLock must not stop the combination from working.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Null on a display that is not X11; grab then fails with an error and ungrab does nothing.
Display* x_display() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(d);
}

}  // namespace

GlobalHotkey::GlobalHotkey(std::function<void()> on_press) : on_press_(std::move(on_press)) {}

GlobalHotkey::~GlobalHotkey() {
  if (current_grab_) ungrab(*current_grab_);
  if (filter_installed_) {
    gdk_window_remove_filter(gdk_get_default_root_window(),
                             reinterpret_cast<GdkFilterFunc>(&GlobalHotkey::filter), this);
  }
}

Status GlobalHotkey::grab(const Accelerator& acc, Grab* out) {
  Display* dpy = x_display();
  if (!dpy) return Err("no X11 display");
  KeySym sym = keysym_for(acc.key);
  // A keysym missing from the current keymap gives keycode 0, which is reported the same way as an
  // unknown name.
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (code == 0) return Err(fill("the key {} has no key code on this keyboard", acc.key));
  unsigned mods = 0;
  if (acc.modifiers & kModShift) mods |= ShiftMask;
  if (acc.modifiers & kModControl) mods |= ControlMask;
  if (acc.modifiers & kModAlt) mods |= Mod1Mask;
  if (acc.modifiers & kModSuper) mods |= Mod4Mask;

  // Installed once, on the first grab. With detectable auto-repeat, a held key sends no KeyRelease
  // between repeats, and filter relies on this to keep held_ true.
  if (!filter_installed_) {
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    gdk_window_add_filter(gdk_get_default_root_window(),
                          reinterpret_cast<GdkFilterFunc>(&GlobalHotkey::filter), this);
    filter_installed_ = true;
  }

  GdkDisplay* gdisplay = gdk_display_get_default();
  Window root = DefaultRootWindow(dpy);
  // The trap collects errors from all four grab requests; the pop waits for the server to answer
  // them.
  gdk_x11_display_error_trap_push(gdisplay);
  // One grab per lock state. For example, Ctrl+Alt with CapsLock on arrives as
  // ControlMask|Mod1Mask|LockMask.
  for (unsigned lock : kLockVariants) {
    XGrabKey(dpy, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
  }
  int error = gdk_x11_display_error_trap_pop(gdisplay);  // syncs with the server
  // Some variants may have been grabbed before the error, so all four are released.
  if (error != 0) {
    gdk_x11_display_error_trap_push(gdisplay);
    for (unsigned lock : kLockVariants) XUngrabKey(dpy, code, mods | lock, root);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    if (error == BadAccess) return Err("the combination is grabbed by another client (BadAccess)");
    char text[256] = {};
    XGetErrorText(dpy, error, text, sizeof text);
    return Err(fill("X11 refused the key grab: {}", text));
  }
  *out = Grab{code, mods};
  return Status::Ok();
}

void GlobalHotkey::ungrab(const Grab& g) {
  Display* dpy = x_display();
  if (!dpy) return;
  GdkDisplay* gdisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdisplay);
  for (unsigned lock : kLockVariants) {
    XUngrabKey(dpy, g.keycode, g.modifiers | lock, DefaultRootWindow(dpy));
  }
  gdk_x11_display_error_trap_pop_ignored(gdisplay);
}

// The new combination is grabbed before the old one is released, so a failed apply leaves the old
// hotkey working. When the grab is unchanged (same keycode and modifiers), the old grab is kept,
// because ungrabbing it would release the one just made.
Status GlobalHotkey::apply(const std::string& text) {
  auto parsed = parse_accelerator(text);
  if (!parsed.ok()) return Err(fill("快捷键格式无效：{}（{}）", text, parsed.error()));
  Grab g;
  Status s = grab(*parsed, &g);
  if (!s.ok()) return Err(fill("{} 注册失败（可能已被其他程序占用）：{}", text, s.error()));
  if (current_grab_ && !(*current_grab_ == g)) ungrab(*current_grab_);
  current_ = *parsed;
  current_grab_ = g;
  held_ = false;
  PELKO_LOG(LogLevel::Info, "hotkey", "registered " + text);
  return Status::Ok();
}

int GlobalHotkey::filter(void* xevent, void*, void* self_ptr) {
  auto* self = static_cast<GlobalHotkey*>(self_ptr);
  auto* ev = static_cast<XEvent*>(xevent);
  // Sees every event on the root window and lets everything pass until a grab exists.
  if (!self->current_grab_ || (ev->type != KeyPress && ev->type != KeyRelease)) {
    return GDK_FILTER_CONTINUE;
  }
  PELKO_LOG(LogLevel::Trace, "hotkey",
            "key " + std::to_string(ev->xkey.keycode) + " state " + std::to_string(ev->xkey.state));
  const Grab& g = *self->current_grab_;
  // Lock bits are dropped so that CapsLock and NumLock make no difference.
  unsigned state = ev->xkey.state & ~(LockMask | Mod2Mask);
  if (ev->xkey.keycode != g.keycode) return GDK_FILTER_CONTINUE;
  // A release of the grabbed key clears held_ whatever modifiers are down, and the release is
  // swallowed.
  if (ev->type == KeyRelease) {
    self->held_ = false;
    return GDK_FILTER_REMOVE;
  }
  // The modifiers must match exactly, so Ctrl+Shift+K does not fire a Ctrl+K hotkey.
  if ((state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != g.modifiers) {
    return GDK_FILTER_CONTINUE;
  }
  if (!self->held_) {  // key repeat while held reports more presses: act on the first
    self->held_ = true;
    if (self->on_press_) self->on_press_();
  }
  return GDK_FILTER_REMOVE;
}

}  // namespace pelko::app

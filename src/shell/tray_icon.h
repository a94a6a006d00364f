#pragma once
// The tray icon (notification area): what the program asks the desktop shell
// to create, and the events the shell hands back. Main thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform.h"

namespace veltrana::shell {

// A click on the tray icon (the button released), the one event a
// StatusNotifierItem hears: Activate, SecondaryActivate or a ContextMenu call
// of a panel that shows no menu of its own.
struct TrayEvent {
  enum class Button { Left, Right, Middle } button = Button::Left;
};

struct TrayMenuEntry {
  std::string id;     // reported to on_menu when activated
  std::string label;  // shown as is (no mnemonics)
  bool enabled = true;
};

struct TrayOptions {
  std::string app_id;  // names the program to the desktop's panel
  std::string tooltip;
  // The icon as PNG images of several sizes; empty: an icon without image.
  std::vector<std::string_view> icon_pngs;
  std::vector<TrayMenuEntry> menu;  // in this order, no separators
  bool menu_on_left_click = false;
  std::function<void(std::string_view entry_id)> on_menu;
  std::function<void(const TrayEvent&)> on_event;
  // Whether a panel shows the icon: the first answer, whatever it is, then
  // each change (a panel appeared, or the last one went away); called on the
  // main thread after create().
  std::function<void(bool shown)> on_host_change;
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;
  // Creates the icon; the shell keeps it until the process ends. Fails with
  // the shell's error text when the icon or its menu cannot be created.
  virtual Status create(TrayOptions options) = 0;
  // Whether a panel shows the icon now. Desktops without a notification
  // area (or before create()) have none.
  virtual bool shown() const = 0;
  // Whether shown() is an answer yet: a facility that asks the desktop
  // without waiting knows only once on_host_change has been called.
  virtual bool host_known() const { return true; }
};

}  // namespace veltrana::shell

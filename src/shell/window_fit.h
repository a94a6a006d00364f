#pragma once
// Where a window opens and how big: the size asked for (the configured one,
// or the one saved by the last run) and a saved position, fitted into the
// work area of the monitor the window opens on (the monitor less its panels),
// so that the title bar and the bottom edge stay on screen on small screens.
// Pure arithmetic in logical pixels; the desktop backend supplies the work
// area and applies the result.
#include <optional>

namespace veltrana::shell {

struct Size {
  int width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct WindowFitRequest {
  Rect work_area;  // of the monitor the window opens on
  Size wanted;     // the window's content, without the desktop's frame
  Size minimum;    // never smaller, even when the work area is
  // The room the desktop's frame (title bar, borders) takes around the
  // content, as far as the backend knows it.
  Size frame;
  // The frame's top-left corner as saved; none: centred.
  std::optional<Point> saved_position;
};

struct WindowFit {
  Size size;       // the content
  Point position;  // the frame's top-left corner
  bool centred = false;
  friend bool operator==(const WindowFit&, const WindowFit&) = default;
};

// The content is at most the work area less the frame, and at least the
// minimum; a size that fits stays as it is. A saved position that still
// touches the work area is moved just enough for the whole frame to lie in
// it (its top-left corner first when the window is bigger than the work
// area); one that lies wholly outside it (a monitor since removed, a
// smaller screen) is dropped, and the window is centred in the work area.
WindowFit fit_window(const WindowFitRequest& request);

}  // namespace veltrana::shell

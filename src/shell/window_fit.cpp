#include "shell/window_fit.h"

#include <algorithm>

namespace veltrana::shell {
namespace {

// The content's length along one axis: what the area leaves after the frame,
// never below the minimum.
int fit_length(int wanted, int minimum, int frame, int area) {
  return std::max(minimum, std::min(wanted, area - frame));
}

// The frame's start along one axis so that it lies within the area; a frame
// longer than the area starts where the area does.
int fit_start(int start, int length, int area_start, int area_length) {
  return std::max(area_start, std::min(start, area_start + area_length - length));
}

int centre(int length, int area_start, int area_length) {
  return fit_start(area_start + (area_length - length) / 2, length, area_start, area_length);
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

WindowFit fit_window(const WindowFitRequest& r) {
  const Rect& area = r.work_area;
  WindowFit fit;
  fit.size = {fit_length(r.wanted.width, r.minimum.width, r.frame.width, area.width),
              fit_length(r.wanted.height, r.minimum.height, r.frame.height, area.height)};
  const Size outer{fit.size.width + r.frame.width, fit.size.height + r.frame.height};
  if (r.saved_position && overlaps({r.saved_position->x, r.saved_position->y, outer.width, outer.height}, area)) {
    fit.position = {fit_start(r.saved_position->x, outer.width, area.x, area.width),
                    fit_start(r.saved_position->y, outer.height, area.y, area.height)};
    return fit;
  }
  fit.position = {centre(outer.width, area.x, area.width), centre(outer.height, area.y, area.height)};
  fit.centred = true;
  return fit;
}

}  // namespace veltrana::shell

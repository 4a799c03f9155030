// Editing on the curve canvas: hovering, selecting knots and segments,
// dragging knots and biases, rubber-band selection, panning, inserting
// knots, wheel zoom, and the editing and view operations of the curve
// editor.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/ui/function_editor/curve_canvas.h"

namespace vlx {

// The toolkit gives the pointer in screen pixels, so the window's own screen position is
// subtracted. The mouse handlers use this rather than the position stored in the event.
wxPoint CurveCanvas::pointer() const { return pointer_position() - GetScreenPosition(); }

// True when the box of half size tx by ty around the point touches the plot area, so a knot whose
// centre lies just outside still counts while part of its box shows. With an origin of 0 and tx of
// 0.1, x = -0.05 passes the left test because 0 <= 0.05.
bool CurveCanvas::visible(double x, double y, double tx, double ty) const {
  const wxSize size = GetClientSize();
  const double ox = origin_[0], oy = origin_[1];
  return ox <= x + tx && x - tx <= (size.x - 1) * scale_[0] + ox - left_edge() && oy <= y + ty &&
         y - ty <= oy + (size.y - 1) * scale_[1] - layout_.bottom_margin;
}

// Distances are squared client pixels, so the differing x and y scales do not skew the choice. As
// there is no distance limit, a hovered knot may be far from the pointer or out of view;
// on_mouse_down has to check that before acting on it.
void CurveCanvas::hover(int px, int py) {
  auto distance = [px, py](int qx, int qy) {
    const double dx = double(qx) - px, dy = double(qy) - py;
    return dx * dx + dy * dy;
  };
  // The nearest knot (the first on ties), with no distance limit, then any
  // handle strictly nearer.
  int knot = -1, handle = -1;
  double best = 0.0;
  const auto& knots = current_spline.knots();
  for (size_t i = 0; i < knots.size(); ++i) {
    const double d = distance(pixel_x(knots[i].x), pixel_y(knots[i].y));
    if (knot < 0 || d < best) {
      best = d;
      knot = int(i);
    }
  }
  for (size_t i = 0; i < handles_.size(); ++i) {
    const double d = distance(pixel_x(handles_[i].first), pixel_y(handles_[i].second));
    // The first test admits the first handle when the spline has no knots. Otherwise a handle on
    // the same pixel as the nearest knot loses to the knot.
    if ((knot < 0 && handle < 0) || d < best) {
      best = d;
      handle = int(i);
    }
  }
  // At most one of the two indices stays set. on_mouse_down tests the knot first, so a knot left
  // here would hide the handle.
  if (handle >= 0) knot = -1;
  if (knot == hovered_knot_ && handle == hovered_handle_) return;
  hovered_knot_ = knot;
  hovered_handle_ = handle;
  Refresh(true);
}

void CurveCanvas::on_mouse_down(wxMouseEvent& event) {
  const wxPoint p = pointer();
  const bool shift = event.ShiftDown(), control = event.ControlDown();
  switch (event.GetButton()) {
    case wxMOUSE_BTN_MIDDLE:
      panning_ = true;
      anchor_[0] = p.x, anchor_[1] = p.y;
      // Motion computes the origin from this saved value and the fixed anchor, not step by step,
      // so a pan pushed against the minimum origin comes back in line with the pointer.
      saved_origin_[0] = origin_[0], saved_origin_[1] = origin_[1];
      return;
    case wxMOUSE_BTN_RIGHT: {
      const float x = float(x_at(p.x)), y = float(y_at(p.y));
      if (x >= 0.f && y >= 0.f) current_spline.add_knot(x, y, 0, 0);
      selection.clear();
      selection_changed.emit();
      Refresh(true);
      curve_changed.emit();
      return;
    }
    case wxMOUSE_BTN_LEFT: break;
    default: return;
  }

  const int knot_count = current_spline.knot_count();
  if (shift) {
    // The hovered index dates from an earlier motion, so it is checked against the current knot
    // count.
    if (hovered_knot_ >= 0 && hovered_knot_ < knot_count) selection.insert(hovered_knot_);
    press_selection_ = selection;
    selected_segment = -1;
    selection_changed.emit();
    anchor_[0] = p.x, anchor_[1] = p.y;
    rubber_band_ = true;
    band_[0] = band_[2] = x_at(p.x);
    band_[1] = band_[3] = y_at(p.y);
  } else if (hovered_knot_ < 0) {
    if (hovered_handle_ < 0) {
      selection.clear();
      selection_changed.emit();
    } else {
      const size_t h = size_t(hovered_handle_);
      // The handle positions come from the last paint and the index from an earlier hover, hence
      // the range check. A handle outside the plot area cannot be grabbed.
      if (h >= handles_.size() ||
          !visible(handles_[h].first, handles_[h].second, layout_.handle_pick[0], layout_.handle_pick[1]))
        return;
      selected_segment = hovered_handle_;
      selection.clear();
      selection_changed.emit();
      dragging_bias_ = true;
      anchor_[0] = p.x, anchor_[1] = p.y;
      if (!HasCapture()) CaptureMouse();
    }
  } else if (hovered_knot_ < knot_count) {
    const int b = hovered_knot_;
    const RationalSpline::Knot& k = current_spline.knots()[size_t(b)];
    if (!control) {
      // Pressing within the tolerance of a knot that is already selected keeps the whole
      // selection, so that several knots can be dragged together. Any other press without Control
      // starts a new selection.
      const bool near_selected = selection.count(b) && std::fabs(k.x - x_at(p.x)) <= layout_.knot_pick[0] &&
                                 std::fabs(k.y - y_at(p.y)) <= layout_.knot_pick[1];
      if (!near_selected) selection.clear();
    }
    if (!visible(k.x, k.y, layout_.knot_pick[0], layout_.knot_pick[1])) return;
    if (control && !selection.empty()) {
      // Control toggles: erase returns 0 when the knot was not selected, and it is then inserted.
      if (!selection.erase(b)) selection.insert(b);
    } else {
      selection.insert(b);
    }
    selected_segment = -1;
    selection_changed.emit();
    dragging_knots_ = true;
    anchor_[0] = p.x, anchor_[1] = p.y;
    // With the capture, motion and the button release still arrive when the pointer leaves the
    // canvas during the drag.
    if (!HasCapture()) CaptureMouse();
  }
  Refresh(true);
}

void CurveCanvas::on_mouse_motion(wxMouseEvent& event) {
  const wxPoint p = pointer();
  const bool shift = event.ShiftDown();
  const double sx = scale_[0], sy = scale_[1];
  if (rubber_band_ && !shift) {
    // Releasing Shift turns the band into a drag of what it selected, from
    // the point where the band started.
    rubber_band_ = false;
    if (!selection.empty()) dragging_knots_ = true;
  }

  if (panning_) {
    origin_[0] = std::max(min_origin_[0], saved_origin_[0] + (anchor_[0] - p.x) * sx);
    origin_[1] = std::max(min_origin_[1], saved_origin_[1] + (p.y - anchor_[1]) * sy);
    Refresh(true);
  } else if (dragging_knots_) {
    double dx = (p.x - anchor_[0]) * sx;
    // Pixel rows grow downwards and plot y upwards, hence the sign.
    double dy = -(p.y - anchor_[1]) * sy;
    if (dx == 0.0 && dy == 0.0) return;
    // No selected knot leaves the quadrant x >= 0, y >= 0.
    const auto& knots = current_spline.knots();
    bool held_x = false, held_y = false;
    for (const int i : selection) {
      if (i < 0 || i >= int(knots.size())) continue;
      // One shortened step serves the whole selection, so the knots keep their spacing. With knots
      // at x = 0.1 and 0.3 and dx = -0.2, dx becomes -0.1 and they land at 0 and 0.2.
      if (knots[size_t(i)].x + dx < 0.0) dx = -double(knots[size_t(i)].x), held_x = true;
      if (knots[size_t(i)].y + dy < 0.0) dy = -double(knots[size_t(i)].y), held_y = true;
    }
    for (const int i : selection) {
      if (i < 0 || i >= int(knots.size())) continue;
      const RationalSpline::Knot k = knots[size_t(i)];
      current_spline.set_knot_x(i, float(k.x + dx));
      current_spline.set_knot_y(i, float(k.y + dy));
    }
    // The anchor follows by the pixels actually used.
    anchor_[0] = held_x ? anchor_[0] + int(dx / sx) : p.x;
    anchor_[1] = held_y ? anchor_[1] - int(dy / sy) : p.y;
    curve_changed.emit();
    Refresh(true);
  } else if (dragging_bias_) {
    const double t = (p.x - anchor_[0]) / 100.0;  // 100 pixels change the bias by 1
    if (t == 0.0) return;
    if (current_spline.dirty()) current_spline.update();
    const auto& weights = current_spline.weight_table();
    if (selected_segment < 0 || size_t(selected_segment) + 1 >= weights.size()) return;  // no such segment
    const double w = weights[size_t(selected_segment)];
    // Recovers the bias from the segment's weight, symmetrically about 0.5: a weight of 0.5 gives
    // 0, 0.75 gives about 0.69 and 0.25 about -0.69.
    const double bias = w >= 0.5 ? -std::log(2.0 * (1.0 - w)) : std::log(2.0 * w);
    set_selected_bias(bias + t);
    anchor_[0] = p.x, anchor_[1] = p.y;
    Refresh(true);
  } else if (rubber_band_) {
    band_[0] = x_at(std::min(anchor_[0], p.x));
    // The larger pixel row is the lower plot y, so it gives the band's bottom edge.
    band_[1] = y_at(std::max(anchor_[1], p.y));
    band_[2] = x_at(std::max(anchor_[0], p.x));
    band_[3] = y_at(std::min(anchor_[1], p.y));
    // Each motion starts again from the selection at the press, so knots drop out when the band
    // shrinks past them while those selected before it stay.
    selection = press_selection_;
    const auto& knots = current_spline.knots();
    for (size_t i = 0; i < knots.size(); ++i)
      if (knots[i].x >= band_[0] && knots[i].x <= band_[2] && knots[i].y >= band_[1] && knots[i].y <= band_[3])
        selection.insert(int(i));
    selection_changed.emit();
    Refresh(true);
  } else {
    hover(p.x, p.y);
  }
}

void CurveCanvas::end_drags() {
  // After a capture loss the window no longer holds the mouse, and releasing it then would be an
  // error in wxWidgets.
  if (HasCapture()) ReleaseMouse();
  panning_ = false;
  const bool dragged = dragging_knots_ || dragging_bias_;
  dragging_knots_ = false;
  dragging_bias_ = false;
  // Emitted after the flags are cleared, so listeners no longer find a drag in progress. For a
  // bias drag this is the only curve_changed; its steps emit bias_changed.
  if (dragged) curve_changed.emit();
  if (rubber_band_) {
    rubber_band_ = false;
    Refresh(true);
  }
}

void CurveCanvas::on_mouse_up(wxMouseEvent&) { end_drags(); }

void CurveCanvas::on_capture_lost(wxMouseCaptureLostEvent&) { end_drags(); }

void CurveCanvas::on_mouse_wheel(wxMouseEvent& event) {
  const int d = event.GetWheelRotation() / 2;  // toward zero: a rotation of 1 does not zoom
  zoom_by(event.ShiftDown(), double(d));
}

void CurveCanvas::zoom_by(bool vertical, double distance) {
  // A positive distance reduces the plot units per pixel and so zooms in. A wheel rotation of 120
  // gives a distance of 60 and a factor of about 0.887.
  const double f = std::pow(1.002, -distance);
  if (vertical) {
    const double sy = std::max(kMinimumScale, std::min(kMaximumScale, f * scale_[1]));
    // Uses the clamped new scale and the old one, so it must come before the assignment below. At
    // a scale limit the ratio is 1 and the origin does not drift.
    origin_[1] *= sy / scale_[1];  // the row of plot y = 0 stays where it was
    scale_[1] = sy;
  } else {
    const double e = double(kAspect);
    scale_[0] = std::max(e * kMinimumScale, std::min(e * kMaximumScale, f * scale_[0]));
  }
  Refresh(true);
}

void CurveCanvas::set_view_origin(double x, double y) {
  origin_[0] = std::max(x, min_origin_[0]);
  origin_[1] = std::max(y, min_origin_[1]);
  hovered_knot_ = -1;
  Refresh(true);
}

void CurveCanvas::frame_all() {
  const double lo = current_spline.min_x(), hi = current_spline.max_x();
  const double range = hi - lo;
  // The plot area's width in pixels, at least one, also when the margin
  // fills the canvas; the scale stays within its limits.
  const int width = std::max(1, GetClientSize().x - int(left_edge() / scale_[0]));
  const double e = double(kAspect);
  // A curve with no x extent is framed as if it were 1 wide. A range of 1 over 500 pixels gives
  // 0.002 plot units per pixel.
  const double s = (range > 0.0 ? range : 1.0) / double(width);
  scale_[0] = std::max(e * kMinimumScale, std::min(e * kMaximumScale, s));
  origin_[0] = lo;
  Refresh(true);
}

void CurveCanvas::delete_selected() {
  const std::vector<int> doomed(selection.begin(), selection.end());  // ascending
  if (selection.count(hovered_knot_)) hovered_knot_ = -1;
  selection.clear();
  // Removing from the highest index down keeps the remaining ones valid: with 1 and 3 selected,
  // removing 1 first would shift knot 3 to index 2.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) current_spline.remove_knot(*it);
  Refresh(true);
  curve_changed.emit();
}

void CurveCanvas::set_selected_x(double x) {
  // A single x value makes sense for one knot only, so an empty or multiple selection is left
  // alone.
  if (selection.size() != 1) return;
  const int k = *selection.begin();
  if (k < 0 || k >= current_spline.knot_count()) return;
  current_spline.set_knot_x(k, float(x));
  curve_changed.emit();
  Refresh(true);
}

// Also called for each step of a bias drag, so listeners to bias_changed follow the drag as it
// happens.
void CurveCanvas::set_selected_bias(double bias) {
  if (selected_segment < 0) return;
  current_spline.set_bias(selected_segment, float(bias));
  bias_changed.emit(bias);
  Refresh(true);
}

}  // namespace vlx

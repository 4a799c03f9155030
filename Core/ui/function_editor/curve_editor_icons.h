#pragma once
// The curve editor's button pictures: 16 by 16 RGBA, carried by the program
// as PNG file data (made at build time). Each accessor builds its bitmap on
// its first call (the toolkit must be running, with its PNG handler) and
// keeps it for the life of the process. Main thread.
//
// Every button has four pictures: normal (also the focused state), hover
// (the pointer over it), pressed and disabled.
class wxBitmap;

namespace curve_editor_icons {

// A four-way arrow cross.
const wxBitmap& pan_normal();
const wxBitmap& pan_hover();
const wxBitmap& pan_pressed();
const wxBitmap& pan_disabled();
// A magnifying glass.
const wxBitmap& zoom_normal();
const wxBitmap& zoom_hover();
const wxBitmap& zoom_pressed();
const wxBitmap& zoom_disabled();
// A horizontal double arrow between two vertical bars.
const wxBitmap& fit_normal();
const wxBitmap& fit_hover();
const wxBitmap& fit_pressed();
const wxBitmap& fit_disabled();
// A bar chart standing on a strip shaded from black to white.
const wxBitmap& histogram_normal();
const wxBitmap& histogram_hover();
const wxBitmap& histogram_pressed();
const wxBitmap& histogram_disabled();
// A red prohibition sign.
const wxBitmap& delete_normal();
const wxBitmap& delete_hover();
const wxBitmap& delete_pressed();
const wxBitmap& delete_disabled();
// The knot's side, the knot at the top end: a smooth segment arriving.
const wxBitmap& in_smooth_normal();
const wxBitmap& in_smooth_hover();
const wxBitmap& in_smooth_pressed();
const wxBitmap& in_smooth_disabled();
// A straight segment arriving.
const wxBitmap& in_linear_normal();
const wxBitmap& in_linear_hover();
const wxBitmap& in_linear_pressed();
const wxBitmap& in_linear_disabled();
// A straight segment leaving.
const wxBitmap& out_linear_normal();
const wxBitmap& out_linear_hover();
const wxBitmap& out_linear_pressed();
const wxBitmap& out_linear_disabled();
// A smooth segment leaving.
const wxBitmap& out_smooth_normal();
const wxBitmap& out_smooth_hover();
const wxBitmap& out_smooth_pressed();
const wxBitmap& out_smooth_disabled();

}  // namespace curve_editor_icons

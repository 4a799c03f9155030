/*
 * Draws an editable curve over a histogram, a grid with labels and an optional colour strip, and
 * maps between client pixels and plot units. The scale (plot units per pixel) and the origin
 * define the view; layout() derives margins, ticks and pick sizes from them, all in plot units,
 * and every drawing step reads that result. render() fixes the order, from the histogram at the
 * back to the knots in front, and drawing the curve also rebuilds the handle positions used right
 * after it. Histograms are computed elsewhere and announce themselves through a queued repaint.
 */
#include "Core/ui/function_editor/curve_canvas.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <wx/dcclient.h>
#include <wx/utils.h>

#include "Core/math/rational_cubic_flattening.h"
#include "Core/ui/gl_util.h"
#include "Core/ui/wx_gl_font_renderer.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

constexpr const char* kSource = "Core/ui/function_editor/curve_canvas";

// The line each stage of painting reports a pending GL error with.
enum PaintStage : int {
  kStageStart = 719,
  kStageSetup = 735,
  kStageLayout = 752,
  kStageHistogram = 757,
  kStageAxes = 762,
  kStageStrip = 785,
  kStageCurve = 790,
  kStagePlotTransform = 798,
  kStageKnots = 809,
  kStageHoveredKnot = 820,
  kStageHandles = 832,
  kStageHoveredHandle = 841,
  kStageRubberBand = 859,
  kStageVeil = 874,
  kStageSwap = 876,
};

// Called after each stage, so that a pending error is reported with the stage that has just run.
void check(int stage) { check_gl_error(kSource, stage); }

struct Rgb {
  float r, g, b;
};
constexpr Rgb kBackground{0.51f, 0.51f, 0.51f};
constexpr Rgb kCurve{1.0f, 0.67f, 0.1f};
constexpr Rgb kKnot{1.f, 1.f, 1.f};
constexpr Rgb kHoveredKnot{1.f, 1.f, 1.f};
constexpr Rgb kRubberBand{0.8f, 0.2f, 0.2f};
constexpr Rgb kMinorGrid{0.37f, 0.37f, 0.37f};
constexpr Rgb kMajorGrid{0.2f, 0.2f, 0.2f};
constexpr Rgb kLabelText{0.8f, 0.8f, 0.8f};
constexpr Rgb kMargin{0.37f, 0.37f, 0.37f};
constexpr Rgb kHistogramDefault{0.5f, 0.5f, 1.0f};
constexpr float kVeilAlpha = 0.3f;

void colour(const Rgb& c) { glColor3f(c.r, c.g, c.b); }

// A number as the standard stream writes a double by default.
std::string label_text(double v) {
  std::ostringstream out;
  // The classic locale keeps the decimal point whatever the user's settings. The default precision
  // of six digits also hides rounding noise: 0.30000000000000004 reads 0.3.
  out.imbue(std::locale::classic());
  out << v;
  return out.str();
}

// Plot units to whole pixels without overflowing an int.
int to_pixel(double v) {
  // Casting a double outside the int range is undefined, hence the limits. The negated test sends
  // NaN to the lower one.
  if (!(v > double(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
  if (!(v < double(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
  return int(v);
}

// The steps of one axis for a scale: a = 10 px, m = 10^ceil(log10 a); a
// step of m/2 under a major step of m (ratio 2) when a <= m/2, else m under
// 5m. False when they are not finite and positive.
bool axis_steps(double scale, double& minor, double& major, int& ratio) {
  // A scale of 0.003 gives a = 0.03 and m = 0.1, so minor 0.05 under major 0.1. A scale of 0.007
  // gives a = 0.07, more than m/2, so minor 0.1 under major 0.5. Either way minor lines are at
  // least 10 pixels apart.
  const double a = 10.0 * scale;
  const double m = std::pow(10.0, std::ceil(std::log10(a)));
  // A scale of 0 makes m zero and a negative one makes it NaN; both end here.
  if (!(std::isfinite(m) && m > 0.0 && std::isfinite(a))) return false;
  if (a <= m / 2) {
    minor = m / 2;
    major = m;
    ratio = 2;
  } else {
    minor = m;
    major = 5 * m;
    ratio = 5;
  }
  return std::isfinite(major) && minor > 0.0;
}

// The smallest n >= 1 with n * step >= length (step > 0).
int stride_for(double length, double step) {
  double n = std::ceil(length / step);
  // Also catches a NaN quotient, which the cast below could not take.
  if (!(n >= 1.0)) n = 1.0;
  if (n > 1e6) n = 1e6;  // labels wider than a million steps cannot be placed anyway
  // The division can round to the wrong side of a whole number, so the loops correct k by testing
  // the product itself. A length of 25 with a step of 10 gives 3.
  int k = int(n);
  while (k > 1 && double(k - 1) * step >= length) --k;
  while (double(k) * step < length && k < 1000000) ++k;
  return k;
}

// The widest of `count` labels from `first` in steps of `step`, in pixels.
int widest_label(const wxDC& dc, double first, double step, int count) {
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    wxCoord w = 0, h = 0;
    // Every label is measured, because the width does not grow with the value: 0.05 is wider than
    // 1.
    dc.GetTextExtent(label_text(first + double(i) * step), &w, &h);
    widest = std::max(widest, int(w));
  }
  return widest;
}

float linear_to_srgb(float c) {
  // The standard sRGB curve, linear near black: 0.5 becomes about 0.735. The clamp keeps colours
  // outside 0 to 1 displayable.
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.f / 2.4f) - 0.055f;
  return std::clamp(s, 0.f, 1.f);
}

}  // namespace

CurveCanvas::CurveCanvas(wxWindow* parent)
    : wxGLCanvas(parent, wxID_ANY, nullptr, wxDefaultPosition, wxDefaultSize, 0, "GLCanvas"),
      context_(std::make_unique<wxGLContext>(this)),
      histogram_(std::make_unique<HistogramUpdater>()) {
  // Held as a function, so the source of the pointer position can be replaced.
  pointer_position = [] { return wxGetMousePosition(); };
  // A queued slot can still be waiting when the canvas is destroyed. It therefore holds a weak
  // reference to this token and tests it before it touches the canvas.
  const std::weak_ptr<int> alive = alive_;
  histogram_->finished.connect(make_queued_slot<>([this, alive] {
    if (alive.lock()) Refresh(true);
  }));
  Bind(wxEVT_SIZE, &CurveCanvas::on_size, this);
  Bind(wxEVT_PAINT, &CurveCanvas::on_paint, this);
  Bind(wxEVT_LEFT_UP, &CurveCanvas::on_mouse_up, this);
  Bind(wxEVT_MIDDLE_UP, &CurveCanvas::on_mouse_up, this);
  Bind(wxEVT_RIGHT_UP, &CurveCanvas::on_mouse_up, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CurveCanvas::on_capture_lost, this);
  Bind(wxEVT_LEFT_DOWN, &CurveCanvas::on_mouse_down, this);
  Bind(wxEVT_MIDDLE_DOWN, &CurveCanvas::on_mouse_down, this);
  Bind(wxEVT_RIGHT_DOWN, &CurveCanvas::on_mouse_down, this);
  Bind(wxEVT_MOUSEWHEEL, &CurveCanvas::on_mouse_wheel, this);
  Bind(wxEVT_MOTION, &CurveCanvas::on_mouse_motion, this);
}

CurveCanvas::~CurveCanvas() {
  histogram_.reset();  // joins the worker: it posts no more repaints
  // From here on a queued repaint finds its token gone and does nothing. The queue is then
  // processed while the object still exists.
  alive_.reset();
  // An exception that left a destructor would end the program.
  try {
    SignalQueue::instance()->process();
  } catch (...) {
    log_message("Exception in ~CurveCanvas()", LogLevel::Error);
  }
}

// The distance in plot units from the client's left side to x = 0 of an unscrolled plot; the strip
// takes room only when there is a function to colour it.
double CurveCanvas::left_edge() const {
  return layout_.left_margin + (value_color_function ? layout_.strip_width : 0.0);
}

// With a scale of 0.01, an origin of -0.08 and an edge of 0.3, pixel 38 gives 0.38 - 0.08 - 0.3 =
// 0.
double CurveCanvas::x_at(int px) const { return double(px) * scale_[0] + origin_[0] - left_edge(); }

// Pixel rows count downwards and plot values upwards, so the bottom row h - 1 is the one that lies
// at the origin.
double CurveCanvas::y_at(int py) const {
  const int h = GetClientSize().y;
  return origin_[1] + double(h - 1 - py) * scale_[1] - layout_.bottom_margin;
}

// The inverse of x_at, cut to a whole pixel and limited to the int range.
int CurveCanvas::pixel_x(double x) const { return to_pixel((left_edge() + x - origin_[0]) / scale_[0]); }

int CurveCanvas::pixel_y(double y) const {
  const int h = GetClientSize().y;
  return to_pixel((origin_[1] - (y + layout_.bottom_margin)) / scale_[1] + double(h - 1));
}

// Works on a copy and stores it at the end, so a scale without usable steps leaves the previous
// layout whole.
void CurveCanvas::layout(const wxDC& dc) {
  const wxSize size = GetClientSize();
  const double sx = scale_[0], sy = scale_[1];
  const double ox = origin_[0], oy = origin_[1];
  CurveCanvasLayout l = layout_;
  double minor[2], major[2];
  int ratio[2];
  if (!axis_steps(sx, minor[0], major[0], ratio[0]) || !axis_steps(sy, minor[1], major[1], ratio[1])) return;

  // Pixel sizes times the scale, so knots and handles look the same at every zoom. The pick sizes
  // are larger than the drawn ones, which makes small marks easier to hit.
  l.knot_half_size[0] = 3.5 * sx, l.knot_half_size[1] = 3.5 * sy;
  l.knot_pick[0] = 6.5 * sx, l.knot_pick[1] = 6.5 * sy;
  l.handle_radius[0] = 4 * sx, l.handle_radius[1] = 4 * sy;
  l.handle_pick[0] = 8 * sx, l.handle_pick[1] = 8 * sy;
  l.strip_width = 14 * sx;
  // The lowest origin leaves 8 pixels free before the axes; on_size moves the view there.
  min_origin_[0] = -8 * sx, min_origin_[1] = -8 * sy;

  // Negative values are cut off, so ticks and grid lines start at 0 even when the origin lies
  // below it.
  l.visible[0] = std::max(0.0, ox);
  l.visible[1] = std::max(0.0, ox + size.x * sx);
  l.visible[2] = std::max(0.0, oy);
  l.visible[3] = std::max(0.0, oy + (size.y - 1) * sy);
  for (int a = 0; a < 2; ++a) {
    const double lo = l.visible[2 * a], hi = l.visible[2 * a + 1];
    l.minor_step[a] = minor[a];
    l.step_ratio[a] = ratio[a];
    // The first multiple of the minor step at or after the visible start: 0.12 with a step of 0.05
    // gives 0.15.
    l.first_minor[a] = std::max(0.0, std::ceil(lo / minor[a]) * minor[a]);
    // At most about one tick per 10 pixels of the client size.
    l.minor_count[a] = int(std::ceil((hi - lo) / minor[a]));
  }

  const wxFontMetrics metrics = dc.GetFontMetrics();
  {
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(label_text(std::fabs(std::max(0.0, std::ceil(l.visible[2] / major[1]) * major[1]))), &w, &h);
    l.bottom_margin = double(std::max(0, int(h)) + metrics.internalLeading) * sy;
  }
  const double first_y_label = std::fabs(std::max(0.0, std::ceil(l.first_minor[1] / major[1]) * major[1]));
  // There are never more major labels than minor lines, so measuring minor_count of them also
  // covers every label that can appear, at the price of a margin that may be a little wide.
  l.left_margin = double(widest_label(dc, first_y_label, major[1], l.minor_count[1]) + metrics.averageWidth) * sx;
  // The bottom margin is one label's height, so it also tells how far apart labels on the y axis
  // must be. A height of 0.2 over a major step of 0.1 labels every second step, 0.2 apart.
  l.label_stride[1] = stride_for(l.bottom_margin, major[1]);
  l.major_step[1] = l.label_stride[1] * major[1];

  const double first_x_label = std::fabs(std::max(0.0, std::ceil(l.first_minor[0] / major[0]) * major[0]));
  // The x labels stand side by side, so here their width sets the stride.
  l.x_label_width = double(widest_label(dc, first_x_label, major[0], l.minor_count[0]) + metrics.averageWidth) * sx;
  l.label_stride[0] = stride_for(l.x_label_width, major[0]);
  l.major_step[0] = l.label_stride[0] * major[0];

  // Rounds to the nearest multiple of the labelled step: 0.15 with a step of 0.2 gives 0.2. For a
  // start of 0 the rounding yields -0, which would be printed with its sign; fabs removes it.
  for (int a = 0; a < 2; ++a)
    l.first_major[a] = std::fabs(std::ceil(l.first_minor[a] / l.major_step[a] - 0.5) * l.major_step[a]);
  layout_ = l;
}

// The layout comes first because it computes the minimum origin for the current scale. A resize
// therefore returns the view to its lower left corner.
void CurveCanvas::on_size(wxSizeEvent& event) {
  {
    wxClientDC dc(this);
    layout(dc);
  }
  origin_[0] = min_origin_[0];
  origin_[1] = min_origin_[1];
  event.Skip();
}

void CurveCanvas::on_paint(wxPaintEvent&) {
  // A paint handler must create a wxPaintDC, even when render() returns without drawing.
  wxPaintDC dc(this);
  render(dc);
}

void CurveCanvas::render(const wxDC& dc) {
  check(kStageStart);
  ScopedGLXContext keep;
  if (!SetCurrent(*context_)) return;
  const wxSize size = GetClientSize();
  const int w = size.x, h = size.y;
  // An empty client area would give a projection of zero width or height.
  if (w <= 0 || h <= 0) return;
  const double sx = scale_[0], sy = scale_[1];
  const double ox = origin_[0], oy = origin_[1];

  glViewport(0, 0, w, h);
  glClearColor(kBackground.r, kBackground.g, kBackground.b, 1.f);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  check(kStageSetup);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One pixel spans exactly one scale step on each axis, so the view is w * sx wide and h * sy
  // high, and the lowest row starts at oy - sy.
  glOrtho(ox, ox + w * sx, oy - sy, oy + (h - 1) * sy, 0.0, 1.0);
  glViewport(0, 0, w, h);
  // Clearing obeys the scissor box, and the previous paint may have left it enabled; the margins
  // would then keep their old contents.
  glDisable(GL_SCISSOR_TEST);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Must precede the scissor box, which is built from the margins computed here.
  layout(dc);
  // Clips to the plot area (and what lies right of and above it).
  glScissor(to_pixel(left_edge() / sx), to_pixel(layout_.bottom_margin / sy), w, h);
  check(kStageLayout);

  glEnable(GL_SCISSOR_TEST);
  if (histogram_enabled) draw_histogram(h);
  check(kStageHistogram);

  // Labels and the strip lie in the margins, outside the scissor box; the histogram before them
  // and the curve after them must stay inside it.
  glDisable(GL_SCISSOR_TEST);
  draw_axes(dc, w, h);
  check(kStageAxes);

  if (value_color_function) draw_strip(h);
  check(kStageStrip);

  glEnable(GL_SCISSOR_TEST);
  draw_curve(w);
  check(kStageCurve);

  // Moves plot coordinates past the margins, so the knots can be drawn with their own x and y. The
  // scissor test is still on and clips them as well.
  glLoadIdentity();
  glTranslated(left_edge(), layout_.bottom_margin, 0.0);
  check(kStagePlotTransform);
  draw_knots_and_handles();

  // A disabled canvas gets a translucent white sheet over the whole client area, margins included.
  if (!IsEnabled()) {
    glLoadIdentity();
    glDisable(GL_SCISSOR_TEST);
    glColor4f(1.f, 1.f, 1.f, kVeilAlpha);
    glBegin(GL_QUADS);
    glVertex2d(ox, oy - sy);
    glVertex2d(ox + w * sx, oy - sy);
    glVertex2d(ox + w * sx, oy + (h - 1) * sy);
    glVertex2d(ox, oy + (h - 1) * sy);
    glEnd();
  }
  check(kStageVeil);
  SwapBuffers();
  check(kStageSwap);
}

void CurveCanvas::draw_histogram(int height) {
  histogram_->try_read([&](const HistogramBins& bins) {
    const size_t count = bins.values.size();
    if (count == 0) return;
    glLoadIdentity();
    glTranslated(left_edge(), layout_.bottom_margin, 0.0);
    const double unit = double(height) * scale_[1];  // the client height in plot units
    Vec3f c{{kHistogramDefault.r, kHistogramDefault.g, kHistogramDefault.b}};
    double top = 0.0;
    glBegin(GL_TRIANGLE_STRIP);
    // Three bins have four edges, so the loop runs once more than there are bins, and the last
    // edge repeats the last height and colour. One pair of vertices per edge makes the tops slope
    // from bin to bin.
    for (size_t i = 0; i <= count; ++i) {
      const double x = double(bins.first_bin_start) + double(i) * double(bins.bin_width);
      if (i < count) {
        if (histogram_color_function) c = histogram_color_function->evaluate(x);
        top = double(bins.values[i]) * double(bins.height_scale) * unit;
      }
      glColor3f(c[0], c[1], c[2]);
      glVertex2d(x, 0.0);
      glVertex2d(x, top);
    }
    glEnd();
  });
}

void CurveCanvas::draw_axes(const wxDC& dc, int w, int h) {
  const CurveCanvasLayout& l = layout_;
  const double sx = scale_[0], sy = scale_[1];
  const double ox = origin_[0], oy = origin_[1];
  const double edge = left_edge();
  const double top = oy + (h - 1) * sy;

  // Grid lines look sharper without smoothing; it is switched on again at the end for the curve
  // and the knots.
  glDisable(GL_LINE_SMOOTH);
  glLoadIdentity();
  colour(kMargin);
  glBegin(GL_QUADS);
  glVertex2d(ox, oy - sy);
  glVertex2d(ox + edge, oy - sy);
  glVertex2d(ox + edge, top);
  glVertex2d(ox, top);
  glVertex2d(ox, oy - sy);
  glVertex2d(ox + w * sx, oy - sy);
  glVertex2d(ox + w * sx, oy - sy + l.bottom_margin);
  glVertex2d(ox, oy - sy + l.bottom_margin);
  glEnd();

  colour(kLabelText);
  const wxFontMetrics metrics = dc.GetFontMetrics();
  // Pixels (y down) to the projection's coordinates, so that text is placed
  // in whole pixels.
  const double to_view[16] = {sx, 0, 0, 0, 0, -sy, 0, 0, 0, 0, 1, 0, ox, top, 0, 1};
  glLoadMatrixd(to_view);
  // Rounds to the nearest pixel, so that text does not land between two.
  auto px_of = [&](double x) { return std::floor((x - ox) / sx + 0.5); };
  auto py_of = [&](double y) { return std::floor((top - y) / sy + 0.5); };
  const Vec3f label_background{{kMargin.r, kMargin.g, kMargin.b}};
  // i only limits the number of labels, in units of minor lines, while j numbers them. Since
  // labels are further apart than that, the last ones may fall outside the view.
  for (int i = 0, j = 0; i < l.minor_count[1]; i += l.label_stride[1], ++j) {
    const double v = l.first_major[1] + j * l.major_step[1];
    glPushMatrix();
    glTranslated(std::floor(metrics.averageWidth / 2.0), py_of(l.bottom_margin + v) - std::floor(metrics.height / 2.0),
                 0.0);
    WxGlFontRenderer::render(dc, label_text(v), label_background);
    glPopMatrix();
  }
  for (int i = 0, j = 0; i < l.minor_count[0]; i += l.label_stride[0], ++j) {
    const double v = l.first_major[0] + j * l.major_step[0];
    glPushMatrix();
    glTranslated(px_of(edge + v) - metrics.averageWidth, double(h - 1 - metrics.height), 0.0);
    WxGlFontRenderer::render(dc, label_text(v), label_background);
    glPopMatrix();
  }

  glLoadIdentity();
  glTranslated(edge, l.bottom_margin, 0.0);
  // A line is major from the first major tick on, every ratio * stride
  // minor steps.
  auto is_major = [&](int axis, int i) {
    // The index of the minor line on which the first major tick falls. Starting at 0.15 in steps
    // of 0.05 with the first major at 0.2 gives 1; with ratio 2 and stride 2 every fourth line
    // from there is major: 0.2, 0.4, 0.6.
    const int k0 = int(std::floor((l.first_major[axis] - l.first_minor[axis]) / l.minor_step[axis] + 0.5));
    const int period = std::max(1, l.step_ratio[axis] * l.label_stride[axis]);
    return i >= k0 && (i - k0) % period == 0;
  };
  // The line width cannot change between glBegin and glEnd, hence two passes; the major lines come
  // second and cover the minor ones where they cross.
  for (const bool major : {false, true}) {
    glLineWidth(major ? 1.f : 0.5f);
    colour(major ? kMajorGrid : kMinorGrid);
    glBegin(GL_LINES);
    for (int i = 0; i < l.minor_count[0]; ++i) {
      if (is_major(0, i) != major) continue;
      const double x = l.first_minor[0] + i * l.minor_step[0];
      glVertex2d(x, l.visible[2]);
      glVertex2d(x, l.visible[3]);
    }
    for (int j = 0; j < l.minor_count[1]; ++j) {
      if (is_major(1, j) != major) continue;
      const double y = l.first_minor[1] + j * l.minor_step[1];
      glVertex2d(l.visible[0], y);
      glVertex2d(l.visible[1], y);
    }
    glEnd();
  }
  glEnable(GL_LINE_SMOOTH);
}

void CurveCanvas::draw_strip(int h) {
  const double strip = layout_.strip_width;
  glLoadIdentity();
  // Adding the origin cancels the horizontal scroll, so the strip stays beside the left margin.
  glTranslated(origin_[0] + left_edge(), layout_.bottom_margin, 0.0);
  const int zero_row = pixel_y(0.0);
  // The value 0 lies above the client area, so no row of the strip can be seen.
  if (zero_row < -1) return;
  // Rows below the client area are not seen; the strip ends at the last one.
  const int last = std::min(zero_row + 1, h);
  glBegin(GL_TRIANGLE_STRIP);
  // One pair of vertices per pixel row gives each row its own colour.
  for (int k = 0; k <= last; ++k) {
    const double v = y_at(k);
    const Vec3f c = value_color_function->evaluate(v);
    glColor3f(linear_to_srgb(c[0]), linear_to_srgb(c[1]), linear_to_srgb(c[2]));
    glVertex2d(-strip, v);
    glVertex2d(0.0, v);
  }
  glEnd();
}

void CurveCanvas::draw_curve(int w) {
  RationalSpline& spline = current_spline;
  // The control table read below is only current after an update.
  if (spline.dirty()) spline.update();
  glLoadIdentity();
  glTranslated(left_edge(), layout_.bottom_margin, 0.0);
  colour(kCurve);
  glLineWidth(2.f);
  glBegin(GL_LINE_STRIP);
  bool first_vertex_pending = true;
  const double xl = std::max(0.0, origin_[0]);
  const double xr = std::max(0.0, origin_[0] + w * scale_[0]);
  const auto& table = spline.control_table();
  // Handle i belongs to the segment between table entries i and i + 1, the index that
  // selected_segment is compared with. Clearing first means an empty curve has no handles.
  handles_.clear();
  if (table.empty()) {
    glVertex2d(xl, 0.0);
    glVertex2d(xr, 0.0);
  } else {
    const double x_first = table.front()[0], y_first = table.front()[1];
    // Left of the first knot the curve continues flat at that knot's value.
    if (x_first > xl) {
      glVertex2d(xl, y_first);
      glVertex2d(x_first, y_first);
      first_vertex_pending = false;
    }
    const float tolerance = float(std::min(scale_[0], scale_[1]));  // one pixel
    const double e = double(kAspect);
    auto length_of = [e](double xa, float ya, double xb, float yb) {
      // x distances are weighted by the aspect factor, so that the half-way point is measured in
      // the same proportions for both axes.
      const double dy = double(yb) - double(ya), dx = e * (xb - xa);
      return std::sqrt(dy * dy + dx * dx);
    };
    for (size_t i = 0; i + 1 < table.size(); ++i) {
      const RationalCubicSegment segment = spline_segment(spline, i);
      double length = 0.0;
      flatten_segment(segment, tolerance, [&](double xa, float ya, double xb, float yb) {
        // Later segments begin where the previous one ended, so a start vertex is needed only
        // once, and not at all after the flat lead-in.
        if (first_vertex_pending) {
          glVertex2d(xa, ya);
          first_vertex_pending = false;
        }
        glVertex2d(xb, yb);
        length += length_of(xa, ya, xb, yb);
        return true;
      });
      // The handle sits where the arc length reaches half the total.
      const double target = length * 0.5;
      double walked = 0.0;
      // A segment whose lengths are not finite keeps its chord's middle.
      std::pair<float, float> middle{float((segment.x0 + segment.x1) * 0.5), (segment.c[0] + segment.c[3]) * 0.5f};
      // The same tolerance yields the same pieces as the first pass, so the running length reaches
      // the target along the drawn line.
      flatten_segment(segment, tolerance, [&](double xa, float ya, double xb, float yb) {
        const double piece = length_of(xa, ya, xb, yb);
        walked += piece;
        if (walked < target) return true;
        // With a target of 5, 3 walked before a piece of length 4 gives t = 0.5, the middle of
        // that piece. A piece without length would divide by zero and uses its start.
        const double t = piece > 0.0 ? std::clamp((target - (walked - piece)) / piece, 0.0, 1.0) : 0.0;
        middle = {float(xa + (xb - xa) * t), float(double(ya) + (double(yb) - double(ya)) * t)};
        return false;
      });
      handles_.push_back(middle);
    }
    const double x_last = table.back()[0], y_last = table.back()[1];
    if (x_last < xr) {
      // A single knot has no segments, so the flat line to the right still lacks its start.
      if (first_vertex_pending) glVertex2d(x_last, y_last);
      glVertex2d(xr, y_last);
    }
  }
  glEnd();
  glLineWidth(1.f);
}

void CurveCanvas::draw_knots_and_handles() {
  const CurveCanvasLayout& l = layout_;
  auto square = [](GLenum mode, double x, double y, double hx, double hy) {
    glBegin(mode);
    glVertex2d(x - hx, y - hy);
    glVertex2d(x + hx, y - hy);
    glVertex2d(x + hx, y + hy);
    glVertex2d(x - hx, y + hy);
    glEnd();
  };
  colour(kKnot);
  const auto& knots = current_spline.knots();
  for (size_t i = 0; i < knots.size(); ++i) {
    const double x = knots[i].x, y = knots[i].y;
    // A selected knot is filled and then outlined like the others, so selection does not change
    // its size.
    if (selection.count(int(i))) square(GL_QUADS, x, y, l.knot_half_size[0], l.knot_half_size[1]);
    square(GL_LINE_LOOP, x, y, l.knot_half_size[0], l.knot_half_size[1]);
  }
  check(kStageKnots);

  // The index dates from an earlier mouse move, and the knot may have been removed since.
  if (hovered_knot_ >= 0 && size_t(hovered_knot_) < knots.size()) {
    colour(kHoveredKnot);
    square(GL_LINE_LOOP, knots[size_t(hovered_knot_)].x, knots[size_t(hovered_knot_)].y, l.knot_pick[0], l.knot_pick[1]);
  }
  check(kStageHoveredKnot);

  constexpr double kTwoPi = 6.283185307179586;
  auto circle_points = [&](double x, double y, double rx, double ry) {
    // Point 20 repeats point 0, which closes the filled fan.
    for (int i = 0; i <= 20; ++i) {
      const double a = kTwoPi * i / 20.0;
      glVertex2d(x + rx * std::cos(a), y + ry * std::sin(a));
    }
  };
  colour(kKnot);
  for (size_t i = 0; i < handles_.size(); ++i) {
    const double x = handles_[i].first, y = handles_[i].second;
    if (int(i) == selected_segment) {
      glBegin(GL_TRIANGLE_FAN);
      glVertex2d(x, y);
      circle_points(x, y, l.handle_radius[0], l.handle_radius[1]);
      glEnd();
    }
    glBegin(GL_LINE_LOOP);
    circle_points(x, y, l.handle_radius[0], l.handle_radius[1]);
    glEnd();
  }
  check(kStageHandles);

  if (hovered_handle_ >= 0 && size_t(hovered_handle_) < handles_.size()) {
    glBegin(GL_LINE_LOOP);
    circle_points(handles_[size_t(hovered_handle_)].first, handles_[size_t(hovered_handle_)].second, l.handle_pick[0],
                  l.handle_pick[1]);
    glEnd();
  }
  check(kStageHoveredHandle);

  if (rubber_band_) {
    colour(kRubberBand);
    glBegin(GL_LINE_LOOP);
    // The band holds two opposite corners in plot units, so it may be dragged in any direction.
    glVertex2d(band_[0], band_[1]);
    glVertex2d(band_[2], band_[1]);
    glVertex2d(band_[2], band_[3]);
    glVertex2d(band_[0], band_[3]);
    glEnd();
  }
  check(kStageRubberBand);
}

void CurveCanvas::update_histogram(const std::shared_ptr<SimulationCache>& cache, int frame,
                                   const std::string& channel) {
  // A hidden canvas starts no work, and its earlier histogram stays as it is.
  if (!IsShown()) return;
  if (histogram_enabled) {
    {
      wxClientDC dc(this);
      // Brings the layout up to date with the current scale and client size before the work is
      // started.
      layout(dc);
    }
    // The result is not drawn here: the finished signal queues a repaint, which then reads the
    // bins.
    histogram_->start(cache, frame, channel);
  } else {
    histogram_->try_clear();
  }
}

}  // namespace vlx

#pragma once
// The OpenGL view of the curve editor: one RationalSpline as a curve over a
// grid with numbered axes, its knots as squares and a bias handle at the
// middle of each segment's arc length, an optional colour strip along the
// value axis and, behind the curve, the histogram of a channel of a cached
// frame. Editing with the mouse and the view operations are in
// curve_canvas_editing.cpp.
//
// Pixels are client pixels (x right, y down, client size w by h); plot
// coordinates are the spline's x (input) and y (value). Lengths the layout
// gives in pixels are kept in plot units (times the scale of their axis).
#include <wx/glcanvas.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/math/function1d.h"
#include "Core/math/rational_spline.h"
#include "Core/math/vector.h"
#include "Core/ui/function_editor/histogram_updater.h"
#include "Core/util/signal.h"

namespace vlx {

class SimulationCache;

// What the layout computes from the scales, the view origin, the client
// size and the font, per axis [0] = x, [1] = y where it is a pair.
struct CurveCanvasLayout {
  double knot_half_size[2] = {0, 0};   // 3.5 px
  double knot_pick[2] = {0, 0};        // 6.5 px: hover square and click tolerance
  double handle_radius[2] = {0, 0};    // 4 px
  double handle_pick[2] = {0, 0};      // 8 px
  double strip_width = 0;              // 14 px in x
  double visible[4] = {0, 0, 0, 0};    // x min, x max, y min, y max (clamped at 0)
  double minor_step[2] = {0, 0};
  double first_minor[2] = {0, 0};
  double major_step[2] = {0, 0};       // times the label stride
  double first_major[2] = {0, 0};
  double bottom_margin = 0;            // B: height of the x labels, plot y units
  double left_margin = 0;              // L: width of the y labels, plot x units
  double x_label_width = 0;            // plot x units
  int step_ratio[2] = {0, 0};          // major over minor step before the stride: 2 or 5
  int label_stride[2] = {1, 1};        // one label every n of those major steps
  int minor_count[2] = {0, 0};
};

class CurveCanvas : public wxGLCanvas {
 public:
  // Plot units per pixel at the start: x is the aspect factor times y.
  static constexpr double kInitialScaleX = 0.22727272 / 112.0;
  static constexpr double kInitialScaleY = 1.0 / 112.0;
  static constexpr double kMinimumScale = 6.25e-5;
  static constexpr double kMaximumScale = 1.0;
  // Ratio of the x scale to the y scale at equal zoom; also weights x in
  // arc lengths.
  static constexpr float kAspect = 0.22727272f;

  explicit CurveCanvas(wxWindow* parent);
  // Stops the histogram worker, then drains the main-thread queue, so that
  // no queued repaint of this canvas runs afterwards.
  ~CurveCanvas() override;

  // Recomputes the layout (margins, steps, labels) with the font metrics of
  // `dc`. A scale that gives no finite positive step leaves the previous
  // layout in place.
  void layout(const wxDC& dc);
  // The plot x of a pixel column and the plot y of a pixel row.
  double x_at(int px) const;
  double y_at(int py) const;
  // The pixel column of a plot x and the pixel row of a plot y.
  int pixel_x(double x) const;
  int pixel_y(double y) const;

  // The body of the paint handler with the device context it gives (also
  // for drawing outside a paint event): draws everything and swaps buffers,
  // with the GL context current before it made current again afterwards.
  void render(const wxDC& dc);

  // Starts the histogram worker on `channel` of `frame` when the histogram
  // is enabled; otherwise empties the bins (when the worker does not hold
  // them). Nothing while the canvas is not shown. Main thread.
  void update_histogram(const std::shared_ptr<SimulationCache>& cache, int frame, const std::string& channel);

  // Mouse handlers (bound by the constructor; public for tests). Each takes
  // the pointer position at handling time from pointer_position.
  void on_mouse_down(wxMouseEvent& event);
  void on_mouse_up(wxMouseEvent& event);
  void on_capture_lost(wxMouseCaptureLostEvent& event);
  void on_mouse_motion(wxMouseEvent& event);
  void on_mouse_wheel(wxMouseEvent& event);

  // Editing and view operations. Main thread.
  void delete_selected();
  void set_selected_x(double x);
  void set_selected_bias(double bias);
  void frame_all();
  void zoom_by(bool vertical, double distance);
  void set_view_origin(double x, double y);

  const CurveCanvasLayout& layout_values() const { return layout_; }
  std::pair<double, double> view_origin() const { return {origin_[0], origin_[1]}; }
  std::pair<double, double> scale() const { return {scale_[0], scale_[1]}; }
  std::pair<double, double> minimum_origin() const { return {min_origin_[0], min_origin_[1]}; }
  int hovered_knot() const { return hovered_knot_; }
  int hovered_handle() const { return hovered_handle_; }
  bool rubber_band_active() const { return rubber_band_; }
  // Per segment (x order) the position of its bias handle, from the last
  // paint.
  const std::vector<std::pair<float, float>>& handle_positions() const { return handles_; }
  HistogramUpdater& histogram() { return *histogram_; }

  // The edited curve; the curve editor and the spline widget read and write
  // it directly.
  RationalSpline current_spline;
  // Selected knots (indices in knot-list order) and the selected segment (x
  // order; -1 for none).
  std::set<int> selection;
  int selected_segment = -1;
  bool histogram_enabled = false;
  // Colours of the value-axis strip and of the histogram (none: no strip,
  // the histogram in light blue).
  std::shared_ptr<Function1D<Vec3f>> value_color_function;
  std::shared_ptr<Function1D<Vec3f>> histogram_color_function;
  // The screen position of the pointer; the toolkit's by default.
  std::function<wxPoint()> pointer_position;

  Signal<> selection_changed;    // the selection changed
  Signal<> curve_changed;        // knots were added, moved or deleted
  Signal<> histogram_requested;  // emitted by the owner when it switches the histogram on
  Signal<double> bias_changed;   // the selected segment's bias was set

 private:
  void on_size(wxSizeEvent& event);
  void on_paint(wxPaintEvent& event);
  void draw_histogram(int height);
  void draw_axes(const wxDC& dc, int width, int height);
  void draw_strip(int height);
  void draw_curve(int width);
  void draw_knots_and_handles();
  // The pointer in client pixels.
  wxPoint pointer() const;
  bool visible(double x, double y, double tx, double ty) const;
  void hover(int px, int py);
  void end_drags();
  // The margin left of the plot area, the strip included (L + S).
  double left_edge() const;

  CurveCanvasLayout layout_;
  std::unique_ptr<wxGLContext> context_;
  int anchor_[2] = {0, 0};
  double origin_[2] = {0, 0};
  double min_origin_[2] = {0, 0};
  double saved_origin_[2] = {0, 0};
  double scale_[2] = {kInitialScaleX, kInitialScaleY};
  std::set<int> press_selection_;
  double band_[4] = {0, 0, 0, 0};  // lower-left x, y, upper-right x, y
  int hovered_knot_ = -1;
  int hovered_handle_ = -1;
  bool panning_ = false;
  bool dragging_knots_ = false;
  bool dragging_bias_ = false;
  bool rubber_band_ = false;
  std::vector<std::pair<float, float>> handles_;
  std::unique_ptr<HistogramUpdater> histogram_;
  // Held weakly by the queued repaint, which does nothing once it is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vlx

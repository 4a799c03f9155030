/*
 * Plays the host's side of widgets: it rasterises user areas into an RGB byte picture, holds the
 * rows and selection of list views, and records what plug-in code sends to the host. Areas and
 * list views enter a shared registry when they are attached to a dialog and leave it in their
 * destructors; the driver functions at the end find them there by dialog and gadget id. Those
 * functions then act as the user, by changing the gadget's state first and notifying the dialog or
 * area afterwards. Rename answers and shortcuts have to be queued before the code that asks for
 * them runs.
 */
#include "c4d_customgui.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "c4d_bitmap.h"
#include "host_state.h"
#include "host_widget_stub.h"

namespace host_stub::detail {
namespace {

// What the host keeps of widgets, user areas, list views and its own small
// dialogs. Main thread only.
struct WidgetState {
  // Not owned: each pointer is entered on attachment and taken out by the object's destructor.
  std::vector<GeUserArea*> areas;
  std::vector<SimpleListView*> lists;
  std::vector<ParentMessage> parent_messages;
  // Answers are used up from the front, one per dialog; an entry without a value stands for a
  // cancelled dialog.
  std::deque<std::optional<std::string>> rename_answers;
  std::vector<std::string> rename_dialogs;
  std::vector<std::string> opened_urls;
  std::vector<BaseContainer> shortcuts;
};

WidgetState& widgets() {
  static WidgetState* w = new WidgetState;  // outlives the widgets of static objects
  return *w;
}

template <typename T>
void forget(std::vector<T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Holds the component to 0..1 before scaling, so 0.2 gives 51, 0.5 rounds up to 128 and 1.7 gives
// 255.
uint8_t to_byte(Float v) {
  const Float c = std::clamp(v, 0.0, 1.0);
  return uint8_t(std::lround(c * 255.0));
}

}  // namespace

// Leaves areas and lists alone: they mirror objects that are still alive, and a cleared entry
// would stay unfindable until its object is attached again.
void reset_widgets() {
  WidgetState& w = widgets();
  w.parent_messages.clear();
  w.rename_answers.clear();
  w.rename_dialogs.clear();
  w.opened_urls.clear();
  w.shortcuts.clear();
}

}  // namespace host_stub::detail

namespace hd = host_stub::detail;

// --- User areas ------------------------------------------------------------------

GeUserArea::~GeUserArea() { hd::forget(hd::widgets().areas, this); }

void GeUserArea::host_attach(GeDialog* dialog, Int32 id) {
  dialog_ = dialog;
  id_ = id;
  auto& areas = hd::widgets().areas;
  // Attaching again only changes the dialog and id, so an area keeps a single entry.
  if (std::find(areas.begin(), areas.end(), this) == areas.end()) areas.push_back(this);
}

// The state is read from the dialog's gadget on every call; an area without a dialog or gadget
// counts as disabled.
Bool GeUserArea::IsEnabled() const {
  const DialogGadget* g = dialog_ ? dialog_->gadget(id_) : nullptr;
  return g && g->enabled;
}

void GeUserArea::host_set_size(Int32 w, Int32 h) {
  width_ = std::max<Int32>(w, 0);
  height_ = std::max<Int32>(h, 0);
  // Sized comes before Redraw, so the area can adapt to its new size before DrawMsg paints it.
  Sized(width_, height_);
  Redraw();
}

void GeUserArea::Redraw(Bool) {
  // A Redraw called from within DrawMsg ends here; otherwise it would wipe the half-drawn picture
  // and recurse.
  if (!dialog_ || drawing_) return;
  // Each draw starts from an all-black picture of three bytes per pixel, so DrawMsg has to paint
  // the whole content again. An area of zero width or height still gets its picture emptied and
  // its draw counted, but no DrawMsg.
  picture_.assign(size_t(width_) * size_t(height_) * 3, 0);
  off_screen_ = false;
  bitmaps_drawn_ = 0;
  ++draws_;
  if (width_ <= 0 || height_ <= 0) return;
  drawing_ = true;
  DrawMsg(0, 0, width_, height_, BaseContainer());
  drawing_ = false;
}

void GeUserArea::DrawSetPen(const Vector& colour) {
  pen_[0] = hd::to_byte(colour.x);
  pen_[1] = hd::to_byte(colour.y);
  pen_[2] = hd::to_byte(colour.z);
}

void GeUserArea::DrawSetPen(Int32 colour_id) { DrawSetPen(host_interface_colour(colour_id)); }

void GeUserArea::plot(Int32 x, Int32 y) {
  // The clipping that the drawing calls rely on: pixels outside the area, or set while no DrawMsg
  // is running, are dropped.
  if (!drawing_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Rows are stored top to bottom without padding: in an area 100 wide, pixel (3, 2) starts at
  // byte (2 * 100 + 3) * 3 = 609.
  uint8_t* p = &picture_[(size_t(y) * size_t(width_) + size_t(x)) * 3];
  p[0] = pen_[0], p[1] = pen_[1], p[2] = pen_[2];
}

void GeUserArea::DrawLine(Int32 x1, Int32 y1, Int32 x2, Int32 y2) {
  // A line that leaves the area by more than a pixel is clipped to the area
  // and its one-pixel margin first (its ends rounded to whole pixels), as a
  // host draws only what is visible: a line to a far-off row costs no more
  // than one across the area.
  const Int32 lo_x = -1, lo_y = -1, hi_x = width_, hi_y = height_;
  auto inside = [&](Int32 x, Int32 y) { return x >= lo_x && x <= hi_x && y >= lo_y && y <= hi_y; };
  if (!inside(x1, y1) || !inside(x2, y2)) {
    // Liang-Barsky: the part of (x1, y1) + t (dx, dy), t in [0, 1], inside.
    const double fx = x1, fy = y1, dx = double(x2) - fx, dy = double(y2) - fy;
    // t0 and t1 close in on the visible part. For an area 100 by 50 and a line from (0, 0) to
    // (1000, 0), the right edge gives t = 100 / 1000, so t1 becomes 0.1 and the line ends at (100,
    // 0), on the margin, where plot drops the pixel.
    double t0 = 0.0, t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {fx - lo_x, hi_x - fx, fy - lo_y, hi_y - fy};
    for (int k = 0; k < 4; ++k) {
      if (p[k] == 0.0) {
        if (q[k] < 0.0) return;  // parallel to this edge and outside it
        continue;
      }
      const double t = q[k] / p[k];
      // A negative p means that the line enters across this edge, which can only raise t0; a
      // positive one means that it leaves, which can only lower t1.
      if (p[k] < 0.0)
        t0 = std::max(t0, t);
      else
        t1 = std::min(t1, t);
    }
    // It would leave before it has entered, so no part of the line is visible.
    if (t0 > t1) return;
    auto at = [](double a, double d, double t, Int32 lo, Int32 hi) {
      return Int32(std::clamp(std::round(a + t * d), double(lo), double(hi)));
    };
    const Int32 cx1 = at(fx, dx, t0, lo_x, hi_x), cy1 = at(fy, dy, t0, lo_y, hi_y);
    x2 = at(fx, dx, t1, lo_x, hi_x);
    y2 = at(fy, dy, t1, lo_y, hi_y);
    x1 = cx1;
    y1 = cy1;
  }
  // Bresenham, both ends included.
  const Int32 dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
  const Int32 sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  // err weighs the x steps against the y steps; dy is kept negative so that one sum serves both.
  // From (0, 0) to (2, 1) it starts at 2 - 1 = 1, and the pixels are (0, 0), (1, 1) and (2, 1).
  Int32 err = dx + dy;
  for (;;) {
    plot(x1, y1);
    if (x1 == x2 && y1 == y2) break;
    // Both tests use the same e2, taken before err changes, so one pass can step in x and y
    // together and make a diagonal move.
    const Int32 e2 = 2 * err;
    if (e2 >= dy) err += dy, x1 += sx;
    if (e2 <= dx) err += dx, y1 += sy;
  }
}

// The corners may come in any order and both belong to the rectangle: from 2 to 5 covers four
// pixels.
void GeUserArea::DrawRectangle(Int32 x1, Int32 y1, Int32 x2, Int32 y2) {
  for (Int32 y = std::min(y1, y2); y <= std::max(y1, y2); ++y)
    for (Int32 x = std::min(x1, x2); x <= std::max(x1, x2); ++x) plot(x, y);
}

void GeUserArea::DrawBitmap(BaseBitmap* bmp, Int32 wx, Int32 wy, Int32 ww, Int32 wh, Int32 x, Int32 y, Int32 w,
                            Int32 h, Int32) {
  if (!drawing_ || !bmp || ww <= 0 || wh <= 0 || w <= 0 || h <= 0) return;
  ++bitmaps_drawn_;
  // The pen carries each bitmap pixel to plot, so the caller's colour is kept here and put back
  // after the loop.
  const uint8_t saved[3] = {pen_[0], pen_[1], pen_[2]};
  for (Int32 j = 0; j < wh; ++j) {
    // Scales by picking the nearest source row at or above: 4 rows drawn into 2 use rows 0 and 2.
    // The product is taken in 64 bits so that large sizes don't overflow.
    const Int32 sy = y + Int32((int64_t(j) * h) / wh);
    for (Int32 i = 0; i < ww; ++i) {
      const Int32 sx = x + Int32((int64_t(i) * w) / ww);
      // Source positions outside the bitmap leave the picture as it was.
      if (sx < 0 || sy < 0 || sx >= bmp->GetBw() || sy >= bmp->GetBh()) continue;
      UInt16 r = 0, g = 0, b = 0;
      bmp->GetPixel(sx, sy, &r, &g, &b);
      // GetPixel answers 16 bits per component; the high byte is the 8-bit value.
      pen_[0] = uint8_t(r >> 8), pen_[1] = uint8_t(g >> 8), pen_[2] = uint8_t(b >> 8);
      plot(wx + i, wy + j);
    }
  }
  pen_[0] = saved[0], pen_[1] = saved[1], pen_[2] = saved[2];
}

// Reads as black outside the area and before the first draw.
void GeUserArea::pixel(Int32 x, Int32 y, uint8_t rgb[3]) const {
  rgb[0] = rgb[1] = rgb[2] = 0;
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || picture_.empty()) return;
  const uint8_t* p = &picture_[(size_t(y) * size_t(width_) + size_t(x)) * 3];
  rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
}

Vector host_interface_colour(Int32 colour_id) {
  switch (colour_id) {
    case COLOR_BG: return Vector(0.2, 0.2, 0.2);
    case COLOR_EDGE_DARK: return Vector(0.1, 0.1, 0.1);
    case COLOR_EDGE_LIGHT: return Vector(0.4, 0.4, 0.4);
    default: return Vector(1.0, 0.0, 1.0);  // an id the host does not know
  }
}

// --- Parameter widgets ----------------------------------------------------------

void CustomGuiData::Free(iCustomGui* gui) { delete gui; }

iCustomGui::iCustomGui(const BaseContainer&, CustomGuiData* plugin) : plugin_(plugin) {}

iCustomGui::~iCustomGui() = default;

Bool iCustomGui::SendParentMessage(const BaseContainer& msg) {
  // The message is only recorded, under the id the widget has at this moment, which is 0 until
  // host_set_id.
  hd::widgets().parent_messages.push_back({id_, msg});
  return true;
}

// --- List views -------------------------------------------------------------------

SimpleListView::~SimpleListView() { hd::forget(hd::widgets().lists, this); }

Bool SimpleListView::AttachListView(GeDialog* dialog, Int32 id) {
  const DialogGadget* g = dialog ? dialog->gadget(id) : nullptr;
  // A refused gadget leaves an earlier attachment as it was.
  if (!g || g->kind != "listview") return false;
  dialog_ = dialog;
  id_ = id;
  auto& lists = hd::widgets().lists;
  if (std::find(lists.begin(), lists.end(), this) == lists.end()) lists.push_back(this);
  return true;
}

Bool SimpleListView::SetLayout(Int32 columns, const BaseContainer& layout) {
  if (columns <= 0) return false;
  columns_ = columns;
  layout_ = layout;
  return true;
}

// A replaced item keeps its line and its selection; a new one goes to the end.
Bool SimpleListView::SetItem(Int32 id, const BaseContainer& data) {
  for (auto& row : rows_)
    if (row.first == id) {
      row.second = data;
      return true;
    }
  rows_.emplace_back(id, data);
  return true;
}

Bool SimpleListView::RemoveItem(Int32 id) {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [id](const auto& r) { return r.first == id; });
  if (it == rows_.end()) return false;
  rows_.erase(it);
  selection_.erase(id);
  return true;
}

Bool SimpleListView::GetItemLine(Int32 line, Int32* id, BaseContainer* data) const {
  if (line < 0 || line >= Int32(rows_.size())) return false;
  if (id) *id = rows_[size_t(line)].first;
  if (data) *data = rows_[size_t(line)].second;
  return true;
}

Bool SimpleListView::GetItem(Int32 id, BaseContainer* data) const {
  for (const auto& row : rows_)
    if (row.first == id) {
      if (data) *data = row.second;
      return true;
    }
  return false;
}

// With a null selection this only counts; otherwise the previous content of the selection is
// dropped first.
Int32 SimpleListView::GetSelection(BaseSelect* selection) const {
  if (selection) {
    selection->DeselectAll();
    for (Int32 id : selection_) selection->Select(id);
  }
  return Int32(selection_.size());
}

// Null clears the selection. The dialog isn't told of the change, in contrast to select_rows.
Bool SimpleListView::SetSelection(BaseSelect* selection) {
  selection_.clear();
  if (!selection) return true;
  for (const auto& row : rows_)
    if (selection->IsSelected(row.first)) selection_.insert(row.first);
  return true;
}

Bool SimpleListView::ShowCell(Int32 id, Int32 column) {
  if (!GetItem(id, nullptr)) return false;
  shown_ = {id, column};
  return true;
}

std::string SimpleListView::text(Int32 line, Int32 column) const {
  if (line < 0 || line >= Int32(rows_.size())) return std::string();
  return rows_[size_t(line)].second.GetString(column).GetUtf8();
}

void SimpleListView::host_select(const std::vector<Int32>& ids) {
  selection_.clear();
  for (Int32 id : ids)
    if (GetItem(id, nullptr)) selection_.insert(id);
}

// --- The host's small dialogs, web addresses and shortcuts -------------------------

Bool RenameDialog(String* name) {
  if (!name) return false;
  auto& w = hd::widgets();
  // Noted before the answer is looked up, so cancelled dialogs are listed too, each with the name
  // it was opened with.
  w.rename_dialogs.push_back(name->GetUtf8());
  // Without a queued answer the dialog counts as cancelled, and the name stays unchanged.
  if (w.rename_answers.empty()) return false;
  const std::optional<std::string> answer = w.rename_answers.front();
  w.rename_answers.pop_front();
  if (!answer) return false;
  *name = String::FromUtf8(*answer);
  return true;
}

Bool GeOpenHTML(const String& url) {
  if (url.IsEmpty()) return false;
  hd::widgets().opened_urls.push_back(url.GetUtf8());
  return true;
}

Int32 GetShortcutCount() { return Int32(hd::widgets().shortcuts.size()); }

BaseContainer GetShortcut(Int32 index) {
  const auto& s = hd::widgets().shortcuts;
  // An index out of range gives an empty container instead of an error.
  if (index < 0 || index >= Int32(s.size())) return BaseContainer();
  return s[size_t(index)];
}

// --- The driver -------------------------------------------------------------------------

namespace host_stub {

CustomGuiData* registered_gui(Int32 gui_id) {
  for (const auto& g : detail::state().guis)
    if (g && g->GetId() == gui_id) return g.get();
  return nullptr;
}

iCustomGui* open_custom_gui(Int32 gui_id, const BaseContainer& settings, Int32 gadget_id) {
  CustomGuiData* plugin = registered_gui(gui_id);
  iCustomGui* gui = plugin ? plugin->Alloc(settings) : nullptr;
  if (!gui) return nullptr;
  // The id is set before Open, so that messages sent while the widget opens already carry it.
  gui->host_set_id(gadget_id);
  if (!gui->Open(DLG_TYPE::ASYNC, gui_id)) {
    // A widget that fails to open goes back to the plug-in class that allocated it; the caller
    // gets null and has nothing to free.
    plugin->Free(gui);
    return nullptr;
  }
  return gui;
}

// Closes the widget while it is still whole, then hands it to its own plug-in class. The pointer
// is dead afterwards; null is ignored.
void free_custom_gui(iCustomGui* gui) {
  if (!gui) return;
  gui->Close();
  gui->plugin()->Free(gui);
}

const std::vector<ParentMessage>& parent_messages() { return detail::widgets().parent_messages; }

// Finds attached areas only. If several share the dialog and id, the one attached first is
// returned.
GeUserArea* user_area(const GeDialog& dialog, Int32 id) {
  for (GeUserArea* a : detail::widgets().areas)
    if (a->GetDialog() == &dialog && a->GetId() == id) return a;
  return nullptr;
}

SimpleListView* list_view(const GeDialog& dialog, Int32 id) {
  for (SimpleListView* l : detail::widgets().lists)
    if (l->dialog() == &dialog && l->id() == id) return l;
  return nullptr;
}

// Calls InputEvent directly with the coordinates as given and doesn't look at whether the area is
// enabled. The result is the area's own answer.
bool click(GeUserArea& area, Int32 x, Int32 y) {
  BaseContainer msg(BFM_INPUT);
  msg.SetInt32(BFM_INPUT_DEVICE, BFM_INPUT_MOUSE);
  msg.SetInt32(BFM_INPUT_CHANNEL, BFM_INPUT_MOUSELEFT);
  msg.SetInt32(BFM_INPUT_X, x);
  msg.SetInt32(BFM_INPUT_Y, y);
  return area.InputEvent(msg);
}

bool type_text(GeDialog& dialog, Int32 id, const std::string& text) {
  DialogGadget* g = dialog.IsOpen() ? dialog.gadget(id) : nullptr;
  if (!g || !g->enabled || g->kind != "edit") return false;
  // Stored before Command runs, so a handler that reads the gadget finds the new text.
  g->text = text;
  BaseContainer msg(BFM_ACTION);
  msg.SetString(BFM_ACTION, String::FromUtf8(text));
  dialog.Command(id, msg);
  // True means that the input was delivered; what Command answered is not passed on.
  return true;
}

bool select_rows(GeDialog& dialog, Int32 id, const std::vector<Int32>& ids) {
  SimpleListView* list = dialog.IsOpen() ? list_view(dialog, id) : nullptr;
  const DialogGadget* g = dialog.gadget(id);
  if (!list || !g || !g->enabled) return false;
  // The selection changes first, because the action message carries no ids and the handler has to
  // ask the list view for them.
  list->host_select(ids);
  BaseContainer msg(BFM_ACTION);
  dialog.Command(id, msg);
  return true;
}

void answer_rename(std::optional<std::string> name) { detail::widgets().rename_answers.push_back(std::move(name)); }
const std::vector<std::string>& rename_dialogs() { return detail::widgets().rename_dialogs; }
const std::vector<std::string>& opened_urls() { return detail::widgets().opened_urls; }

void add_shortcut(Int32 qualifier, Int32 key, Int32 command) {
  BaseContainer s;
  s.SetInt32(0, qualifier);
  s.SetInt32(1, key);
  s.SetInt32(1000, command);
  detail::widgets().shortcuts.push_back(s);
}

}  // namespace host_stub

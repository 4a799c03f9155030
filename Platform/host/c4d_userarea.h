#pragma once
// Stand-in of the host SDK: user areas (GeUserArea), the gadgets whose
// drawing a plug-in does itself, and the messages of their input.
//
// The host here has no screen: a user area draws into an RGB picture of its
// size that a test reads back (host_widget_stub.h). The host gives the area
// its size (Sized, then a redraw); Redraw draws at once on the calling
// thread, which is the host's main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "c4d_basecontainer.h"

class BaseBitmap;
class GeDialog;

// Colours of the host's interface by id: the background of gadgets and the
// dark and light edges of a bevel.
enum : Int32 { COLOR_BG = 1000, COLOR_EDGE_DARK = 1005, COLOR_EDGE_LIGHT = 1007 };

// Flags of AttachUserArea.
enum : Int32 { USERAREAFLAGS_NONE = 0, USERAREAFLAGS_COREMESSAGE = 4 };

// Input messages: the message id, its device and channel entries, the mouse
// device and its left button.
enum : Int32 {
  BFM_INPUT = 0x6249504e,          // 'bIPN'
  BFM_INPUT_DEVICE = 0x69706476,   // 'ipdv'
  BFM_INPUT_MOUSE = 0x6d6f7573,    // 'mous'
  BFM_INPUT_CHANNEL = 0x69706361,  // 'ipca'
  BFM_INPUT_MOUSELEFT = 1,
  BFM_INPUT_X = 0x69707878,  // 'ipxx'
  BFM_INPUT_Y = 0x69707979,  // 'ipyy'
};

class GeUserArea {
 public:
  GeUserArea() = default;
  virtual ~GeUserArea();
  GeUserArea(const GeUserArea&) = delete;
  GeUserArea& operator=(const GeUserArea&) = delete;

  // Virtual operations in the host's order; each default is the host's.
  virtual Bool Init() { return true; }
  virtual Bool InitValues() { return true; }
  // The smallest size the area asks of the layout.
  virtual Bool GetMinSize(Int32& /*w*/, Int32& /*h*/) { return false; }
  // The host gave the area a new size.
  virtual void Sized(Int32 /*w*/, Int32 /*h*/) {}
  // Draws the rectangle x1, y1 - x2, y2 (exclusive) of the area.
  virtual void DrawMsg(Int32 /*x1*/, Int32 /*y1*/, Int32 /*x2*/, Int32 /*y2*/, const BaseContainer& /*msg*/) {}
  // An input event over the area; true when handled.
  virtual Bool InputEvent(const BaseContainer& /*msg*/) { return false; }

  // The size the host gave the area.
  Int32 GetWidth() const { return width_; }
  Int32 GetHeight() const { return height_; }
  // Whether the area's gadget is enabled in its dialog.
  Bool IsEnabled() const;
  // Redraws the area now (also with `threaded`: the stand-in's host has one
  // thread for its windows). Nothing while the area is not attached or has
  // no size.
  void Redraw(Bool threaded = false);
  // The dialog and the gadget id the area is attached to (null and 0 until
  // then).
  GeDialog* GetDialog() const { return dialog_; }
  Int32 GetId() const { return id_; }

  // Drawing, only inside DrawMsg. Coordinates are the area's pixels; both
  // ends of a line and the corners of a rectangle are drawn.
  void OffScreenOn() { off_screen_ = true; }
  void DrawSetPen(const Vector& colour);
  void DrawSetPen(Int32 colour_id);
  void DrawLine(Int32 x1, Int32 y1, Int32 x2, Int32 y2);
  void DrawRectangle(Int32 x1, Int32 y1, Int32 x2, Int32 y2);
  // Draws the part (x, y, w, h) of the bitmap scaled into (wx, wy, ww, wh);
  // `mode` is the host's blending mode (0: copy).
  void DrawBitmap(BaseBitmap* bmp, Int32 wx, Int32 wy, Int32 ww, Int32 wh, Int32 x, Int32 y, Int32 w, Int32 h,
                  Int32 mode);

  // --- The host's side -------------------------------------------------------------
  // The host lays the area out at a size: Sized, then a redraw.
  void host_set_size(Int32 w, Int32 h);
  // The host attaches the area to a dialog's gadget (AttachUserArea) and
  // detaches it when the dialog forgets the gadget.
  void host_attach(GeDialog* dialog, Int32 id);

  // What the host keeps of the area.
  // The picture of the last draw: width × height pixels of three bytes,
  // rows top first.
  const std::vector<uint8_t>& picture() const { return picture_; }
  // The colour of one pixel of the last draw, as 8-bit R, G, B.
  void pixel(Int32 x, Int32 y, uint8_t rgb[3]) const;
  int draws() const { return draws_; }
  int bitmaps_drawn() const { return bitmaps_drawn_; }
  bool off_screen() const { return off_screen_; }

 private:
  void plot(Int32 x, Int32 y);

  GeDialog* dialog_ = nullptr;
  Int32 id_ = 0;
  Int32 width_ = 0, height_ = 0;
  bool drawing_ = false;
  bool off_screen_ = false;
  uint8_t pen_[3] = {0, 0, 0};
  std::vector<uint8_t> picture_;
  int draws_ = 0;
  int bitmaps_drawn_ = 0;
};

// The host's colour of an interface colour id.
Vector host_interface_colour(Int32 colour_id);

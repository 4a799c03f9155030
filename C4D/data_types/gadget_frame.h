#pragma once
// The bevelled frame of the plug-in's small parameter gadgets: the
// background filled, light top and left edges, dark right and bottom edges.
// Inside a user area's DrawMsg.
#include "c4d.h"

inline void draw_gadget_frame(GeUserArea& area, Int32 w, Int32 h) {
  area.OffScreenOn();
  area.DrawSetPen(COLOR_BG);
  area.DrawRectangle(0, 0, w - 1, h - 1);
  area.DrawSetPen(COLOR_EDGE_LIGHT);
  area.DrawLine(0, 0, w - 1, 0);
  area.DrawLine(0, 1, 0, h - 1);
  area.DrawSetPen(COLOR_EDGE_DARK);
  area.DrawLine(w - 1, 1, w - 1, h - 1);
  area.DrawLine(w - 2, h - 1, 1, h - 1);
}

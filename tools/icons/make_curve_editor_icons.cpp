// Build step: draws the curve editor's 36 button pictures (nine glyphs in
// four states, 16 by 16 pixels, 8-bit RGBA) and writes them as PNG file
// data into a C++ include file:
//   make_curve_editor_icons <output.inc>
// Each picture is a dark glyph on a filled square with slightly transparent
// (rounded) corners: grey in the normal state, lighter grey under the
// pointer, light blue when pressed; the disabled picture dims the glyph on
// the normal grey.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 16;
constexpr int kSamples = 4;  // per pixel and axis

struct Rgb {
  double r, g, b;
};

// Where a glyph covers a point of the 16 x 16 square (y down).
using Shape = std::function<bool(double, double)>;

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
  return std::sqrt(dx * dx + dy * dy);
}

Shape line(double ax, double ay, double bx, double by, double half_width) {
  return [=](double x, double y) { return segment_distance(x, y, ax, ay, bx, by) <= half_width; };
}

Shape ring(double cx, double cy, double radius, double half_width) {
  return [=](double x, double y) { return std::fabs(std::hypot(x - cx, y - cy) - radius) <= half_width; };
}

Shape box(double x0, double y0, double x1, double y1) {
  return [=](double x, double y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
}

Shape triangle(double ax, double ay, double bx, double by, double cx, double cy) {
  return [=](double x, double y) {
    auto side = [](double px, double py, double qx, double qy, double rx, double ry) {
      return (qx - px) * (ry - py) - (qy - py) * (rx - px);
    };
    const double d1 = side(ax, ay, bx, by, x, y), d2 = side(bx, by, cx, cy, x, y), d3 = side(cx, cy, ax, ay, x, y);
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
  };
}

// A curve through (x(t), y(t)) for t in [0, 1].
Shape curve(std::function<double(double)> cx, std::function<double(double)> cy, double half_width) {
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i <= 32; ++i) points.emplace_back(cx(i / 32.0), cy(i / 32.0));
  return [=](double x, double y) {
    for (size_t i = 0; i + 1 < points.size(); ++i)
      if (segment_distance(x, y, points[i].first, points[i].second, points[i + 1].first, points[i + 1].second) <=
          half_width)
        return true;
    return false;
  };
}

Shape any_of(std::vector<Shape> shapes) {
  return [=](double x, double y) {
    for (const Shape& s : shapes)
      if (s(x, y)) return true;
    return false;
  };
}

// The knot that the mode buttons' segments arrive at or leave.
Shape knot(double cx, double cy) { return box(cx - 1.6, cy - 1.6, cx + 1.6, cy + 1.6); }

struct Glyph {
  const char* name;
  Shape shape;
  Rgb ink;
  // Where the glyph has colours of its own (the histogram's shaded strip):
  // true with the colour; null when it has none.
  std::function<bool(double, double, Rgb&)> extra;
};

constexpr Rgb kInk{34, 34, 34};
constexpr Rgb kRed{196, 36, 36};

std::vector<Glyph> glyphs() {
  const double w = 0.75;  // half the stroke width
  std::vector<Glyph> g;
  g.push_back({"pan",
               any_of({line(8, 3.5, 8, 12.5, w), line(3.5, 8, 12.5, 8, w), triangle(8, 1.5, 5.5, 4.5, 10.5, 4.5),
                       triangle(8, 14.5, 5.5, 11.5, 10.5, 11.5), triangle(1.5, 8, 4.5, 5.5, 4.5, 10.5),
                       triangle(14.5, 8, 11.5, 5.5, 11.5, 10.5)}),
               kInk, nullptr});
  g.push_back({"zoom", any_of({ring(6.5, 6.5, 3.8, 0.85), line(9.4, 9.4, 13.6, 13.6, 1.2)}), kInk, nullptr});
  g.push_back({"fit",
               any_of({line(2.5, 3.5, 2.5, 12.5, 0.7), line(13.5, 3.5, 13.5, 12.5, 0.7), line(5, 8, 11, 8, 0.7),
                       triangle(4, 8, 7, 5.2, 7, 10.8), triangle(12, 8, 9, 5.2, 9, 10.8)}),
               kInk, nullptr});
  g.push_back({"histogram",
               any_of({box(2.5, 7, 4.5, 11.5), box(5.5, 3, 7.5, 11.5), box(8.5, 5, 10.5, 11.5), box(11.5, 8.5, 13.5, 11.5)}),
               kInk, [](double x, double y, Rgb& c) {
                 if (y < 12.3 || y > 14.3 || x < 2 || x > 14) return false;
                 const double t = (x - 2) / 12 * 255;
                 c = {t, t, t};
                 return true;
               }});
  g.push_back({"delete", any_of({ring(8, 8, 5, 1.15), line(4.6, 4.6, 11.4, 11.4, 1.15)}), kRed, nullptr});
  // The knot is at the top end of the four mode pictures: the in-mode ones
  // show a segment arriving at it, the out-mode ones one leaving it.
  g.push_back({"in_smooth",
               any_of({curve([](double t) { return 2.5 + 10.5 * t; },
                             [](double t) { return 13.5 - 10.5 * (1 - (1 - t) * (1 - t)); }, w),
                       knot(13, 3)}),
               kInk, nullptr});
  g.push_back({"in_linear", any_of({line(2.5, 13.5, 13, 3, w), knot(13, 3)}), kInk, nullptr});
  g.push_back({"out_linear", any_of({line(3, 3, 13.5, 13.5, w), knot(3, 3)}), kInk, nullptr});
  g.push_back({"out_smooth",
               any_of({curve([](double t) { return 3 + 10.5 * t; }, [](double t) { return 3 + 10.5 * t * t; }, w),
                       knot(3, 3)}),
               kInk, nullptr});
  return g;
}

struct State {
  const char* name;
  Rgb square;
  double ink_strength;  // 1: the glyph's colour; less: dimmed toward the square
};

const State kStates[4] = {{"normal", {107, 107, 107}, 1.0},
                          {"hover", {133, 133, 133}, 1.0},
                          {"pressed", {141, 167, 204}, 1.0},
                          {"disabled", {107, 107, 107}, 0.35}};

// Coverage of the square with corners rounded by 2.5 pixels.
bool in_square(double x, double y) {
  constexpr double r = 2.5;
  const double cx = std::clamp(x, r, kSize - r), cy = std::clamp(y, r, kSize - r);
  return std::hypot(x - cx, y - cy) <= r;
}

std::vector<uint8_t> draw(const Glyph& glyph, const State& state) {
  std::vector<uint8_t> rgba(kSize * kSize * 4);
  for (int py = 0; py < kSize; ++py)
    for (int px = 0; px < kSize; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) / kSamples, y = py + (sy + 0.5) / kSamples;
          if (!in_square(x, y)) continue;
          // The glyph's colour (or the strip's), dimmed toward the square
          // in the disabled state.
          Rgb ink{};
          bool inked = glyph.extra && glyph.extra(x, y, ink);
          if (!inked && glyph.shape(x, y)) {
            ink = glyph.ink;
            inked = true;
          }
          Rgb c = state.square;
          if (inked)
            c = {state.square.r + (ink.r - state.square.r) * state.ink_strength,
                 state.square.g + (ink.g - state.square.g) * state.ink_strength,
                 state.square.b + (ink.b - state.square.b) * state.ink_strength};
          r += c.r, g += c.g, b += c.b, a += 1;
        }
      uint8_t* out = &rgba[size_t(py * kSize + px) * 4];
      if (a > 0) {
        out[0] = uint8_t(std::lround(r / a));
        out[1] = uint8_t(std::lround(g / a));
        out[2] = uint8_t(std::lround(b / a));
      }
      out[3] = uint8_t(std::lround(255.0 * a / (kSamples * kSamples)));
    }
  return rgba;
}

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

bool encode_png(const std::vector<uint8_t>& rgba, std::vector<uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &out, append_bytes, nullptr);
  png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kSize; ++y) png_write_row(png, const_cast<png_bytep>(&rgba[size_t(y * kSize * 4)]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_curve_editor_icons <output.inc>\n");
    return 2;
  }
  std::string text = "// Generated by make_curve_editor_icons at build time: do not edit.\n";
  std::string table = "static const CurveEditorIconData kCurveEditorIconData[] = {\n";
  int index = 0;
  for (const Glyph& glyph : glyphs())
    for (const State& state : kStates) {
      std::vector<uint8_t> png;
      if (!encode_png(draw(glyph, state), png)) {
        std::fprintf(stderr, "make_curve_editor_icons: PNG encoding failed\n");
        return 1;
      }
      const std::string name = "kIcon" + std::to_string(index++);
      text += "// " + std::string(glyph.name) + ", " + state.name + "\nstatic const unsigned char " + name + "[] = {";
      for (size_t i = 0; i < png.size(); ++i) text += (i % 20 == 0 ? "\n  " : "") + std::to_string(png[i]) + ",";
      text += "\n};\n";
      table += "    {" + name + ", sizeof " + name + "},\n";
    }
  text += table + "};\n";
  const std::string path = argv[1];
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::fprintf(stderr, "make_curve_editor_icons: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "make_curve_editor_icons: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

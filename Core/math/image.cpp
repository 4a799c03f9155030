/*
 * Smears an image by gathering: each output pixel walks a streak through the unchanged input and
 * averages what it finds, so rows run in parallel and each writes only its own output pixels.
 * Colours are weighted by alpha while they are summed and divided by the mean alpha at the end,
 * which keeps transparent samples from tinting the result. The output must not be the input image,
 * because it is resized and cleared before any pixel is read.
 */
#include "Core/math/image.h"

#include <algorithm>
#include <cmath>

#include "Core/util/parallel.h"

namespace vlx {

void ImageRGBA::resize(uint32_t width, uint32_t height) {
  width_ = width;
  height_ = height;
  pixels_.assign(size_t(width) * size_t(height), Vec4f{{0, 0, 0, 0}});
}

namespace {

// Bilinear read with both coordinates clamped to the image.
Vec4f sample_bilinear(const ImageRGBA& img, double x, double y) {
  const double mx = double(img.width()) - 1.0, my = double(img.height()) - 1.0;
  x = std::clamp(x, 0.0, mx);
  y = std::clamp(y, 0.0, my);
  uint32_t i = uint32_t(x), j = uint32_t(y);
  // On the last column the cell steps back so that i + 1 exists: with width 4 and x = 3, i becomes
  // 2 and fx 1, which reads pixel 3 alone.
  if (i + 1 >= img.width() && i > 0) --i;
  if (j + 1 >= img.height() && j > 0) --j;
  const uint32_t i1 = std::min(i + 1, img.width() - 1), j1 = std::min(j + 1, img.height() - 1);
  const float fx = float(x - i), fy = float(y - j);
  const Vec4f a = img.at(i, j) * (1.0f - fx) + img.at(i1, j) * fx;
  const Vec4f b = img.at(i, j1) * (1.0f - fx) + img.at(i1, j1) * fx;
  return a * (1.0f - fy) + b * fy;
}

// A velocity component at (x, y) of its grid, clamped to the grid.
float velocity_at(const FieldT<float>& g, long x, long y) {
  if (g.empty()) return 0.0f;
  x = std::clamp(x, 0L, long(g.nx()) - 1);
  y = std::clamp(y, 0L, long(g.ny()) - 1);
  return g(int(x), int(y), 0);
}

}  // namespace

void MotionBlur(ImageRGBA& out, const ImageRGBA& in, const FieldT<float>& vx, const FieldT<float>& vy,
                FieldT<float>& scratch, float scale) {
  out.resize(in.width(), in.height());
  scratch.resize(vx.dims());
  std::fill(scratch.data(), scratch.data() + scratch.padded_size(), 0.0f);
  const long w = long(in.width());
  parallel_for(0, long(in.height()), row_grain(int(w), 2048), [&](long y0, long y1) {
    for (long y = y0; y < y1; ++y)
      for (long x = 0; x < w; ++x) {
        const double v[2] = {(velocity_at(vx, x, y + 1) + velocity_at(vx, x + 1, y + 1)) * 0.5,
                             (velocity_at(vy, x, y + 1) + velocity_at(vy, x + 1, y + 1)) * 0.5};
        const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        const double L = speed * double(scale);
        // Written as a negation so that a NaN length also copies the pixel. It keeps zero speed
        // away from the divisions below.
        if (!(L > 1.0)) {
          out.at(uint32_t(x), uint32_t(y)) = in.at(uint32_t(x), uint32_t(y));
          continue;
        }
        const double ux = v[0] / speed, uy = v[1] / speed;
        double px = double(x) - v[0] * double(scale) * 0.5, py = double(y) - v[1] * double(scale) * 0.5;
        double sum[4] = {0, 0, 0, 0};
        double n = 0.0;
        auto add = [&](double sx, double sy, double weight) {
          const Vec4f c = sample_bilinear(in, sx, sy);
          sum[0] += weight * c[0] * c[3];
          sum[1] += weight * c[1] * c[3];
          sum[2] += weight * c[2] * c[3];
          sum[3] += weight * c[3];
        };
        while (n < L) {
          add(px, py, 1.0);
          px += ux;
          py += uy;
          n += 1.0;
        }
        // The loop overshoots to whole samples. For L = 2.5 it takes 3, E is 0.5, and a last
        // sample of weight 0.5 lands on the streak's end, 2.5 pixels from its start; n becomes
        // 3.5.
        const double E = n - L;
        if (E > 0.0 && E < 1.0) {
          add(px - E * ux, py - E * uy, 1.0 - E);
          n += 1.0 - E;
        }
        const double A = sum[3] / n;
        Vec4f r{{0, 0, 0, 0}};
        if (A > 0.0) r = Vec4f{{float(sum[0] / n / A), float(sum[1] / n / A), float(sum[2] / n / A), float(A)}};
        out.at(uint32_t(x), uint32_t(y)) = r;
      }
  });
}

}  // namespace vlx

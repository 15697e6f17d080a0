/*
 * Draws the program's icon with Cairo and offers it as a platform icon. A request is rendered to a
 * surface, copied out as straight-alpha BGRA, and given a mask derived from that alpha. Drawing an
 * icon directly takes the same path through the default icon loader, which turns the bytes into
 * RGBA.
 */
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "shell/icon.hpp"

namespace talvo {

namespace {

// Cairo joins each quarter arc to the previous one with a line, which forms the straight sides.
// The new sub-path keeps a line from being drawn from an earlier point to the first arc.
void rounded_square(cairo_t* cr, double size, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A four-pointed spark centred at (cx, cy).
void spark(cairo_t* cr, double cx, double cy, double outer, double inner) {
  // Points lie 45 degrees apart, starting at the top; even ones are tips, so i = 2 lands at (cx +
  // outer, cy).
  for (int i = 0; i < 8; ++i) {
    const double angle = -M_PI / 2 + i * M_PI / 4;
    const double r = i % 2 == 0 ? outer : inner;
    const double x = cx + r * std::cos(angle);
    const double y = cy + r * std::sin(angle);
    if (i == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  cairo_close_path(cr);
}

// Cairo's pixels: premultiplied, native-endian ARGB32 (BGRA bytes on little-endian).
cairo_surface_t* render(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  // Leaves a margin on every side: at size 100 the inset is 4 and the body 92.
  const double inset = s * 0.04;
  cairo_translate(cr, inset, inset);
  const double body = s - 2 * inset;
  rounded_square(cr, body, body * 0.22);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, body, body);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.43, 0.36, 0.96);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.17, 0.70, 0.95);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);

  cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
  spark(cr, body * 0.46, body * 0.52, body * 0.32, body * 0.09);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
  spark(cr, body * 0.76, body * 0.24, body * 0.12, body * 0.035);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Pending drawing must reach the pixel memory before it is read directly. The caller owns the
  // returned surface.
  cairo_surface_flush(surface);
  return surface;
}

// Straight-alpha BGRA rows, as an icon bitmap holds them.
IconBitmap straight_bgra(cairo_surface_t* surface, int size) {
  IconBitmap bitmap{std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4), size, size};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows are stepped by Cairo's stride, which may be larger than size * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
      const std::uint32_t argb = *p;
      const unsigned a = argb >> 24;
      // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives 16384 / 128 = 128. Zero alpha
      // skips the division.
      auto unpremultiply = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      std::uint8_t* out = bitmap.bgra.data() + (static_cast<std::size_t>(y) * size + x) * 4;
      out[0] = static_cast<std::uint8_t>(unpremultiply(argb & 0xff));
      out[1] = static_cast<std::uint8_t>(unpremultiply((argb >> 8) & 0xff));
      out[2] = static_cast<std::uint8_t>(unpremultiply((argb >> 16) & 0xff));
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return bitmap;
}

}  // namespace

std::optional<IconPlatform::LoadedIcon> DrawnIconPlatform::load_icon(int resource_id, int width, int height) const {
  if (resource_id != kAppIconResourceId || width <= 0 || height <= 0 || width != height || width > 1024) {
    return std::nullopt;
  }
  cairo_surface_t* surface = render(width);
  LoadedIcon icon;
  icon.color = straight_bgra(surface, width);
  cairo_surface_destroy(surface);
  IconBitmap mask{std::vector<std::uint8_t>(icon.color->bgra.size(), 0), width, height};
  for (std::size_t i = 0; i < mask.bgra.size(); i += 4) {
    // Only fully transparent pixels are masked out; partly transparent ones count as shown.
    const std::uint8_t hidden = icon.color->bgra[i + 3] == 0 ? 255 : 0;
    mask.bgra[i] = mask.bgra[i + 1] = mask.bgra[i + 2] = hidden;
  }
  icon.mask = std::move(mask);
  return icon;
}

// A size of zero or less falls back to 32 in the loader, while one above 1024 is refused and gives
// an empty icon.
WindowIcon draw_app_icon(int size) { return load_default_window_icon(DrawnIconPlatform(size)).value_or(WindowIcon{}); }

}  // namespace talvo

/*
 * Builds the default window icon by reading a platform's bitmaps into one fixed layout and
 * converting that to RGBA. The colour bitmap and, when needed, the mask go through the same copy
 * at the same size, so one byte offset means the same pixel in both. Failure at any step gives no
 * icon, and the error text is dropped.
 */
#include "shell/icon.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace talvo {

namespace {

std::string short_read(int lines, int height) {
  return "GetDIBits copied " + std::to_string(lines) + " of " + std::to_string(height) + " scan lines";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_icon_bitmap(const IconBitmap& bitmap, int width,
                                                                       int height) {
  if (width <= 0 || height <= 0) return std::unexpected(short_read(0, height));
  const auto pixels = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
  if (pixels >= (1ULL << 62)) return std::unexpected(std::string("icon size overflows"));
  std::vector<std::uint8_t> out(pixels * 4, 0);
  // Copies the overlap without scaling: a 48x48 bitmap read at 32x32 yields its top-left 32x32
  // pixels.
  const int lines = std::min(height, bitmap.height);
  const int row_pixels = std::min(width, bitmap.width);
  if (row_pixels <= 0 || bitmap.bgra.size() < static_cast<std::size_t>(bitmap.width) * bitmap.height * 4) {
    return std::unexpected(short_read(0, height));
  }
  for (int y = 0; y < lines; ++y) {
    std::memcpy(out.data() + static_cast<std::size_t>(y) * width * 4,
                bitmap.bgra.data() + static_cast<std::size_t>(y) * bitmap.width * 4,
                static_cast<std::size_t>(row_pixels) * 4);
  }
  // Missing lines fail, but missing columns stay zero: a 16x32 bitmap read at 32x32 succeeds.
  if (lines != height) return std::unexpected(short_read(lines, height));
  return out;
}

std::optional<WindowIcon> load_default_window_icon(const IconPlatform& platform) {
  int width = platform.large_icon_width();
  int height = platform.large_icon_height();
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;

  auto icon = platform.load_icon(kAppIconResourceId, width, height);
  if (!icon || !icon->color) return std::nullopt;  // no resource, or a monochrome icon

  auto pixels = read_icon_bitmap(*icon->color, width, height);
  if (!pixels) return std::nullopt;

  bool has_alpha = false;
  // One non-zero alpha byte is enough to keep the bitmap's own alpha and ignore the mask.
  for (std::size_t i = 3; i < pixels->size() && !has_alpha; i += 4) has_alpha = (*pixels)[i] != 0;
  if (!has_alpha) {
    if (!icon->mask) return std::nullopt;
    auto mask = read_icon_bitmap(*icon->mask, width, height);
    if (!mask) return std::nullopt;
    const std::size_t n = std::min(pixels->size(), mask->size());
    for (std::size_t i = 0; i + 3 < n; i += 4) (*pixels)[i + 3] = (*mask)[i] == 0 ? 255 : 0;
  }
  // Blue and red trade places; alpha at i + 3 stays put.
  for (std::size_t i = 0; i + 3 < pixels->size(); i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);
  return WindowIcon{std::move(*pixels), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace talvo

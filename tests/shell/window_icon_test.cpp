/*
 * Checks how the window icon is chosen, converted and drawn. Each DefaultWindowIcon test fills a
 * ScriptedIcons, passes it to load_default_window_icon and reads back either pixels or an absent
 * icon. The scripted bitmaps are in BGRA order and the resulting pixels in RGBA, so the expected
 * values have blue and red exchanged. The last test covers the drawn icon, which needs no
 * platform.
 */
#include <array>

#include <gtest/gtest.h>

#include "shell/icon.hpp"

namespace talvo {
namespace {

// An icon platform with scripted metrics and bitmaps.
class ScriptedIcons final : public IconPlatform {
 public:
  int metric_width = 32;
  int metric_height = 32;
  std::optional<LoadedIcon> icon;
  // Mutable because load_icon is const. The size is recorded before the resource id is looked at,
  // so it is kept even when the load is refused.
  mutable int asked_width = 0;
  mutable int asked_height = 0;

  int large_icon_width() const override { return metric_width; }
  int large_icon_height() const override { return metric_height; }
  std::optional<LoadedIcon> load_icon(int resource_id, int width, int height) const override {
    asked_width = width;
    asked_height = height;
    // Answering only to the application's own id makes a load of any other resource show up as an
    // absent icon.
    if (resource_id != kAppIconResourceId) return std::nullopt;
    return icon;
  }
};

// Builds a square bitmap of one colour, four bytes a pixel: filled(2, ...) holds 16 bytes.
IconBitmap filled(int size, std::array<std::uint8_t, 4> bgra) {
  IconBitmap bitmap{{}, size, size};
  for (int i = 0; i < size * size; ++i) bitmap.bgra.insert(bitmap.bgra.end(), bgra.begin(), bgra.end());
  return bitmap;
}

TEST(DefaultWindowIcon, TakesTheSystemSizeOr32) {
  // Each axis falls back to 32 on its own when its metric is zero or negative: -5 by 48 gives 32
  // by 48, which is 6144 bytes of pixels.
  const std::tuple<int, int, std::uint32_t, std::uint32_t> cases[] = {
      {0, 0, 32, 32}, {-5, 48, 32, 48}, {48, 48, 48, 48}};
  for (const auto& [metric_w, metric_h, w, h] : cases) {
    ScriptedIcons icons;
    icons.metric_width = metric_w;
    icons.metric_height = metric_h;
    icons.icon =
        IconPlatform::LoadedIcon{IconBitmap{std::vector<std::uint8_t>(w * h * 4, 1), int(w), int(h)}, std::nullopt};
    auto icon = load_default_window_icon(icons);
    ASSERT_TRUE(icon) << metric_w;
    EXPECT_EQ(icons.asked_width, int(w));
    EXPECT_EQ(icon->width, w);
    EXPECT_EQ(icon->height, h);
    EXPECT_EQ(icon->pixels.size(), std::size_t(w) * h * 4);
  }
}

TEST(DefaultWindowIcon, SwapsBlueAndRedAndKeepsItsOwnAlpha) {
  ScriptedIcons icons;
  icons.metric_width = icons.metric_height = 2;
  // The mask would hide every pixel; it must not be read when the colours carry alpha.
  icons.icon = IconPlatform::LoadedIcon{filled(2, {10, 20, 30, 40}), filled(2, {255, 255, 255, 255})};
  auto icon = load_default_window_icon(icons);
  ASSERT_TRUE(icon);
  for (std::size_t i = 0; i < icon->pixels.size(); i += 4) {
    EXPECT_EQ(
        (std::array<std::uint8_t, 4>{icon->pixels[i], icon->pixels[i + 1], icon->pixels[i + 2], icon->pixels[i + 3]}),
        (std::array<std::uint8_t, 4>{30, 20, 10, 40}));
  }
}

TEST(DefaultWindowIcon, TakesAlphaFromTheMaskWhenTheColoursHaveNone) {
  ScriptedIcons icons;
  icons.metric_width = icons.metric_height = 2;
  // A black mask pixel means opaque and a white one transparent, so this mask starts out opaque
  // everywhere.
  IconBitmap mask = filled(2, {0, 0, 0, 0});
  mask.bgra[4] = 255;  // the second pixel is transparent
  icons.icon = IconPlatform::LoadedIcon{filled(2, {1, 2, 3, 0}), mask};
  auto icon = load_default_window_icon(icons);
  ASSERT_TRUE(icon);
  // The alpha of pixel i is at 4 * i + 3, so indexes 3, 7 and 11 are the first three pixels and
  // only the second is clear.
  EXPECT_EQ(icon->pixels[3], 255);
  EXPECT_EQ(icon->pixels[7], 0);
  EXPECT_EQ(icon->pixels[11], 255);
  EXPECT_EQ(icon->pixels[0], 3);
}

TEST(DefaultWindowIcon, IsAbsentWhenItCannotBeObtained) {
  ScriptedIcons no_resource;
  EXPECT_FALSE(load_default_window_icon(no_resource));

  // A mask without a colour bitmap is not enough to make an icon.
  ScriptedIcons monochrome;
  monochrome.icon = IconPlatform::LoadedIcon{std::nullopt, filled(32, {0, 0, 0, 0})};
  EXPECT_FALSE(load_default_window_icon(monochrome));

  // Ten rows arrive where the default metrics ask for 32, and a partly filled bitmap is refused
  // rather than padded.
  ScriptedIcons short_bitmap;
  short_bitmap.icon =
      IconPlatform::LoadedIcon{IconBitmap{std::vector<std::uint8_t>(32 * 10 * 4, 9), 32, 10}, std::nullopt};
  EXPECT_FALSE(load_default_window_icon(short_bitmap));
  EXPECT_EQ(read_icon_bitmap(*short_bitmap.icon->color, 32, 32).error(), "GetDIBits copied 10 of 32 scan lines");
}

TEST(DrawnIcon, IsOpaqueInTheMiddleAndClearInTheCorners) {
  for (int size : {16, 48, 256}) {
    const WindowIcon icon = draw_app_icon(size);
    ASSERT_EQ(icon.width, std::uint32_t(size));
    ASSERT_EQ(icon.pixels.size(), std::size_t(size) * size * 4);
    // Reads the fourth byte of a pixel: for size 16, point (8, 4) is pixel 72 and its alpha is
    // byte 291.
    auto alpha = [&](int x, int y) { return icon.pixels[(std::size_t(y) * size + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0) << size;
    EXPECT_EQ(alpha(size - 1, size - 1), 0) << size;
    EXPECT_EQ(alpha(size / 2, size / 4), 255) << size;
  }
  EXPECT_FALSE(DrawnIconPlatform().load_icon(1, 32, 32));
}

}  // namespace
}  // namespace talvo

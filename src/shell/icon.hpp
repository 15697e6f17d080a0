#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace talvo {

// The icon the shell gives the program's windows: rows top to bottom, RGBA bytes.
struct WindowIcon {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A 32-bit bitmap as the icon platform hands it out: rows top to bottom, BGRA bytes.
struct IconBitmap {
  std::vector<std::uint8_t> bgra;
  int width = 0;
  int height = 0;
};

// The program's icon resource: the group every window of the program shows.
inline constexpr int kAppIconResourceId = 32512;

// What the window icon needs of the system: the size it wants for large icons and the
// program's own icon resource, as a colour bitmap and a transparency mask.
class IconPlatform {
 public:
  struct LoadedIcon {
    std::optional<IconBitmap> color;  // absent for a monochrome icon
    std::optional<IconBitmap> mask;   // 0 in the first byte where the pixel shows
  };

  virtual ~IconPlatform() = default;
  virtual int large_icon_width() const = 0;
  virtual int large_icon_height() const = 0;
  // Nothing when the program has no icon of that id.
  virtual std::optional<LoadedIcon> load_icon(int resource_id, int width, int height) const = 0;
};

// Copies a bitmap into a zero-filled width x height BGRA buffer; fails unless every line
// was copied.
std::expected<std::vector<std::uint8_t>, std::string> read_icon_bitmap(const IconBitmap& bitmap, int width, int height);

// The default window icon at the system's large-icon size (32 when it reports none), or
// nothing when the icon cannot be obtained; start-up goes on without one.
std::optional<WindowIcon> load_default_window_icon(const IconPlatform& platform);

// The program's own icon, drawn at whatever size is asked.
class DrawnIconPlatform final : public IconPlatform {
 public:
  explicit DrawnIconPlatform(int large_icon_size = 256) : size_(large_icon_size) {}
  int large_icon_width() const override { return size_; }
  int large_icon_height() const override { return size_; }
  std::optional<LoadedIcon> load_icon(int resource_id, int width, int height) const override;

 private:
  int size_;
};

// The drawn icon at one size as straight (not premultiplied) RGBA.
WindowIcon draw_app_icon(int size);

}  // namespace talvo

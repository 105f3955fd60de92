// X11 screen capture through XCB: protocol errors come back as values, so no process-wide Xlib error
// handler is needed (one would fight the window toolkit's own) and a failed capture never exits.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "tolm/platform/screen_capture.hpp"
#include "xcb_display.hpp"

namespace tolm::platform {

namespace {

// How one channel sits in a pixel value.
struct Channel {
  // The mask selects the channel's bits, shift is the position of the lowest one and bits is their
  // number: a mask of 0xf800 gives shift 11 and bits 5.
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(std::uint32_t m) : mask(m) {
    // __builtin_ctz is undefined for zero, so an empty mask keeps bits at 0 and value() then
    // returns 0.
    if (m == 0) return;
    shift = __builtin_ctz(m);
    bits = __builtin_popcount(m);
  }
  std::uint8_t value(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    std::uint32_t v = (pixel & mask) >> shift;
    // Wider channels keep their top eight bits: with 10 bits, 1023 >> 2 = 255.
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    std::uint32_t max = (1u << bits) - 1;
    // Narrower channels are stretched to the full 0 to 255 range, and max / 2 rounds to the
    // nearest step. With 5 bits max is 31, so 31 gives 255 and 16 gives (4080 + 15) / 31 = 132.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// Visuals are listed under their depths, so both levels are walked. The result points into the
// connection's setup data and must not outlive the connection.
const xcb_visualtype_t* find_visual(const xcb_screen_t* screen, xcb_visualid_t id) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths))
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == id) return v.data;
  return nullptr;
}

// Depth counts the meaningful bits, not the storage: a pixel of depth 24 may take 32 bits. The
// matching format gives the real size and the row padding.
const xcb_format_t* find_format(const xcb_setup_t* setup, std::uint8_t depth) {
  const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
  int count = xcb_setup_pixmap_formats_length(setup);
  for (int i = 0; i < count; ++i)
    if (formats[i].depth == depth) return &formats[i];
  return nullptr;
}

// Expects rgb to hold width * height * 3 bytes, rows packed without padding. Either failure
// removes the partial file.
Result<void> write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                       const std::vector<std::uint8_t>& rgb) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  // Written beside the target and renamed into place, so a reader never sees half a file.
  std::filesystem::path tmp = path;
  tmp += ".part";
  if (!png_image_write_to_file(&image, tmp.c_str(), 0, rgb.data(), static_cast<png_int_32>(width * 3), nullptr)) {
    std::string why = image.message[0] ? image.message : "unknown error";
    png_image_free(&image);
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return fail("screen capture: cannot write " + path.string() + ": " + why);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    // The message is taken first, because the remove below overwrites ec.
    std::string why = ec.message();
    std::filesystem::remove(tmp, ec);
    return fail("screen capture: cannot write " + path.string() + ": " + why);
  }
  return {};
}

// The rectangle to read: the whole screen, or the region clipped to it.
struct Area {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
};

// A region partly outside is cut, not moved: x = -10 with w = 50 on a wide screen gives x0 = 0 and
// x1 = 40, so 40 columns remain.
Result<Area> clip(const std::optional<ScreenRegion>& region, std::int64_t width, std::int64_t height) {
  if (!region) return Area{0, 0, width, height};
  if (region->w <= 0 || region->h <= 0) return fail("screen capture: the region is empty");
  constexpr std::int64_t kFar = std::int64_t{1} << 40;  // keeps the sums below from overflowing
  const std::int64_t x = std::clamp(region->x, -kFar, kFar), y = std::clamp(region->y, -kFar, kFar);
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min(x + std::min(region->w, kFar), width);
  const std::int64_t y1 = std::min(y + std::min(region->h, kFar), height);
  // Also catches a region that only touches the edge: x = 1920 on a screen 1920 wide gives x0 = x1
  // = 1920.
  if (x1 <= x0 || y1 <= y0) return fail("screen capture: the region lies outside the screen");
  return Area{x0, y0, x1 - x0, y1 - y0};
}

// The area written.
Result<ScreenRegion> capture(const std::filesystem::path& path, std::string_view display,
                             const std::optional<ScreenRegion>& region) {
  // The setup, screen, visual and format pointers below lead into data owned by this connection,
  // so it has to stay open until the pixels are converted.
  auto opened = x11::XcbDisplay::open(display);
  if (!opened) return fail("screen capture: " + opened.error());
  xcb_connection_t* conn = opened->conn();
  const std::string& name = opened->name();
  const xcb_setup_t* setup = xcb_get_setup(conn);
  const xcb_screen_t* screen = opened->screen();

  const xcb_visualtype_t* visual = find_visual(screen, screen->root_visual);
  const xcb_format_t* format = find_format(setup, screen->root_depth);
  // Channel needs colour masks that apply to the pixel value itself, which palette visuals do not
  // offer. The loop below builds pixels from whole bytes, hence the three accepted sizes.
  if (visual == nullptr || format == nullptr ||
      (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) ||
      (format->bits_per_pixel != 16 && format->bits_per_pixel != 24 && format->bits_per_pixel != 32))
    return fail("screen capture: unsupported pixel format of display " + name);

  // Screen sizes are 16-bit values, so after clipping the width and height fit the 16-bit fields
  // of the image request.
  auto area = TOLM_TRY(clip(region, screen->width_in_pixels, screen->height_in_pixels));
  const std::uint32_t width = static_cast<std::uint32_t>(area.w);
  const std::uint32_t height = static_cast<std::uint32_t>(area.h);
  xcb_generic_error_t* error = nullptr;
  x11::Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      conn,
      xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(area.x),
                    static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), ~0u),
      &error));
  // A refusal by the server arrives as an error, while a lost connection gives neither error nor
  // reply, so the two are told apart here. The caller owns the error and releases it with free.
  if (error != nullptr) {
    int code = error->error_code;
    std::free(error);
    return fail("screen capture: the display refused the capture (X error " + std::to_string(code) + ")");
  }
  if (!reply) return fail("screen capture: the connection to display " + name + " was lost");

  const std::uint32_t bpp = format->bits_per_pixel;
  // A pad of zero would divide by zero in the next line, so it is replaced by byte alignment.
  const std::uint32_t pad = format->scanline_pad ? format->scanline_pad : 8;
  // Rows are padded up to a multiple of pad bits. For width 5 at 24 bits with pad 32, 120 bits
  // round up to 128, which is 16 bytes.
  const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + pad - 1) / pad) * pad / 8;
  const std::uint8_t* data = xcb_get_image_data(reply.get());
  const std::size_t length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
  // The loops below read stride * height bytes without further checks, so a shorter answer has to
  // stop here.
  if (length < stride * height) return fail("screen capture: the display answered a short image");

  // The byte order is the one the server declares, which can differ from this machine's.
  const bool lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  const std::size_t bytes = bpp / 8;
  const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  std::uint8_t* out = rgb.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = data + y * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + x * bytes;
      std::uint32_t pixel = 0;
      for (std::size_t b = 0; b < bytes; ++b) {
        // Byte b always lands at bit 8 * b, and only the place it is read from changes. The bytes
        // 12 34 (hex) give 0x3412 with the low byte first and 0x1234 with the high byte first.
        std::uint32_t byte = p[lsb_first ? b : bytes - 1 - b];
        pixel |= byte << (8 * b);
      }
      *out++ = red.value(pixel);
      *out++ = green.value(pixel);
      *out++ = blue.value(pixel);
    }
  }
  TOLM_TRY(write_png(path, width, height, rgb));
  // The clipped area in root window coordinates, which can be smaller than the region asked for.
  return ScreenRegion{area.x, area.y, area.w, area.h};
}

}  // namespace

Result<void> capture_screen_png(const std::filesystem::path& path, std::string_view display) {
  TOLM_TRY(capture(path, display, std::nullopt));
  return {};
}

Result<ScreenRegion> capture_screen_region_png(const std::filesystem::path& path, const ScreenRegion& region,
                                               std::string_view display) {
  return capture(path, display, region);
}

}  // namespace tolm::platform

// The committed icon files are well-formed and the embedded copies match them.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/manifest/icons/icons.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

fs::path icons_dir() {
  const char* src = std::getenv("KEWO_SOURCE_DIR");
  return fs::path(src ? src : ".") / "src/manifest/icons";
}

Bytes read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
};

// The IHDR of PNG data, or nothing when the data is not a PNG.
std::optional<PngHeader> png_header(const unsigned char* p, std::size_t n) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < 33 || std::memcmp(p, sig, 8) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0) return std::nullopt;
  return PngHeader{be32(p + 16), be32(p + 20), p[24], p[25], p[28]};
}

cairo_status_t from_bytes(void* closure, unsigned char* data, unsigned int length) {
  auto* cur = static_cast<std::pair<const Bytes*, std::size_t>*>(closure);
  if (cur->second + length > cur->first->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, cur->first->data() + cur->second, length);
  cur->second += length;
  return CAIRO_STATUS_SUCCESS;
}

// Decoded premultiplied ARGB pixels (native order), row by row.
std::vector<std::uint32_t> decode(const Bytes& png, int& w, int& h) {
  std::pair<const Bytes*, std::size_t> cur{&png, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(&from_bytes, &cur);
  std::vector<std::uint32_t> px;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32) {
    w = cairo_image_surface_get_width(s);
    h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        px.push_back(reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) + y * stride)[x]);
  }
  cairo_surface_destroy(s);
  return px;
}

// A well-formed mark of `size`: RGBA PNG, transparent corners, opaque middle.
void expect_mark(const unsigned char* data, std::size_t n, std::uint32_t size) {
  const auto hdr = png_header(data, n);
  ASSERT_TRUE(hdr) << "not a PNG";
  EXPECT_EQ(hdr->width, size);
  EXPECT_EQ(hdr->height, size);
  EXPECT_EQ(hdr->depth, 8);
  EXPECT_EQ(hdr->colour, 6);  // RGBA
  EXPECT_EQ(hdr->interlace, 0);
  int w = 0, h = 0;
  const auto px = decode(Bytes(data, data + n), w, h);
  ASSERT_EQ(px.size(), std::size_t(size) * size);
  const auto alpha = [&](int x, int y) { return px[std::size_t(y) * w + x] >> 24; };
  const int last = static_cast<int>(size) - 1;
  for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) EXPECT_EQ(alpha(x, y), 0u);
  EXPECT_EQ(alpha(last / 2, last / 2), 255u);
  EXPECT_EQ(alpha(last / 2, 0), 255u);  // the tile reaches the edge between the corners
}

TEST(Icons, PngFiles) {
  const std::map<std::string, std::uint32_t> files = {
      {"tray.png", 64}, {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, size] : files) {
    SCOPED_TRACE(name);
    const Bytes b = read(icons_dir() / name);
    expect_mark(b.data(), b.size(), size);
  }
}

TEST(Icons, IcoHoldsPngEntriesFrom16To256) {
  const Bytes b = read(icons_dir() / "icon.ico");
  ASSERT_GE(b.size(), 6u);
  EXPECT_EQ(le(&b[0], 2), 0u);
  EXPECT_EQ(le(&b[2], 2), 1u);
  const std::uint32_t count = le(&b[4], 2);
  ASSERT_GE(b.size(), 6 + 16 * std::size_t(count));
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = &b[6 + 16 * i];
    const std::uint32_t size = e[0] == 0 ? 256 : e[0];
    SCOPED_TRACE(size);
    EXPECT_EQ(e[1] == 0 ? 256u : e[1], size);
    EXPECT_EQ(le(e + 4, 2), 1u);   // planes
    EXPECT_EQ(le(e + 6, 2), 32u);  // bits per pixel
    const std::uint32_t len = le(e + 8, 4), off = le(e + 12, 4);
    ASSERT_LE(std::size_t(off) + len, b.size());
    expect_mark(&b[off], len, size);
    sizes.push_back(size);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(Icons, IcnsIsWellFormed) {
  const Bytes b = read(icons_dir() / "icon.icns");
  ASSERT_GE(b.size(), 8u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "icns");
  EXPECT_EQ(be32(&b[4]), b.size());
  const std::map<std::string, std::uint32_t> expected = {{"icp4", 16},  {"icp5", 32},  {"icp6", 64}, {"ic07", 128},
                                                         {"ic08", 256}, {"ic09", 512}, {"ic11", 32}, {"ic12", 64},
                                                         {"ic13", 256}, {"ic14", 512}};
  std::map<std::string, std::uint32_t> seen;
  std::size_t pos = 8;
  while (pos < b.size()) {
    ASSERT_LE(pos + 8, b.size());
    const std::string type(b.begin() + pos, b.begin() + pos + 4);
    const std::uint32_t len = be32(&b[pos + 4]);
    ASSERT_GE(len, 8u);
    ASSERT_LE(pos + len, b.size()) << type;
    SCOPED_TRACE(type);
    ASSERT_TRUE(expected.count(type)) << "unexpected entry";
    expect_mark(&b[pos + 8], len - 8, expected.at(type));
    seen[type] = expected.at(type);
    pos += len;
  }
  EXPECT_EQ(pos, b.size());
  EXPECT_EQ(seen, expected);
}

TEST(Icons, EmbeddedCopiesMatchTheFiles) {
  const Bytes tray = read(icons_dir() / "tray.png");
  EXPECT_EQ(Bytes(kewo_tray_png, kewo_tray_png + kewo_tray_png_size), tray);

  int w = 0, h = 0;
  const auto px = decode(read(icons_dir() / "32x32.png"), w, h);
  ASSERT_EQ(w, KEWO_WINDOW_ICON_SIZE);
  ASSERT_EQ(px.size() * 4, KEWO_WINDOW_ICON_RGBA_SIZE);
  // Straight alpha: multiplying back gives cairo's premultiplied value.
  for (std::size_t i = 0; i < px.size(); ++i) {
    const unsigned char* rgba = &kewo_window_icon_rgba[4 * i];
    const unsigned a = px[i] >> 24;
    ASSERT_EQ(rgba[3], a) << "pixel " << i;
    const unsigned want[3] = {(px[i] >> 16) & 0xFF, (px[i] >> 8) & 0xFF, px[i] & 0xFF};
    for (int c = 0; c < 3; ++c) {
      const int back = static_cast<int>((rgba[c] * a + 127) / 255);
      ASSERT_NEAR(back, static_cast<int>(want[c]), 1) << "pixel " << i << " channel " << c;
    }
  }
}

}  // namespace

// Draws the product mark and writes the icon files; also turns the committed
// icons into C++ for embedding.
//
//   kewo_icongen draw OUT_DIR                 tray.png, 32x32.png, 128x128.png,
//                                             128x128@2x.png, icon.ico, icon.icns
//   kewo_icongen embed TRAY_PNG ICON32_PNG OUT_CPP
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The mark, in a unit square scaled to `size` pixels.
void draw_mark(cairo_t* cr, int size) {
  const double s = size;
  cairo_save(cr);
  cairo_scale(cr, s, s);

  // Dark tile with rounded corners; everything outside it stays transparent.
  const double r = 0.225;
  cairo_new_sub_path(cr);
  cairo_arc(cr, 1 - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, 1 - r, 1 - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, 1 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 1.5 * M_PI);
  cairo_close_path(cr);
  cairo_pattern_t* tile = cairo_pattern_create_linear(0, 0, 0.35, 1);
  cairo_pattern_add_color_stop_rgb(tile, 0, 0.125, 0.145, 0.255);
  cairo_pattern_add_color_stop_rgb(tile, 1, 0.040, 0.047, 0.105);
  cairo_set_source(cr, tile);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(tile);
  cairo_clip(cr);

  // A soft glow behind the sphere.
  cairo_pattern_t* glow = cairo_pattern_create_radial(0.5, 0.5, 0.05, 0.5, 0.5, 0.5);
  cairo_pattern_add_color_stop_rgba(glow, 0, 0.45, 0.62, 1.0, 0.30);
  cairo_pattern_add_color_stop_rgba(glow, 1, 0.45, 0.62, 1.0, 0.0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);

  const double cx = 0.5, cy = 0.5, sphere = 0.235;
  const double tilt = -0.42;  // radians
  const double ring_rx = 0.405, ring_ry = 0.135;
  // Thin lines vanish at small sizes: never thinner than about 1.6 px.
  const double ring_w = std::max(0.042, 1.6 / s);

  auto ring_half = [&](double from, double to) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, tilt);
    cairo_scale(cr, ring_rx, ring_ry);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
    cairo_pattern_t* p = cairo_pattern_create_linear(cx - ring_rx, cy, cx + ring_rx, cy);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.49, 0.83, 1.0);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.66, 0.55, 1.0);
    cairo_set_source(cr, p);
    cairo_set_line_width(cr, ring_w);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    cairo_pattern_destroy(p);
  };

  // Back half of the orbit, behind the sphere.
  ring_half(M_PI, 2 * M_PI);

  // The sphere: lit from the upper left.
  cairo_pattern_t* ball = cairo_pattern_create_radial(cx - 0.08, cy - 0.09, 0.02, cx, cy, sphere);
  cairo_pattern_add_color_stop_rgb(ball, 0, 1.0, 1.0, 1.0);
  cairo_pattern_add_color_stop_rgb(ball, 0.55, 0.86, 0.91, 1.0);
  cairo_pattern_add_color_stop_rgb(ball, 1, 0.62, 0.70, 0.95);
  cairo_arc(cr, cx, cy, sphere, 0, 2 * M_PI);
  cairo_set_source(cr, ball);
  cairo_fill(cr);
  cairo_pattern_destroy(ball);

  // A dark gap where the front of the orbit crosses the sphere, so the ring
  // reads as passing in front of it.
  cairo_save(cr);
  cairo_arc(cr, cx, cy, sphere, 0, 2 * M_PI);
  cairo_clip(cr);
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, tilt);
  cairo_scale(cr, ring_rx, ring_ry);
  cairo_new_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, M_PI);
  cairo_restore(cr);
  cairo_set_source_rgba(cr, 0.06, 0.07, 0.16, 0.55);
  cairo_set_line_width(cr, ring_w * 2.1);
  cairo_stroke(cr);
  cairo_restore(cr);

  // Front half of the orbit.
  ring_half(0, M_PI);

  // A small moon on the orbit, upper right.
  {
    const double a = -0.30 * M_PI;
    const double ex = ring_rx * std::cos(a), ey = ring_ry * std::sin(a);
    const double mx = cx + ex * std::cos(tilt) - ey * std::sin(tilt);
    const double my = cy + ex * std::sin(tilt) + ey * std::cos(tilt);
    const double mr = std::max(0.045, 1.5 / s);
    cairo_arc(cr, mx, my, mr, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.80, 0.92, 1.0);
    cairo_fill(cr);
  }

  cairo_restore(cr);
}

cairo_status_t collect(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<Bytes*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// The mark at `size` x `size` as a PNG: 8-bit RGBA, not interlaced.
Bytes render_png(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
  draw_mark(cr, size);
  cairo_destroy(cr);
  Bytes png;
  cairo_surface_write_to_png_stream(surface, &collect, &png);
  cairo_surface_destroy(surface);
  return png;
}

void put_le(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_be(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// ICO whose entries are PNG images (Windows Vista and later).
Bytes make_ico(const std::vector<int>& sizes) {
  std::vector<Bytes> images;
  images.reserve(sizes.size());
  for (int s : sizes) images.push_back(render_png(s));
  Bytes out;
  put_le(out, 0, 2);  // reserved
  put_le(out, 1, 2);  // type: icon
  put_le(out, static_cast<std::uint32_t>(sizes.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int s = sizes[i];
    out.push_back(static_cast<unsigned char>(s >= 256 ? 0 : s));  // 0 means 256
    out.push_back(static_cast<unsigned char>(s >= 256 ? 0 : s));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le(out, 1, 2);   // planes
    put_le(out, 32, 2);  // bits per pixel
    put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& img : images) out.insert(out.end(), img.begin(), img.end());
  return out;
}

// ICNS with PNG entries.
Bytes make_icns() {
  const std::pair<const char*, int> entries[] = {
      {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"icp6", 64},  {"ic12", 64},
      {"ic07", 128}, {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512},
  };
  Bytes body;
  for (const auto& [type, size] : entries) {
    const Bytes png = render_png(size);
    body.insert(body.end(), type, type + 4);
    put_be(body, static_cast<std::uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  Bytes out = {'i', 'c', 'n', 's'};
  put_be(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool write_file(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) std::fprintf(stderr, "kewo_icongen: cannot write %s\n", path.c_str());
  return static_cast<bool>(f);
}

bool read_file(const std::string& path, Bytes& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "kewo_icongen: cannot read %s\n", path.c_str());
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

int draw(const std::string& dir) {
  bool ok = write_file(dir + "/tray.png", render_png(64)) && write_file(dir + "/32x32.png", render_png(32)) &&
            write_file(dir + "/128x128.png", render_png(128)) && write_file(dir + "/128x128@2x.png", render_png(256)) &&
            write_file(dir + "/icon.ico", make_ico({16, 24, 32, 48, 64, 128, 256})) &&
            write_file(dir + "/icon.icns", make_icns());
  return ok ? 0 : 1;
}

// Straight-alpha RGBA rows of a 32 x 32 PNG (cairo keeps premultiplied
// native-endian ARGB).
bool decode_rgba(const std::string& path, int want, Bytes& rgba) {
  cairo_surface_t* img = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "kewo_icongen: cannot decode %s: %s\n", path.c_str(),
                 cairo_status_to_string(cairo_surface_status(img)));
    cairo_surface_destroy(img);
    return false;
  }
  cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, want, want);
  cairo_t* cr = cairo_create(argb);
  cairo_set_source_surface(cr, img, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  const bool right_size = cairo_image_surface_get_width(img) == want && cairo_image_surface_get_height(img) == want;
  cairo_surface_destroy(img);
  if (!right_size) {
    std::fprintf(stderr, "kewo_icongen: %s is not %dx%d\n", path.c_str(), want, want);
    cairo_surface_destroy(argb);
    return false;
  }
  cairo_surface_flush(argb);
  const unsigned char* data = cairo_image_surface_get_data(argb);
  const int stride = cairo_image_surface_get_stride(argb);
  rgba.clear();
  for (int y = 0; y < want; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < want; ++x) {
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      auto un = [a](unsigned c) { return a == 0 ? 0u : (c * 255 + a / 2) / a; };
      rgba.push_back(static_cast<unsigned char>(un((p >> 16) & 0xFF)));
      rgba.push_back(static_cast<unsigned char>(un((p >> 8) & 0xFF)));
      rgba.push_back(static_cast<unsigned char>(un(p & 0xFF)));
      rgba.push_back(static_cast<unsigned char>(a));
    }
  }
  cairo_surface_destroy(argb);
  return true;
}

void emit_array(std::string& out, const char* name, const Bytes& data) {
  out += "extern const unsigned char " + std::string(name) + "[] = {";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) out += "\n ";
    out += " " + std::to_string(data[i]) + ",";
  }
  out += "\n};\n";
}

int embed(const std::string& tray, const std::string& icon32, const std::string& out_path) {
  Bytes tray_png, rgba;
  if (!read_file(tray, tray_png) || !decode_rgba(icon32, 32, rgba)) return 1;
  std::string out =
      "// Generated by kewo_icongen from src/manifest/icons; do not edit.\n"
      "#include \"src/manifest/icons/icons.hpp\"\n\n";
  emit_array(out, "kewo_tray_png", tray_png);
  out += "extern const std::size_t kewo_tray_png_size = " + std::to_string(tray_png.size()) + ";\n\n";
  emit_array(out, "kewo_window_icon_rgba", rgba);
  const Bytes text(out.begin(), out.end());
  return write_file(out_path, text) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "draw" && argc == 3) return draw(argv[2]);
  if (mode == "embed" && argc == 5) return embed(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: kewo_icongen draw OUT_DIR\n"
               "       kewo_icongen embed TRAY_PNG ICON32_PNG OUT_CPP\n");
  return 2;
}

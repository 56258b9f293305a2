// The product icons compiled into the program.
#pragma once

#include <cstddef>

// tray.png: the tray image, 64 x 64 PNG (8-bit RGBA).
extern const unsigned char kewo_tray_png[];
extern const std::size_t kewo_tray_png_size;

// The default window icon: 32 x 32 pixels of straight-alpha RGBA, in rows
// from the top, decoded at build time from 32x32.png.
inline constexpr int KEWO_WINDOW_ICON_SIZE = 32;
inline constexpr std::size_t KEWO_WINDOW_ICON_RGBA_SIZE = 4096;
extern const unsigned char kewo_window_icon_rgba[KEWO_WINDOW_ICON_RGBA_SIZE];

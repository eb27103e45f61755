// A minimal PNG writer for 8-bit grayscale pictures: the deflate stream holds
// stored blocks only, so no compression library is needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reelpost::emulator {

struct GrayImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // row by row, 0 black to 255 white
};

// The PNG file. Throws std::invalid_argument when the pixel count does not
// match the size, or the size is 0 or past what PNG allows.
std::string EncodePng(const GrayImage& image);

}  // namespace reelpost::emulator

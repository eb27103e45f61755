// The picture of a CAPTCHA answer: the letters in a 5x7 bitmap font, scaled
// up, each nudged up or down a little, on a lightly speckled background.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "emulator/png_writer.h"

namespace reelpost::emulator {

// The same text and seed give the same picture. Throws std::invalid_argument
// for a character other than A to Z, or for more than 64 of them.
GrayImage DrawCaptcha(std::string_view text, uint32_t seed);
// DrawCaptcha as a PNG file.
std::string CaptchaPng(std::string_view text, uint32_t seed);

}  // namespace reelpost::emulator

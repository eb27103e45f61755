/*
 * Renders letters as a gray picture: the text is checked, a canvas is filled with the paper shade
 * and speckled, and the glyphs are drawn over it from left to right. One generator, seeded by the
 * caller, supplies the speckles first and the nudges after them, so changing the order of those
 * draws changes the picture a seed gives. Canvas checks no bounds; the size worked out in
 * DrawCaptcha keeps the drawing inside.
 */
#include "emulator/captcha_image.h"

#include <array>
#include <random>
#include <stdexcept>
#include <utility>

namespace reelpost::emulator {
namespace {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kScale = 4;
constexpr int kGap = 1;  // font pixels between letters
constexpr int kMargin = 12;
// Must not exceed kMargin, or a nudged letter would leave the picture.
constexpr int kMaxNudge = 4;  // picture pixels up or down
constexpr std::size_t kMaxLetters = 64;
constexpr uint8_t kPaper = 236;
constexpr uint8_t kInk = 24;
constexpr int kSpeckleOneIn = 14;

using Glyph = std::array<uint8_t, kGlyphHeight>;  // one row per byte, bit 4 leftmost

// A to Z.
constexpr std::array<Glyph, 26> kLetters = {{
    {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}, {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e},
    {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}, {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c},
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}, {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10},
    {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}, {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11},
    {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c},
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f},
    {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},
    {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}, {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10},
    {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}, {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11},
    {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}, {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04},
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}, {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11},
    {0x11, 0x11, 0x11, 0x0a, 0x04, 0x04, 0x04}, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f},
}};

const Glyph& GlyphFor(char letter) {
  if (letter < 'A' || letter > 'Z') {
    throw std::invalid_argument("the CAPTCHA font draws A to Z only");
  }
  return kLetters[static_cast<std::size_t>(letter - 'A')];
}

class Canvas {
 public:
  Canvas(int width, int height) {
    image_.width = static_cast<uint32_t>(width);
    image_.height = static_cast<uint32_t>(height);
    image_.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                         kPaper);
  }

  void Fill(int left, int top, int size, uint8_t shade) {
    for (int y = top; y < top + size; ++y) {
      for (int x = left; x < left + size; ++x) At(x, y) = shade;
    }
  }

  // Speckles stay light enough that ink always stands out from them.
  void Speckle(std::minstd_rand& random) {
    // Both ends are included, so 0 to 13 gives each pixel one chance in 14.
    std::uniform_int_distribution<int> one_in(0, kSpeckleOneIn - 1);
    std::uniform_int_distribution<int> shade(150, 215);
    for (uint8_t& pixel : image_.pixels) {
      if (one_in(random) == 0) pixel = static_cast<uint8_t>(shade(random));
    }
  }

  // Moves the pixels out, so nothing may be drawn on the canvas afterwards.
  GrayImage Take() { return std::move(image_); }

 private:
  // Rows follow one another in the vector. The position must lie inside the picture.
  uint8_t& At(int x, int y) {
    return image_.pixels[static_cast<std::size_t>(y) * image_.width + static_cast<std::size_t>(x)];
  }

  GrayImage image_;
};

void DrawGlyph(Canvas& canvas, const Glyph& glyph, int left, int top) {
  for (int row = 0; row < kGlyphHeight; ++row) {
    for (int column = 0; column < kGlyphWidth; ++column) {
      // The leftmost column is the highest of the five bits: column 0 shifts by 4, column 4 by 0.
      // A set bit becomes a square of 4 by 4 pixels.
      const bool inked =
          ((glyph[static_cast<std::size_t>(row)] >> (kGlyphWidth - 1 - column)) & 1) != 0;
      if (inked) canvas.Fill(left + column * kScale, top + row * kScale, kScale, kInk);
    }
  }
}

}  // namespace

GrayImage DrawCaptcha(std::string_view text, uint32_t seed) {
  if (text.size() > kMaxLetters) throw std::invalid_argument("a CAPTCHA has at most 64 letters");
  // Called for its exception alone, so that a bad letter is refused before a canvas is allocated.
  for (char letter : text) GlyphFor(letter);
  const int letters = static_cast<int>(text.size());
  const int advance = (kGlyphWidth + kGap) * kScale;
  // The last letter has no gap after it. Six letters give 24 + 6 * 24 - 4 = 164 pixels, and an
  // empty text just the two margins, 24. The height is 24 + 7 * 4 = 52 for any text.
  const int width = 2 * kMargin + (letters > 0 ? letters * advance - kGap * kScale : 0);
  const int height = 2 * kMargin + kGlyphHeight * kScale;
  Canvas canvas(width, height);
  std::minstd_rand random(seed);
  // Comes before the letters, so that ink covers the speckles and not the reverse.
  canvas.Speckle(random);
  // A letter's top edge lands between 8 and 16 and its lower edge between 36 and 44, within the
  // height of 52.
  std::uniform_int_distribution<int> nudge(-kMaxNudge, kMaxNudge);
  for (int i = 0; i < letters; ++i) {
    DrawGlyph(canvas, GlyphFor(text[static_cast<std::size_t>(i)]), kMargin + i * advance,
              kMargin + nudge(random));
  }
  return canvas.Take();
}

std::string CaptchaPng(std::string_view text, uint32_t seed) {
  return EncodePng(DrawCaptcha(text, seed));
}

}  // namespace reelpost::emulator

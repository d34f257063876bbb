// Fonts, colours and bitmaps as forms and controls describe them. Nothing
// here touches the display; Forms.cpp maps these onto FLTK when a form is
// shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/SysUtils.h"

namespace vcl {

// A colour: 0x00BBGGRR for a plain colour, or a system colour with the top
// bit set (0x800000nn, nn the system colour index).
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000Fu);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008u);
constexpr TColor clBtnShadow = static_cast<TColor>(0x80000010u);
constexpr TColor clBtnHighlight = static_cast<TColor>(0x80000014u);

// Red, green and blue of a colour; system colours resolve to the classic
// desktop scheme.
struct TRGB {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TRGB&) const = default;
};
TRGB ColorToRGB(TColor c);

enum TFontStyle : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = std::uint8_t;
using TFontCharset = std::uint8_t;
constexpr TFontCharset DEFAULT_CHARSET = 1;

// Height < 0 is the character height in pixels; Height > 0 is the cell
// height (character plus internal leading). Size is in points at the
// form's pixels per inch.
class TFont {
 public:
  std::string Name = "MS Sans Serif";
  int Height = -11;
  TFontStyles Style = 0;
  TColor Color = clWindowText;
  TFontCharset Charset = DEFAULT_CHARSET;

  int Size(int pixelsPerInch = 96) const;
  void SetSize(int points, int pixelsPerInch = 96);
  // Pixel size to ask the toolkit for: the character height.
  int PixelHeight() const;
  bool operator==(const TFont&) const = default;
};

// The toolkit face a font name maps to; the faces differ only in family.
enum class TFontFamily { Sans, Serif, Mono };
TFontFamily FontFamilyOf(const std::string& name);

// A device-independent bitmap read from a BMP file or resource. Keeps the
// file's bit depth (PixelFormat) and the pixels as top-down RGB.
class TBitmap {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bits_; }
  int PaletteSize() const { return paletteSize_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  TRGB Pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  const std::vector<TRGB>& Pixels() const { return pixels_; }

  // Throws EInvalidGraphic on anything that is not an uncompressed BMP
  // of 1, 4, 8 or 24 bits.
  void LoadFromMemory(const void* data, std::size_t size);
  void LoadFromFile(const std::string& path);

 private:
  int width_ = 0, height_ = 0, bits_ = 0, paletteSize_ = 0;
  std::vector<TRGB> pixels_;
};

class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

class TPicture {
 public:
  TBitmap Bitmap;
  int Width() const { return Bitmap.Width(); }
  int Height() const { return Bitmap.Height(); }
};

}  // namespace vcl

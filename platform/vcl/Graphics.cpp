/*
 * Turns form colours into RGB, converts font heights between pixels and points, sorts font names
 * into families and decodes uncompressed BMP images. The bitmap path runs from file to memory
 * buffer to a row-by-row RGB array whose first row is the top of the picture. Input that fails a
 * check raises EInvalidGraphic.
 */
#include "platform/vcl/Graphics.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vcl {

TRGB ColorToRGB(TColor c) {
  auto u = static_cast<std::uint32_t>(c);
  // The top bit marks a system colour, whose index is in the low byte.
  if (u & 0x80000000u) {
    // The classic desktop scheme; enough for the colours forms use.
    switch (u & 0xFFu) {
      case 0x05: return {255, 255, 255};  // window
      case 0x08: return {0, 0, 0};        // window text
      case 0x0F: return {192, 192, 192};  // button face
      case 0x10: return {128, 128, 128};  // button shadow
      case 0x12: return {0, 0, 0};        // button text
      case 0x14: return {255, 255, 255};  // button highlight
      default: return {192, 192, 192};
    }
  }
  // Plain colours keep red in the lowest byte: 0x0000FF gives {255, 0, 0}.
  return {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>((u >> 8) & 0xFF),
          static_cast<std::uint8_t>((u >> 16) & 0xFF)};
}

int TFont::Size(int ppi) const {
  // Points from pixels, rounded half away from zero as the framework does.
  int h = Height < 0 ? -Height : Height;
  // Height -13 at 96 ppi: (13 * 72 + 48) / 96 = 10 points.
  return (h * 72 + ppi / 2) / ppi;
}

// Stores a negative height; 10 points at 96 ppi: (960 + 36) / 72 = 13, so -13.
void TFont::SetSize(int points, int ppi) { Height = -((points * ppi + 36) / 72); }

int TFont::PixelHeight() const { return Height < 0 ? -Height : Height; }

TFontFamily FontFamilyOf(const std::string& name) {
  std::string n;
  std::transform(name.begin(), name.end(), std::back_inserter(n),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  auto has = [&](const char* w) { return n.find(w) != std::string::npos; };
  // Tested before "sans", so "DejaVu Sans Mono" counts as Mono.
  if (has("courier") || has("mono") || has("fixedsys") || has("terminal") || has("consol"))
    return TFontFamily::Mono;
  // "MS Serif" is the serif sibling of "MS Sans Serif": test "sans" first.
  if (has("sans")) return TFontFamily::Sans;
  if (has("times") || has("serif") || has("roman") || has("georgia")) return TFontFamily::Serif;
  return TFontFamily::Sans;
}

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  // The top byte is widened first, since shifting it as an int could reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Works on locals and sets the members last, so an image that is refused leaves the previous one
// in place.
void TBitmap::LoadFromMemory(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // 54 bytes cover both headers, so the fixed-offset reads below stay inside the buffer.
  if (size < 54 || p[0] != 'B' || p[1] != 'M') throw EInvalidGraphic("Bitmap image is not valid");
  std::uint32_t offset = le32(p + 10);
  std::uint32_t hdr = le32(p + 14);
  if (hdr < 40 || 14 + static_cast<std::size_t>(hdr) > size) throw EInvalidGraphic("Bitmap image is not valid");
  auto w = static_cast<std::int32_t>(le32(p + 18));
  auto h = static_cast<std::int32_t>(le32(p + 22));
  int bits = le16(p + 28);
  std::uint32_t compression = le32(p + 30);
  std::uint32_t colours = le32(p + 46);
  // The lower limit on h also makes the negation below free of overflow.
  if (compression != 0 || w <= 0 || h == 0 || w > 16384 || h > 16384 || h < -16384 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24))
    throw EInvalidGraphic("Bitmap image is not valid");
  bool topDown = h < 0;
  if (topDown) h = -h;

  std::vector<TRGB> palette;
  if (bits <= 8) {
    // A count of zero means a full palette, 2^bits entries of four bytes each, blue first.
    std::size_t n = colours ? colours : (1u << bits);
    if (n > (1u << bits)) throw EInvalidGraphic("Bitmap image is not valid");
    std::size_t at = 14 + hdr;
    if (at + n * 4 > size) throw EInvalidGraphic("Bitmap image is not valid");
    for (std::size_t i = 0; i < n; ++i)
      palette.push_back({p[at + i * 4 + 2], p[at + i * 4 + 1], p[at + i * 4]});
  }
  // Rows are padded to four bytes: 3 pixels of 24 bits take 9 bytes, stored as 12.
  std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
  // Subtracting from size, once offset is known to fit, avoids a sum that could wrap.
  if (offset > size || stride * h > size - offset) throw EInvalidGraphic("Bitmap image is not valid");

  std::vector<TRGB> px(static_cast<std::size_t>(w) * h);
  for (int row = 0; row < h; ++row) {
    const std::uint8_t* line = p + offset + stride * row;
    int y = topDown ? row : h - 1 - row;
    for (int x = 0; x < w; ++x) {
      TRGB c;
      if (bits == 24) {
        c = {line[x * 3 + 2], line[x * 3 + 1], line[x * 3]};
      } else {
        int per = 8 / bits;
        int byte = line[x / per];
        // The leftmost pixel has the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        int shift = 8 - bits * (x % per + 1);
        std::size_t idx = (byte >> shift) & ((1 << bits) - 1);
        // A palette may hold fewer than 2^bits entries, so an index can lie past its end.
        if (idx >= palette.size()) throw EInvalidGraphic("Bitmap image is not valid");
        c = palette[idx];
      }
      px[static_cast<std::size_t>(y) * w + x] = c;
    }
  }
  width_ = w;
  height_ = h;
  bits_ = bits;
  paletteSize_ = static_cast<int>(palette.size());
  pixels_ = std::move(px);
}

void TBitmap::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EInvalidGraphic("Cannot open bitmap file " + path);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LoadFromMemory(bytes.data(), bytes.size());
}

}  // namespace vcl

// CDib: one device-independent bitmap (a header block with an optional colour
// table, a palette built from that table, and the pixel memory), and its
// bitmap file form. All pixels of the system live in these.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "sondrel/device_context.h"

namespace sondrel {

class DeviceContext;

static_assert(std::endian::native == std::endian::little,
              "the header block is used in place as the file's little-endian bytes");

// The 40-byte header at the start of the header block, as stored in a bitmap
// file.
struct BitmapInfoHeader {
  uint32_t size;         // 40
  int32_t width;         // pixels
  int32_t height;        // pixels; positive: rows stored bottom-up
  uint16_t planes;       // 1
  uint16_t bitCount;     // bits per pixel
  uint32_t compression;  // 0: uncompressed
  uint32_t sizeImage;    // bytes of pixel data, or 0 to compute from the size
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;  // colour-table entries, or 0 for the bit count's default
  uint32_t clrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(offsetof(BitmapInfoHeader, bitCount) == 14 &&
              offsetof(BitmapInfoHeader, sizeImage) == 20 &&
              offsetof(BitmapInfoHeader, clrUsed) == 32);

// One colour-table entry, in file order.
struct RgbQuad {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
};
static_assert(sizeof(RgbQuad) == 4);

// One palette entry built from the colour table.
struct PaletteEntry {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t flags;
};

// A logical palette: version 0x300 and one entry per colour-table entry.
struct LogPalette {
  uint16_t version = 0x300;
  std::vector<PaletteEntry> entries;
};

// Result of reading or writing a bitmap file: `message` is the user's text
// ("Read error" or "write error") on failure and empty on success; `detail`
// names the cause for tools and tests.
struct DibIoResult {
  bool ok = true;
  const char* message = "";
  const char* detail = "";
  explicit operator bool() const { return ok; }
};

// Size of the file header that precedes the header block.
constexpr uint32_t kBitmapFileHeaderSize = 14;
constexpr uint32_t kBitmapInfoHeaderSize = 40;

// Colour-table entries implied by a bit count when the header's colours-used
// field is 0: 2, 16 or 256 for 1, 4 and 8 bits, none otherwise.
int32_t ColourCountFromBitCount(uint32_t bitCount);

// Bytes of pixel data for rows padded to 4 bytes:
// ((bitCount × width + 31) / 32) × 4 × height. -1 when a dimension is
// negative or the size does not fit 32 bits.
int64_t ComputeImageSize(uint32_t bitCount, int32_t width, int32_t height);

// One bitmap. Empty, a header only (sized construction), or a header with
// pixels (CreateSection or a file read). Not copyable. One thread at a time.
class CDib {
 public:
  CDib();
  // A header for width × height pixels of `bitCount` bits (height positive:
  // bottom-up rows), a zeroed colour table for 1, 4 and 8 bits, no pixels
  // yet. Stays empty when a dimension is negative or the pixel size does not
  // fit 32 bits.
  CDib(int32_t width, int32_t height, uint32_t bitCount);
  ~CDib();
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  // The bitmap section: allocates the header's image size of zeroed pixel
  // memory, owned by the section, and for a 32-bit bitmap the DeviceContext
  // drawing onto it. Returns the pixel memory; null when there is no header,
  // pixels are already set, or memory runs out.
  void* CreateSection();

  // The section's drawing surface; null without a 32-bit section.
  DeviceContext* GetDC() const;

  // Writes the header's width and height (0, 0 without a header) to `out`
  // and returns it.
  SondrelSize* GetDimensions(SondrelSize* out) const;

  // Rebuilds the palette from the colour table: 1 if one was made, 0 when the
  // colour count is 0.
  int32_t MakePalette();

  // Releases the header block, the pixels, the palette and the section;
  // every field null or 0.
  void Empty();

  // The bitmap file: a 14-byte file header ("BM", file size 0, two zero
  // words, pixel-data offset 14 + 40 + colour count × 4), the header block of
  // 40 + colour count × 4 bytes, then image size bytes of pixels. Fails with
  // "write error" when there is no header or no pixels or the stream fails.
  DibIoResult Write(std::ostream& out) const;
  DibIoResult WriteFile(const std::string& path) const;

  // Replaces this bitmap with one read from a bitmap file. Fails with
  // "Read error" on a short file, a type other than "BM", a header size other
  // than 40, a pixel-data offset below 54, a colour table outside the header
  // block, or pixel data that the dimensions need but the file lacks; then the
  // bitmap is left empty. Memory grows only with the bytes actually read, so
  // a lying header allocates nothing huge.
  DibIoResult Read(std::istream& in);
  DibIoResult ReadFile(const std::string& path);

  const BitmapInfoHeader* Header() const { return header_; }
  // Meaningful only when ColourCount() > 0.
  RgbQuad* ColourTable() const { return colourTable_; }
  void* Bits() const { return bits_; }
  uint32_t ImageSize() const { return imageSize_; }
  int32_t ColourCount() const { return colourCount_; }
  const LogPalette* Palette() const { return palette_.get(); }

 private:
  struct Section;

  RgbQuad* colourTable_ = nullptr;       // into the header block, after 40 bytes
  std::unique_ptr<Section> bitmap_;      // the section: its pixels and device context
  void* bits_ = nullptr;                 // the section's pixels, or read pixels (bitsOwned_)
  BitmapInfoHeader* header_ = nullptr;   // start of the header block
  int32_t headerOwned_ = 0;              // 1: header block malloc'd by this object
  int32_t bitsOwned_ = 0;                // 1: bits_ malloc'd by this object (file read)
  uint32_t imageSize_ = 0;               // bytes of pixel memory
  int32_t colourCount_ = 0;              // colour-table entries
  std::unique_ptr<LogPalette> palette_;  // built from the colour table
};

}  // namespace sondrel

/*
 * Holds a BMP bitmap with a 40-byte info header: the header and colour table in one malloc'd
 * block, the pixel bytes in another, with ownership flags telling Empty which to free. The sizing
 * constructor makes only the header; CreateSection then adds zeroed pixel memory and, for suitable
 * 32-bit bitmaps, a DeviceContext over it. Read checks the file header, reads the block up to the
 * pixel offset, validates it, builds the palette and then reads the pixels, emptying everything on
 * any failure. Write emits the same layout, and ReadFile feeds Read through an InputFile wrapped
 * as a stream buffer.
 */
#include "bitmap/dib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <streambuf>

#include "bitmap/device_context.h"
#include "platform/file.h"

namespace sondrel {

namespace {

// The bytes 'B', 'M' as LoadLe16 reads them.
constexpr uint16_t kBitmapFileType = 0x4D42;  // "BM"
constexpr uint32_t kMaxBitCount = 32;
// Compressions whose pixel rows are laid out plainly, so the dimensions give
// the size the pixel memory must have.
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitFields = 3;
// First step of a read that grows with the data, so that a header claiming
// gigabytes costs nothing until the bytes are really there.
constexpr size_t kReadChunk = 64 * 1024;

// Every block here comes from malloc, calloc or realloc and goes back through free, matching what
// Empty frees.
struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using MallocPtr = std::unique_ptr<unsigned char, FreeDeleter>;

// Loading byte by byte reads little-endian whatever the host's byte order.
uint16_t LoadLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t LoadLe32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLe32(unsigned char* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Exactly `size` bytes from `in` in malloc'd memory, or null when the stream
// ends first or memory runs out. The buffer doubles from kReadChunk as data
// arrives instead of trusting `size` up front.
MallocPtr ReadExactly(std::istream& in, size_t size) {
  // The buffer starts at min(size, 64 KB) and at least 1 byte, so a size of zero still returns a
  // non-null buffer. A 200000-byte read grows 65536 → 131072 → 200000.
  size_t capacity = std::max<size_t>(1, std::min(size, kReadChunk));
  MallocPtr buffer(static_cast<unsigned char*>(std::malloc(capacity)));
  size_t have = 0;
  while (buffer != nullptr && have < size) {
    if (have == capacity) {
      capacity = std::min(size, capacity * 2);
      void* grown = std::realloc(buffer.get(), capacity);
      // When realloc fails it leaves the old block alone, and buffer still owns it and frees it on
      // return.
      if (grown == nullptr) return nullptr;
      // release comes before reset because realloc has already taken the old pointer, so reset
      // must not free it.
      buffer.release();
      buffer.reset(static_cast<unsigned char*>(grown));
    }
    in.read(reinterpret_cast<char*>(buffer.get() + have),
            static_cast<std::streamsize>(capacity - have));
    const auto got = static_cast<size_t>(in.gcount());
    // A gcount of 0 means the stream ended or failed before size bytes arrived.
    if (got == 0) return nullptr;
    have += got;
  }
  return buffer;
}

DibIoResult ReadFailure(const char* detail) { return {false, "Read error", detail}; }

// A stream over an open InputFile, so that a bitmap file is read under the
// rule for every file read: regular, within the limit, never waiting.
class InputFileBuffer : public std::streambuf {
 public:
  explicit InputFileBuffer(InputFile* file) : file_(file) {}

 protected:
  // Refills from the file in chunks of up to 64 KB; a Read result of zero or below ends the
  // stream.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const long got = file_->Read(buffer_, sizeof buffer_);
    if (got <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  InputFile* file_;
  char buffer_[kReadChunk];
};
DibIoResult WriteFailure(const char* detail) { return {false, "write error", detail}; }

}  // namespace

// A section: zeroed pixel memory of our own and, for 32 bits, the device
// context drawing onto it. The context goes first.
struct CDib::Section {
  MallocPtr pixels;
  // Set only for 32-bit bitmaps whose pixel memory covers width × height × 4 bytes; null
  // otherwise.
  std::unique_ptr<DeviceContext> dc;
};

// Only 1, 4 and 8 bits get a colour table by default; other depths get none.
int32_t ColourCountFromBitCount(uint32_t bitCount) {
  switch (bitCount) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

int64_t ComputeImageSize(uint32_t bitCount, int32_t width, int32_t height) {
  if (width < 0 || height < 0) return -1;
  // Rows are padded to whole 32-bit words: 24 bits at width 3 is 72 bits, and (72 + 31) / 32 × 4 =
  // 12 bytes. A total beyond UINT32_MAX or a negative dimension gives -1.
  const uint64_t rowBytes = (uint64_t{bitCount} * static_cast<uint64_t>(width) + 31) / 32 * 4;
  if (height != 0 && rowBytes > UINT32_MAX / static_cast<uint64_t>(height)) return -1;
  return static_cast<int64_t>(rowBytes * static_cast<uint64_t>(height));
}

CDib::CDib() = default;

CDib::CDib(int32_t width, int32_t height, uint32_t bitCount) {
  Empty();
  const int64_t imageSize = ComputeImageSize(bitCount, width, height);
  // On any rejection no header is allocated, so the bitmap stays empty.
  if (bitCount == 0 || bitCount > kMaxBitCount || imageSize < 0) return;
  const int32_t colourCount = ColourCountFromBitCount(bitCount);
  // The header and colour table share one zeroed block, with the table right after the 40-byte
  // header, so the table is all black until set.
  auto* block = static_cast<unsigned char*>(
      std::calloc(1, kBitmapInfoHeaderSize + static_cast<size_t>(colourCount) * sizeof(RgbQuad)));
  if (block == nullptr) return;
  header_ = reinterpret_cast<BitmapInfoHeader*>(block);
  headerOwned_ = 1;
  colourCount_ = colourCount;
  colourTable_ = reinterpret_cast<RgbQuad*>(block + kBitmapInfoHeaderSize);
  header_->size = kBitmapInfoHeaderSize;
  header_->width = width;
  header_->height = height;
  header_->planes = 1;
  header_->bitCount = static_cast<uint16_t>(bitCount);
  header_->compression = 0;
  header_->sizeImage = 0;
  header_->clrUsed = static_cast<uint32_t>(colourCount);
  header_->clrImportant = static_cast<uint32_t>(colourCount);
  // Only the header exists at this point; CreateSection later allocates pixel memory of this size.
  imageSize_ = static_cast<uint32_t>(imageSize);
}

CDib::~CDib() { Empty(); }

void* CDib::CreateSection() {
  // A header and no pixels are required, so a second call returns null.
  if (header_ == nullptr || bits_ != nullptr) return nullptr;
  auto section = std::make_unique<Section>();
  section->pixels.reset(
      static_cast<unsigned char*>(std::calloc(std::max<size_t>(1, imageSize_), 1)));
  if (section->pixels == nullptr) return nullptr;
  const int64_t pixelBytes = int64_t{header_->width} * header_->height * 4;
  // A bitmap read with a sizeImage smaller than 4 bytes per pixel gets no device context.
  if (header_->bitCount == 32 && imageSize_ >= pixelBytes) {
    section->dc = std::make_unique<DeviceContext>(
        reinterpret_cast<uint32_t*>(section->pixels.get()), header_->width, header_->height);
  }
  // bitsOwned_ stays 0 because the section owns these pixels, and Empty frees them by resetting
  // bitmap_.
  bits_ = section->pixels.get();
  bitmap_ = std::move(section);
  return bits_;
}

DeviceContext* CDib::GetDC() const { return bitmap_ != nullptr ? bitmap_->dc.get() : nullptr; }

SondrelSize* CDib::GetDimensions(SondrelSize* out) const {
  // out must be non-null; an empty bitmap reports 0 × 0.
  out->cx = header_ != nullptr ? header_->width : 0;
  out->cy = header_ != nullptr ? header_->height : 0;
  return out;
}

int32_t CDib::MakePalette() {
  // Without a colour table no palette is made, and any earlier palette stays.
  if (colourCount_ == 0) return 0;
  palette_ = std::make_unique<LogPalette>();
  palette_->entries.resize(static_cast<size_t>(colourCount_));
  for (int32_t i = 0; i < colourCount_; ++i) {
    palette_->entries[i] = {colourTable_[i].red, colourTable_[i].green, colourTable_[i].blue, 0};
  }
  return 1;
}

// Frees only owned memory and then clears every field, so a second call is harmless.
void CDib::Empty() {
  if (headerOwned_ != 0) std::free(header_);
  if (bitsOwned_ != 0) std::free(bits_);
  palette_.reset();
  bitmap_.reset();
  colourTable_ = nullptr;
  bits_ = nullptr;
  header_ = nullptr;
  headerOwned_ = 0;
  bitsOwned_ = 0;
  imageSize_ = 0;
  colourCount_ = 0;
}

DibIoResult CDib::Write(std::ostream& out) const {
  if (header_ == nullptr) return WriteFailure("no bitmap");
  if (bits_ == nullptr) return WriteFailure("no pixels");
  const uint32_t blockSize =
      kBitmapInfoHeaderSize + static_cast<uint32_t>(colourCount_) * sizeof(RgbQuad);
  // Only the type and, at byte 10, the pixel offset are set; for 8 bits the offset is 14 + 40 +
  // 256 × 4 = 1078.
  unsigned char fileHeader[kBitmapFileHeaderSize] = {'B',
                                                     'M'};  // file size and reserved words stay 0
  StoreLe32(fileHeader + 10, kBitmapFileHeaderSize + blockSize);
  out.write(reinterpret_cast<const char*>(fileHeader), sizeof fileHeader);
  out.write(reinterpret_cast<const char*>(header_), blockSize);
  out.write(static_cast<const char*>(bits_), imageSize_);
  // Flushing first lets a single stream-state check cover all three writes.
  out.flush();
  if (!out) return WriteFailure("the stream failed");
  return {};
}

DibIoResult CDib::WriteFile(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return WriteFailure("cannot open the file");
  return Write(out);
}

DibIoResult CDib::Read(std::istream& in) {
  Empty();
  // Every early return passes through the single check below, which empties whatever was partly
  // read.
  DibIoResult result = [&]() -> DibIoResult {
    unsigned char fileHeader[kBitmapFileHeaderSize];
    in.read(reinterpret_cast<char*>(fileHeader), sizeof fileHeader);
    if (in.gcount() != static_cast<std::streamsize>(sizeof fileHeader))
      return ReadFailure("short file header");
    if (LoadLe16(fileHeader) != kBitmapFileType) return ReadFailure("type is not BM");
    const uint32_t offset = LoadLe32(fileHeader + 10);
    // The offset must leave room for the 14-byte file header and the 40-byte info header, so the
    // block read next always holds a whole info header.
    if (offset < kBitmapFileHeaderSize + kBitmapInfoHeaderSize)
      return ReadFailure("pixel-data offset below 54");

    // The block is everything before the pixels: the info header, the colour table and any gap.
    const uint32_t blockSize = offset - kBitmapFileHeaderSize;
    MallocPtr block = ReadExactly(in, blockSize);
    if (block == nullptr) return ReadFailure("pixel-data offset past the end of the file");
    header_ = reinterpret_cast<BitmapInfoHeader*>(block.release());
    // Ownership is set at once, so Empty frees the block after any later failure; bitsOwned_ is
    // set too, since bits_ is only ever assigned from ReadExactly below.
    headerOwned_ = 1;
    bitsOwned_ = 1;

    if (header_->size != kBitmapInfoHeaderSize) return ReadFailure("header size is not 40");
    const int64_t computed = ComputeImageSize(header_->bitCount, header_->width, header_->height);
    if (computed < 0) return ReadFailure("dimensions out of range");
    const bool uncompressed =
        header_->compression == kCompressionNone || header_->compression == kCompressionBitFields;
    // sizeImage is checked against the dimensions only for uncompressed data; compressed data
    // keeps its stated size.
    if (header_->sizeImage != 0 && uncompressed && header_->sizeImage < computed) {
      return ReadFailure("image size smaller than the dimensions");
    }
    imageSize_ = header_->sizeImage != 0 ? header_->sizeImage : static_cast<uint32_t>(computed);

    const uint32_t colourCount =
        header_->clrUsed != 0 ? header_->clrUsed
                              : static_cast<uint32_t>(ColourCountFromBitCount(header_->bitCount));
    // Each entry takes 4 bytes, so an offset of 1078 leaves room for (1064 − 40) / 4 = 256
    // entries.
    if (colourCount > (blockSize - kBitmapInfoHeaderSize) / sizeof(RgbQuad)) {
      return ReadFailure("colour table outside the header block");
    }
    colourCount_ = static_cast<int32_t>(colourCount);
    colourTable_ = reinterpret_cast<RgbQuad*>(reinterpret_cast<unsigned char*>(header_) +
                                              kBitmapInfoHeaderSize);
    MakePalette();

    MallocPtr bits = ReadExactly(in, imageSize_);
    if (bits == nullptr) return ReadFailure("pixel data past the end of the file");
    bits_ = bits.release();
    return {};
  }();
  if (!result) Empty();
  return result;
}

DibIoResult CDib::ReadFile(const std::string& path) {
  InputFile file;
  // Open failures map to fixed details. The bitmap is emptied here, just as Read empties it before
  // reading.
  if (!file.Open(path)) {
    Empty();
    const std::string reason = file.Reason();
    if (reason == "not a regular file") return ReadFailure("not a regular file");
    if (reason == "is a folder") return ReadFailure("is a folder");
    if (reason.starts_with("larger than")) return ReadFailure("larger than 512 MB");
    return ReadFailure("cannot open the file");
  }
  // The buffer and stream live on this stack frame, and Read finishes with them before returning.
  InputFileBuffer buffer(&file);
  std::istream in(&buffer);
  return Read(in);
}

}  // namespace sondrel

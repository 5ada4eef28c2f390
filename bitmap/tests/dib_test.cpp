// CDib: header and sizes, sections, and the bitmap file with its bad inputs.
#include "bitmap/dib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrel {
namespace {

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

void PutLe32(std::string& bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A stored 32-bit bitmap of width × height whose pixel i holds i * 0x010203.
std::string StoredBitmap(int32_t width, int32_t height) {
  CDib dib(width, height, 32);
  auto* bits = static_cast<uint32_t*>(dib.CreateSection());
  for (int32_t i = 0; i < width * height; ++i) bits[i] = static_cast<uint32_t>(i) * 0x010203;
  std::ostringstream out;
  EXPECT_TRUE(dib.Write(out));
  return out.str();
}

// Header fields, image size and colour count of the sized construction,
// including the worked examples 32-bit 3 × 2 (24 bytes, no table) and 8-bit
// 3 × 2 (8 bytes with rows padded to 4, 256 entries).
TEST(CDib, SizedConstruction) {
  const struct {
    uint32_t bitCount;
    int32_t width, height;
    uint32_t imageSize;
    int32_t colourCount;
  } cases[] = {
      {32, 3, 2, 24, 0}, {8, 3, 2, 8, 256}, {1, 3, 2, 8, 2},  {4, 3, 2, 8, 16},
      {16, 3, 2, 16, 0}, {24, 3, 2, 24, 0}, {1, 33, 1, 8, 2}, {24, 1, 1, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitCount << " bits " << c.width << " x " << c.height);
    CDib dib(c.width, c.height, c.bitCount);
    const BitmapInfoHeader* header = dib.Header();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(dib.ImageSize(), c.imageSize);
    EXPECT_EQ(dib.ColourCount(), c.colourCount);
    EXPECT_EQ(header->size, 40u);
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    EXPECT_EQ(header->planes, 1);
    EXPECT_EQ(header->bitCount, c.bitCount);
    EXPECT_EQ(header->compression, 0u);
    EXPECT_EQ(header->sizeImage, 0u);
    EXPECT_EQ(header->clrUsed, uint32_t(c.colourCount));
    EXPECT_EQ(header->clrImportant, uint32_t(c.colourCount));
    for (int32_t i = 0; i < c.colourCount; ++i) {
      const RgbQuad& entry = dib.ColourTable()[i];
      EXPECT_EQ(entry.red | entry.green | entry.blue | entry.reserved, 0);
    }
    EXPECT_EQ(dib.Bits(), nullptr);
    SondrelSize size;
    EXPECT_EQ(dib.GetDimensions(&size), &size);
    EXPECT_EQ(size.cx, c.width);
    EXPECT_EQ(size.cy, c.height);
  }
}

// Sizes that cannot be held leave the bitmap empty instead of a header whose
// image size wrapped around.
TEST(CDib, UnholdableSizesStayEmpty) {
  const struct {
    int32_t width, height;
    uint32_t bitCount;
  } cases[] = {{-1, 2, 32}, {2, -1, 32}, {65536, 65536, 32}, {INT32_MAX, INT32_MAX, 1},
               {2, 2, 0},   {2, 2, 33}};
  for (const auto& c : cases) {
    CDib dib(c.width, c.height, c.bitCount);
    EXPECT_EQ(dib.Header(), nullptr) << c.width << " x " << c.height << " x " << c.bitCount;
    EXPECT_EQ(dib.CreateSection(), nullptr);
    SondrelSize size;
    dib.GetDimensions(&size);
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 0);
  }
}

// A section needs a header and is made once; its memory is zeroed; only
// 32-bit sections get a device context; Empty releases everything.
TEST(CDib, Section) {
  CDib none;
  EXPECT_EQ(none.CreateSection(), nullptr);
  EXPECT_EQ(none.GetDC(), nullptr);

  CDib dib(5, 3, 32);
  auto* bits = static_cast<const unsigned char*>(dib.CreateSection());
  ASSERT_NE(bits, nullptr);
  for (uint32_t i = 0; i < dib.ImageSize(); ++i) {
    ASSERT_EQ(bits[i], 0) << i;
  }
  EXPECT_NE(dib.GetDC(), nullptr);
  EXPECT_EQ(dib.CreateSection(), nullptr);
  EXPECT_EQ(dib.Bits(), bits);

  CDib indexed(5, 3, 8);
  EXPECT_NE(indexed.CreateSection(), nullptr);
  EXPECT_EQ(indexed.GetDC(), nullptr);

  dib.Empty();
  EXPECT_EQ(dib.Header(), nullptr);
  EXPECT_EQ(dib.Bits(), nullptr);
  EXPECT_EQ(dib.GetDC(), nullptr);
  EXPECT_EQ(dib.ImageSize(), 0u);
}

// The stored file: "BM", four zero bytes of file size, two zero words, the
// pixel-data offset 14 + 40 + colours × 4, the header block, the pixels.
TEST(CDib, StoredFileStart) {
  const struct {
    uint32_t bitCount;
    uint32_t offset;
  } cases[] = {{32, 54}, {24, 54}, {8, 14 + 40 + 256 * 4}, {1, 14 + 40 + 2 * 4}};
  for (const auto& c : cases) {
    CDib dib(3, 2, c.bitCount);
    ASSERT_NE(dib.CreateSection(), nullptr);
    std::ostringstream out;
    ASSERT_TRUE(dib.Write(out));
    const std::string bytes = out.str();
    ASSERT_EQ(bytes.size(), c.offset + dib.ImageSize()) << c.bitCount;
    EXPECT_EQ(bytes.substr(0, 10), std::string("BM\0\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(Le32(bytes, 10), c.offset);
    EXPECT_EQ(Le32(bytes, 14), 40u);
  }
}

// Writing a bitmap back after reading it gives the same bytes, pixels and
// colour table included; the palette follows the colour table.
TEST(CDib, RoundTrip) {
  const std::string stored = StoredBitmap(3, 2);
  std::istringstream in(stored);
  CDib dib;
  ASSERT_TRUE(dib.Read(in));
  EXPECT_EQ(dib.ImageSize(), 24u);
  EXPECT_EQ(dib.ColourCount(), 0);
  EXPECT_EQ(dib.Palette(), nullptr);
  EXPECT_EQ(static_cast<const uint32_t*>(dib.Bits())[5], 5u * 0x010203);
  std::ostringstream again;
  ASSERT_TRUE(dib.Write(again));
  EXPECT_EQ(again.str(), stored);

  CDib indexed(3, 2, 8);
  indexed.CreateSection();
  indexed.ColourTable()[7] = {0x10, 0x20, 0x30, 0};
  static_cast<unsigned char*>(indexed.Bits())[0] = 7;
  std::ostringstream indexedOut;
  ASSERT_TRUE(indexed.Write(indexedOut));
  std::istringstream indexedIn(indexedOut.str());
  CDib back;
  ASSERT_TRUE(back.Read(indexedIn));
  EXPECT_EQ(back.ColourCount(), 256);
  EXPECT_EQ(back.ImageSize(), 8u);
  ASSERT_NE(back.Palette(), nullptr);
  EXPECT_EQ(back.Palette()->version, 0x300);
  ASSERT_EQ(back.Palette()->entries.size(), 256u);
  const PaletteEntry entry = back.Palette()->entries[7];
  EXPECT_EQ(entry.red, 0x30);
  EXPECT_EQ(entry.green, 0x20);
  EXPECT_EQ(entry.blue, 0x10);
  EXPECT_EQ(entry.flags, 0);
  std::ostringstream indexedAgain;
  ASSERT_TRUE(back.Write(indexedAgain));
  EXPECT_EQ(indexedAgain.str(), indexedOut.str());
}

// The same through a file on disk, replacing whatever the CDib held.
TEST(CDib, FileRoundTrip) {
  const std::string path =
      testing::TempDir() + "cdib_round_trip_" + std::to_string(getpid()) + ".bmp";
  CDib dib(4, 4, 32);
  auto* bits = static_cast<uint32_t*>(dib.CreateSection());
  bits[0] = 0x00ABCDEF;
  bits[15] = 0x00123456;
  ASSERT_TRUE(dib.WriteFile(path));
  CDib back(9, 9, 8);
  ASSERT_TRUE(back.ReadFile(path));
  SondrelSize size;
  back.GetDimensions(&size);
  EXPECT_EQ(size.cx, 4);
  EXPECT_EQ(size.cy, 4);
  EXPECT_EQ(std::memcmp(back.Bits(), bits, 64), 0);
  std::remove(path.c_str());

  const DibIoResult missing = back.ReadFile(path);
  EXPECT_FALSE(missing);
  EXPECT_STREQ(missing.message, "Read error");
  EXPECT_EQ(back.Header(), nullptr);
}

// A bitmap file named by a visualization is outside input: a pipe (with or
// without a writer), a device or a link to one is refused at once, without
// waiting; an alarm ends the program if a read blocks.
TEST(CDib, ReadFileRefusesWhatIsNotARegularFile) {
  ::alarm(60);
  const std::string fifo = testing::TempDir() + "cdib_fifo_" + std::to_string(getpid());
  const std::string link = testing::TempDir() + "cdib_zero_" + std::to_string(getpid()) + ".bmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
  const struct {
    std::string path;
    const char* detail;
  } cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {link, "not a regular file"},
      {testing::TempDir(), "is a folder"},
  };
  for (const auto& c : cases) {
    CDib dib(2, 2, 32);
    const DibIoResult result = dib.ReadFile(c.path);
    EXPECT_FALSE(result) << c.path;
    EXPECT_STREQ(result.detail, c.detail) << c.path;
    EXPECT_EQ(dib.Header(), nullptr);
  }
  std::remove(fifo.c_str());
  std::remove(link.c_str());
  ::alarm(0);
}

// Nothing to write, or a stream that fails: "write error".
TEST(CDib, WriteErrors) {
  CDib empty;
  CDib headerOnly(2, 2, 32);
  CDib full(2, 2, 32);
  full.CreateSection();
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  const struct {
    const CDib* dib;
    std::ostream* out;
    const char* detail;
  } cases[] = {{&empty, nullptr, "no bitmap"},
               {&headerOnly, nullptr, "no pixels"},
               {&full, &broken, "the stream failed"}};
  for (const auto& c : cases) {
    std::ostringstream fresh;
    const DibIoResult result = c.dib->Write(c.out != nullptr ? *c.out : fresh);
    EXPECT_FALSE(result);
    EXPECT_STREQ(result.message, "write error");
    EXPECT_STREQ(result.detail, c.detail);
  }
  EXPECT_STREQ(full.WriteFile("/nonexistent-folder/x.bmp").message, "write error");
}

// Malformed files, each made from a good stored 2 × 2 32-bit bitmap (70
// bytes: file header 0-13, header 14-53, pixels 54-69). Every one fails with
// "Read error" for its own reason and leaves the bitmap empty; none may read
// out of bounds or allocate what the file does not hold (run under ASan).
TEST(CDib, MalformedFiles) {
  const std::string good = StoredBitmap(2, 2);
  ASSERT_EQ(good.size(), 70u);
  const auto with = [&](std::initializer_list<std::pair<size_t, uint32_t>> fields) {
    std::string bytes = good;
    for (const auto& [at, value] : fields) PutLe32(bytes, at, value);
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* detail;
  } cases[] = {
      {"empty file", "", "short file header"},
      {"13 bytes", good.substr(0, 13), "short file header"},
      {"type MB", "MB" + good.substr(2), "type is not BM"},
      {"offset 0", with({{10, 0}}), "pixel-data offset below 54"},
      {"offset 53", with({{10, 53}}), "pixel-data offset below 54"},
      {"offset past the file", with({{10, 71}}), "pixel-data offset past the end of the file"},
      {"offset 4 GiB", with({{10, 0xFFFFFFFF}}), "pixel-data offset past the end of the file"},
      {"header cut short", good.substr(0, 40), "pixel-data offset past the end of the file"},
      {"header size 12", with({{14, 12}}), "header size is not 40"},
      {"header size 124", with({{14, 124}}), "header size is not 40"},
      {"negative width", with({{18, uint32_t(-2)}}), "dimensions out of range"},
      {"negative height", with({{22, uint32_t(-2)}}), "dimensions out of range"},
      {"byte size overflows", with({{22, 0x7FFFFFFF}}), "dimensions out of range"},
      {"image size field too small", with({{34, 4}}), "image size smaller than the dimensions"},
      {"colour table past the block", with({{46, 1}}), "colour table outside the header block"},
      {"colours used 2^32-1", with({{46, 0xFFFFFFFF}}), "colour table outside the header block"},
      {"pixels cut by a byte", good.substr(0, 69), "pixel data past the end of the file"},
      {"3.6 GB of pixels claimed", with({{18, 30000}, {22, 30000}}),
       "pixel data past the end of the file"},
      {"image size field 4 GiB", with({{34, 0xFFFFFFF0}}), "pixel data past the end of the file"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    CDib dib(2, 2, 32);
    dib.CreateSection();
    const DibIoResult result = dib.Read(in);
    EXPECT_FALSE(result) << c.name;
    EXPECT_STREQ(result.message, "Read error") << c.name;
    EXPECT_STREQ(result.detail, c.detail) << c.name;
    EXPECT_EQ(dib.Header(), nullptr) << c.name;
    EXPECT_EQ(dib.Bits(), nullptr) << c.name;
    EXPECT_EQ(dib.Palette(), nullptr) << c.name;
  }
}

// An 8-bit file may keep fewer colours than its bit count allows when
// colours-used says so; a larger image-size field and extra header bytes
// are accepted.
TEST(CDib, ReadsVariants) {
  CDib indexed(2, 2, 8);
  indexed.CreateSection();
  std::ostringstream out;
  indexed.Write(out);
  std::string twoColours = out.str().substr(0, 54 + 8) + out.str().substr(54 + 1024);
  PutLe32(twoColours, 10, 54 + 8);
  PutLe32(twoColours, 46, 2);
  std::string padded = StoredBitmap(2, 2);
  padded.insert(54, 6, '\0');
  PutLe32(padded, 10, 60);
  PutLe32(padded, 34, 20);
  padded += std::string(4, '\0');
  const struct {
    const char* name;
    std::string bytes;
    int32_t colourCount;
    uint32_t imageSize;
  } cases[] = {{"two colours", twoColours, 2, 8}, {"padded", padded, 0, 20}};
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    CDib dib;
    EXPECT_TRUE(dib.Read(in)) << c.name;
    EXPECT_EQ(dib.ColourCount(), c.colourCount) << c.name;
    EXPECT_EQ(dib.ImageSize(), c.imageSize) << c.name;
  }
}

}  // namespace
}  // namespace sondrel

// Bitmap files and UTF-8 text from outside: reading must fail cleanly or give
// a bitmap that writes back and reads again to the same bytes; any bytes must
// convert and draw without reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "bitmap/device_context.h"
#include "bitmap/dib.h"
#include "sondrel/sys_string.h"

// fontconfig loses a little memory parsing its configuration, once per
// process; not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::istringstream in(bytes);
  sondrel::CDib dib;
  if (dib.Read(in)) {
    std::ostringstream once;
    if (!dib.Write(once)) std::abort();
    std::istringstream again(once.str());
    sondrel::CDib copy;
    std::ostringstream twice;
    if (!copy.Read(again) || !copy.Write(twice) || twice.str() != once.str()) std::abort();
  }

  SysString text = SysAllocStringFromUtf8Len(bytes.data(), bytes.size());
  const std::string utf8 = SysStringToUtf8(text);
  if (SondrelUtf16ToUtf8(SondrelUtf8ToUtf16(utf8)) != utf8)
    std::abort();  // the output is valid UTF-8
  char cut[7];
  SysStringToUtf8Buffer(text, cut, sizeof cut);
  SysFreeString(text);

  static uint32_t pixels[24 * 12];
  static sondrel::DeviceContext dc(pixels, 24, 12);
  SondrelRect rect{-3, 2, 20, 30};
  dc.DrawText(bytes.data(), static_cast<int32_t>(bytes.size() > 256 ? 256 : bytes.size()), &rect,
              size > 0 ? data[0] : 0u);
  for (uint32_t pixel : pixels) {
    if (pixel >> 24 != 0) std::abort();
  }
  return 0;
}

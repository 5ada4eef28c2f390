// What every kxvtool command checks the same way: numbers on the command line,
// files given to read, and file text shown in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace sondrel::kxvtool {

// Frame rates that --fps accepts, in frames per second: slower rates make
// runs of minutes out of one frame, faster ones never advance the clock.
inline constexpr double kMinFps = 1;
inline constexpr double kMaxFps = 1000;

// Files that a command reads whole (visualizations, XML, raw blocks) may be
// at most this many bytes: the limit of every whole-file read, 512 MB.
inline constexpr uint64_t kMaxInputBytes = kMaxReadBytes;

// A decimal integer from `low` to `high`, the whole of `text`.
bool ParseInteger(const char* text, long low, long high, long* value);

// An unsigned integer from 0 to `high`, the whole of `text`: one or more
// digits in `base` (2 to 16; letters in either case) and nothing else, so no
// blank, sign or "0x". A command that takes a prefix strips it first.
bool ParseUnsigned(const char* text, int base, uint64_t high, uint64_t* value);

// A finite decimal number from `low` to `high`, the whole of `text`.
bool ParseNumber(const char* text, double low, double high, double* value);

// A frame size "WxH" with each side from 1 to 16384 (each read as
// ParseInteger reads it).
bool ParseFrameSize(const char* text, int32_t* width, int32_t* height);

// False, with the reason in *why, when `path` names something other than a
// regular file (links followed) or a file larger than kMaxInputBytes. A path
// that names nothing passes: reading it says why.
bool CheckInputFile(const std::string& path, std::string* why);

// `text` with control characters and bytes that are not UTF-8 written as
// \xHH, so that text from a file cannot drive the terminal.
std::string Printable(std::string_view text);

}  // namespace sondrel::kxvtool

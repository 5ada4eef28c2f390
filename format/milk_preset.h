// .milk preset files: reading one into the properties of the "MilkDrop Preset"
// component, and writing properties back as a .milk file that keeps, byte for
// byte, every line that was not edited.
//
// A preset's values and equation blocks become properties (see ReadMilkPreset);
// everything else the file holds (lines outside [preset00], comments, lines
// that are not "key=value", repeated keys, line endings, the order of lines,
// the text encoding) travels in one more property, kMilkLayoutProperty, so that
// .milk -> properties -> .kxv -> properties -> .milk gives the same bytes.
// Qt-free; no state; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel {

inline constexpr std::string_view kMilkComponentGuid = "{6F3A2C81-4B7D-4E19-9A5C-2D8E1F0B7C64}";
inline constexpr std::string_view kMilkComponentName = "MilkDrop Preset";
inline constexpr std::string_view kMilkFileExtension = ".milk";
// Where every line of the file that no other property holds is kept, with the
// place and line ending of every line. The "-" makes it no .milk key, and it
// is a plain element name, as a property's name must be in a .kxv file.
inline constexpr std::string_view kMilkLayoutProperty = "File-Layout";
// Larger files are refused: the largest preset known is about 36 KB.
inline constexpr size_t kMaxMilkFileBytes = size_t{1} << 20;
// More properties than this are refused: a component's set holds 1024, and
// the layer and the component add a few of their own.
inline constexpr size_t kMaxMilkProperties = 1000;

struct MilkProperty {
  std::string name;
  std::string value;
  bool block = false;  // an equation or shader block, edited as a whole text
};

using MilkPropertyPairs = std::vector<std::pair<std::string, std::string>>;

// True when `path` ends with ".milk", compared without regard to case.
bool IsMilkPath(std::string_view path);

// Reads the bytes of a .milk file into `properties`, in the order of the file:
// - each "key=value" line of the [preset00] section whose key is letters,
//   digits and "_" becomes a property named by the key as written, valued by
//   the text after the first "=" as written; a key seen before (compared
//   without regard to case) stays a plain line;
// - the numbered lines of an equation block (per_frame_init_N, per_frame_N,
//   per_pixel_N, wave_K_initN, wave_K_per_frameN, wave_K_per_pointN,
//   shape_K_initN, shape_K_per_frameN, K 0 to 3) become one property named by
//   the block (per_frame_init, per_frame, ..., wave_K_per_point, ...), their
//   texts in the order of their numbers joined with "\n", at the place of its
//   first line; the shader lines warp_N=`TEXT and comp_N=`TEXT likewise become
//   "warp_shader" and "comp_shader", without the backtick;
// - the last property is kMilkLayoutProperty.
// Text that is not valid UTF-8 is read as Latin-1 (and written back so).
// False, with `properties` empty and a short reason in *error, when the file
// is corrupt: empty, over kMaxMilkFileBytes, holding NUL or other binary
// bytes, with no [preset00] section, or with no value in it.
bool ReadMilkPreset(std::string_view bytes, std::vector<MilkProperty>* properties,
                    std::string* error);

// The .milk file of `properties` (a component's name/value pairs in any order;
// names that are no .milk key, such as "File-Layout", and the layer's and the
// component's own settings "OnEquation", "MeshWidth" and "MeshHeight" unless
// the file had them, are left out). With the layout a read gave, every line
// comes back where it was: a value line with the property's current value, a block's lines with the
// block's current lines (renumbered from 1 at the place of its first line when
// their count changed), a line whose property is gone is left out, and
// properties the file did not have are added at the end of [preset00].
// Without a layout the file is "[preset00]" and one line per value in order,
// with CR LF line endings.
std::string WriteMilkPreset(const MilkPropertyPairs& properties);

// True when `name` names an equation or shader block property.
bool IsMilkBlockName(std::string_view name);

// True when `name` names a pixel shader block ("warp_shader", "comp_shader"):
// text for the graphics card, no equations.
bool IsMilkShaderName(std::string_view name);

// True when `properties` hold pixel shader text, which the component leaves out.
bool MilkHasShaders(const MilkPropertyPairs& properties);

}  // namespace sondrel

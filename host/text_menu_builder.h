// A MenuBuilder that writes the menu tree as text, for tests and for a
// player's --print-menu. One line per entry, two blanks per depth (the given
// menu's own entries at depth 0): "ID FLAGS CAPTION" for an item (ID in
// decimal, FLAGS in hexadecimal after "0x"), "-" for a separator and
// "> CAPTION" for a submenu, whose entries follow one level deeper.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/menu_builder.h"

namespace sondrel {

class TextMenuBuilder final : public MenuBuilder {
 public:
  TextMenuBuilder() = default;

  void AddItem(int32_t id, const char* caption, uint32_t flags, uint32_t data,
               const char* secondText) override;
  void Unused() override {}
  void AddSeparator() override;
  MenuBuilder* AddSubMenu(const char* caption, int32_t id, uint32_t first, uint32_t second,
                          uint32_t third, const char* secondText) override;

  // The whole tree, each line ending with "\n".
  std::string Text() const;

 private:
  struct Entry {
    std::string line;
    std::unique_ptr<TextMenuBuilder> submenu;  // for "> CAPTION"
  };
  void Write(std::string* out, int depth) const;

  std::vector<Entry> entries_;
};

}  // namespace sondrel

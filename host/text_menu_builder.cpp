/*
 * Each Add call appends one formatted line to entries_, and a submenu entry owns a fresh
 * TextMenuBuilder that the caller fills through the returned pointer. Text then walks the tree
 * depth first, indenting each level by two more blanks.
 */
#include "host/text_menu_builder.h"

#include <cstdio>

namespace sondrel {

void TextMenuBuilder::AddItem(int32_t id, const char* caption, uint32_t flags, uint32_t,
                              const char*) {
  char head[32];
  // The caption's head reads "ID 0xFLAGS ", e.g. id 7 with flags 0x10 gives "7 0x10 "; 32 bytes
  // hold even "-2147483648 0xffffffff ". The data and second text are not written.
  std::snprintf(head, sizeof head, "%d 0x%x ", id, flags);
  entries_.push_back({head + std::string(caption != nullptr ? caption : ""), nullptr});
}

void TextMenuBuilder::AddSeparator() { entries_.push_back({"-", nullptr}); }

MenuBuilder* TextMenuBuilder::AddSubMenu(const char* caption, int32_t, uint32_t, uint32_t, uint32_t,
                                         const char*) {
  entries_.push_back(
      {"> " + std::string(caption != nullptr ? caption : ""), std::make_unique<TextMenuBuilder>()});
  // The pointer stays valid as entries_ grows, because the submenu is owned through unique_ptr and
  // not stored in the vector's slot.
  return entries_.back().submenu.get();
}

std::string TextMenuBuilder::Text() const {
  std::string out;
  Write(&out, 0);
  return out;
}

void TextMenuBuilder::Write(std::string* out, int depth) const {
  for (const Entry& entry : entries_) {
    out->append(static_cast<size_t>(depth) * 2, ' ');
    out->append(entry.line);
    out->push_back('\n');
    if (entry.submenu != nullptr) entry.submenu->Write(out, depth + 1);
  }
}

}  // namespace sondrel

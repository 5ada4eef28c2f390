// One element of an XmlDocument: where its tags lie in the document's text and
// how it links to its neighbours in the document's node table.
#pragma once

#include <cstdint>

namespace sondrel {

// Eight 32-bit fields, all 0 when unused. Offsets count characters (bytes)
// from the start of the document's text; links are indices into the node
// table, where 0 stands for the document itself (so 0 also means "none").
struct XmlNode {
  int32_t tagOpen = 0;   // "<" of the start tag
  int32_t tagClose = 0;  // ">" of the start tag
  int32_t endOpen = 0;   // "<" of the end tag; for an empty element its "/"
  int32_t endClose = 0;  // ">" of the end tag; for an empty element tagClose
  int32_t next = 0;      // the first "<" after the element, or the text's length
  int32_t parent = 0;    // 0 for the root element
  int32_t firstChild = 0;
  int32_t nextSibling = 0;

  // An empty element is a start tag closed by "/" and ">".
  bool IsEmpty() const { return tagClose == endOpen + 1; }
};

}  // namespace sondrel

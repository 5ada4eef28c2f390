// Writes elements at the end of a text, in exactly the layout that
// XmlDocument's edits give them, so that a whole file can be built in one
// pass instead of by edits into a growing document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sondrel {

// Appends `text` to `out` with "<", "&", ">" written as entities and, when
// `attribute` is set, also "'" and the double quote.
void AppendEncoded(std::string* out, std::string_view text, bool attribute);

// Whether an element (or attribute) of this name reads back with the same
// name and structure: not empty, no "<", ">" or double quote, not beginning
// with whitespace or one of "=\/?!", and (an element) not ending with "/".
bool IsWritableXmlName(std::string_view name, bool element);

// The layout: one line per tag, "\r\n" after each, nothing indented; an
// element without children or text is "<name/>". The text written is what
// AddChild, SetAttribute and SetContent would give for the same calls in the
// same order, so the two ways of building a file give the same bytes.
// One owner, one thread; `out` must outlive the writer.
class XmlWriter {
 public:
  explicit XmlWriter(std::string* out) : out_(out) {}

  // Starts a child of the open element (or a top-level element). False, and
  // nothing written, for a name that IsWritableXmlName refuses.
  bool Open(std::string_view name);
  // Adds name="value" to the open element's start tag; only before its first
  // child. False for a refused name or when the start tag is already closed.
  bool Attribute(std::string_view name, std::string_view value);
  // A child holding only `text` (entities written), as "<name>text</name>"
  // even when the text is empty. An end tag carries the name's first token, as
  // the edits write it ("a b" ends with "</a>").
  bool TextElement(std::string_view name, std::string_view text);
  // Text that already holds whole elements as the engine writes them, each
  // line ending in "\r\n", placed as children of the open element.
  void Elements(std::string_view text);
  // Ends the open element: "/>" when it got nothing, else its end tag.
  void Close();

  // How many elements are open.
  size_t Depth() const { return open_.size(); }

 private:
  struct OpenElement {
    std::string name;  // as the end tag carries it
    bool startClosed = false;
  };
  void CloseStartTag();

  std::string* out_;
  std::vector<OpenElement> open_;
};

}  // namespace sondrel

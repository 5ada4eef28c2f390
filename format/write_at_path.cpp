/*
 * Walks a backslash path below the current element, one element part at a time: it finds a child
 * with that name or adds one, then enters it. It then writes the value as text or as an attribute,
 * and leaves once per element entered, so the cursor returns to its starting level even after a
 * failure.
 */
#include "format/write_at_path.h"

#include <string>
#include <vector>

namespace sondrel {

bool WriteAtPath(XmlDocument* document, std::string_view path, std::string_view value,
                 bool asData) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('\\', start);
    parts.push_back(path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Without asData the last part is an attribute name, so "a\b" enters only a and sets its
  // attribute b.
  const size_t elements = asData ? parts.size() : parts.size() - 1;
  size_t entered = 0;
  bool ok = true;
  for (; entered < elements; ++entered) {
    document->ResetChild();
    if (!document->FindChild(parts[entered]) && !document->AddChild(parts[entered], "")) {
      ok = false;
      break;
    }
    if (!document->Enter()) {
      ok = false;
      break;
    }
  }
  if (ok) {
    ok = asData ? document->SetContent(value, false) : document->SetAttribute(parts.back(), value);
  }
  for (size_t i = 0; i < entered; ++i) document->Leave();
  document->ResetChild();
  return ok;
}

}  // namespace sondrel

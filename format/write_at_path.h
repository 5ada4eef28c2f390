// The one helper through which the visualization files write every value:
// an element text or an attribute at a backslash path below the current
// element, creating the elements on the way.
#pragma once

#include <string_view>

#include "format/xml_document.h"

namespace sondrel {

// Splits `path` at every backslash. With `asData` every part names an
// element and `value` becomes the text of the last one; otherwise the last
// part names an attribute of the element before it (or of the current main
// element when there is only one part). Each element is looked for among the
// children from the first, and added after the last child when absent. The
// cursor ends where it started, with the child position reset. False when an
// element or attribute could not be written.
bool WriteAtPath(XmlDocument* document, std::string_view path, std::string_view value, bool asData);

}  // namespace sondrel

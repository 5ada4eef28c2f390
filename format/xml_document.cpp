/*
 * Keeps an XML text as one string plus a table of nodes holding offsets into it, so reading slices
 * the text and editing splices it. Parse fills the table in a single pass and links nodes by
 * parent, first-child and next-sibling indexes, with node 0 standing for the top level. A cursor
 * of a main element, a selected child and a depth is moved by FindNext, FindChild, Enter and
 * Leave, and every read and edit acts on it. Each edit splices text_ and then calls Shift so that
 * all offsets at or after the change move with it. AddChildren instead builds the whole new text
 * and parses it once.
 */
#include "format/xml_document.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "format/xml_writer.h"

namespace sondrel {

namespace {

// Offsets are 32-bit; `next` may equal the length, so the length stays below
// the largest offset.
constexpr int64_t kMaxTextLength = std::numeric_limits<int32_t>::max() - 1;
// Smallest capacity Splice grows text_ to, and the extra room AddChildren reserves beyond the
// combined size.
constexpr size_t kMinTextCapacity = 200;
constexpr int32_t kTextBytesPerNode = 64;  // node table room: length / 64 + 8
constexpr int32_t kMinNodeRoom = 8;

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

// A space ends a token and a special character is a one-character token on its own. Every other
// byte, '&' and '[' included, is plain and runs on inside a token.
enum CharClass : unsigned char { kPlain = 0, kSpace = 1, kSpecial = 2 };

struct CharTable {
  unsigned char cls[256] = {};
  constexpr CharTable() {
    for (unsigned char c : {' ', '\t', '\n', '\r'}) cls[c] = kSpace;
    for (unsigned char c : {'<', '>', '=', '\\', '/', '?', '!'}) cls[c] = kSpecial;
  }
};
constexpr CharTable kChars;

// The cast keeps bytes above 127 in the table's 0 to 255 range.
inline unsigned char ClassOf(char c) { return kChars.cls[static_cast<unsigned char>(c)]; }

struct Entity {
  std::string_view name;  // after "&", with the ";"
  char character;
};
// Tried in this order when reading.
constexpr Entity kEntities[] = {
    {"lt;", '<'}, {"amp;", '&'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'},
};

// True when an element token `token` is named by `name`: equal over the
// token's length, and the name either ends there or goes on with a blank,
// "=", "/" or "[".
bool TokenNamedBy(std::string_view token, std::string_view name) {
  // Example: token "a" is named by "a" and "a b" but not by "ab" or "b".
  if (name.size() < token.size() || name.compare(0, token.size(), token) != 0) return false;
  if (name.size() == token.size()) return true;
  const char after = name[token.size()];
  return after == ' ' || after == '=' || after == '/' || after == '[';
}

// An unknown entity keeps its '&' and everything after it, so "a&x;b" stays "a&x;b", while
// "1&lt;2" becomes "1<2". Only the five named entities are read; numeric ones pass through
// unchanged.
std::string Decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t at = 0;
  while (at < raw.size()) {
    const size_t amp = raw.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(at));
      break;
    }
    out.append(raw.substr(at, amp - at));
    at = amp + 1;
    const std::string_view rest = raw.substr(at);
    char decoded = '&';
    for (const Entity& entity : kEntities) {
      if (rest.size() >= entity.name.size() &&
          rest.compare(0, entity.name.size(), entity.name) == 0) {
        decoded = entity.character;
        at += entity.name.size();
        break;
      }
    }
    out.push_back(decoded);
  }
  return out;
}

std::string Encode(std::string_view text, bool attribute) {
  std::string out;
  AppendEncoded(&out, text, attribute);
  return out;
}

// For a string, end is past the closing quote and length counts only the characters between the
// quotes; for any other token, end is just past its last character.
struct Token {
  int32_t start = 0;  // first character (for a string: after the quote)
  int32_t length = 0;
  int32_t end = 0;  // where the next token is looked for
  bool found = false;
  bool isString = false;
};

// The token that starts at or after `from` (after whitespace) and ends
// before `limit`.
inline Token ScanToken(const char* s, int32_t from, int32_t limit) {
  Token token;
  int32_t p = from;
  while (p < limit && ClassOf(s[p]) == kSpace) ++p;
  token.start = p;
  token.end = p;
  if (p >= limit) return token;
  if (s[p] == '"') {
    token.isString = true;
    token.start = p + 1;
    const void* quote = std::memchr(s + p + 1, '"', static_cast<size_t>(limit - p - 1));
    if (quote == nullptr) {
      token.length = limit - p - 1;
      token.end = limit;
      return token;  // unterminated: not found
    }
    const int32_t close = static_cast<int32_t>(static_cast<const char*>(quote) - s);
    token.length = close - token.start;
    token.end = close + 1;
    token.found = true;
    return token;
  }
  token.found = true;
  if (ClassOf(s[p]) == kSpecial) {
    token.length = 1;
    token.end = p + 1;
    return token;
  }
  int32_t q = p + 1;
  while (q < limit && ClassOf(s[q]) == kPlain) ++q;
  token.length = q - p;
  token.end = q;
  return token;
}

std::string WithName(std::string_view before, std::string_view name, std::string_view after) {
  std::string message(before);
  message.append(name);
  message.append(after);
  return message;
}

// Where the text after "<?" or "<!" (the one-character tag name `name`)
// goes on: after "?>", "]]>", "-->" or ">" as the marker asks; -1 when the
// marker is not found.
int32_t EndOfMarkup(std::string_view text, const Token& name) {
  const int32_t length = static_cast<int32_t>(text.size());
  std::string_view marker = "?>";
  if (text[static_cast<size_t>(name.start)] == '!') {
    const char following = name.end < length ? text[static_cast<size_t>(name.end)] : '\0';
    marker = following == '['   ? std::string_view("]]>")
             : following == '-' ? std::string_view("-->")
                                : std::string_view(">");
  }
  const size_t end = text.find(marker, static_cast<size_t>(name.end));
  if (end == std::string_view::npos) return -1;
  return static_cast<int32_t>(end + marker.size());
}

// Reads the end tag of the element named `tagName` whose "</" is at `lt`
// (`name` is the "/" token): where its ">" is, or -1 when its tokens run to
// the end of the text, and where its last token starts. False with the
// parser's message when the tag names another element or has no name.
bool ReadEndTag(const char* s, int32_t length, int32_t lt, const Token& name,
                std::string_view tagName, int32_t* close, int32_t* lastToken,
                std::string* failure) {
  const auto nameLength = static_cast<int32_t>(tagName.size());
  *close = -1;
  *lastToken = name.start;
  const int32_t tight = lt + 2;  // "</name>" as the engine writes it
  if (name.start == lt + 1 && static_cast<int64_t>(tight) + nameLength < length &&
      std::memcmp(s + tight, tagName.data(), tagName.size()) == 0 && s[tight + nameLength] == '>') {
    *close = tight + nameLength;
    return true;
  }
  int32_t count = 1;
  int32_t at = name.end;
  for (;;) {
    const Token token = ScanToken(s, at, length);
    if (!token.found) break;
    ++count;
    at = token.end;
    *lastToken = token.isString ? token.start - 1 : token.start;
    const std::string_view text(s + token.start, static_cast<size_t>(token.length));
    if (count == 2) {
      if (!token.isString && !TokenNamedBy(tagName, text)) {
        *failure = WithName("End tag does not correspond to ", tagName, "");
        return false;
      }
    } else if (!token.isString && text == ">") {
      *close = token.start;
      break;
    }
  }
  if (count < 2) {
    *failure = WithName("End tag not completed for element ", tagName, "");
    return false;
  }
  return true;
}

}  // namespace

// Node 0 is the top level: its firstChild is the root, and a table holding only node 0 means there
// is no document.
XmlDocument::XmlDocument() : nodes_(1) {}

// ==== Parsing =============================================================

int32_t XmlDocument::FirstLessThan(int32_t from) const {
  const int32_t length = static_cast<int32_t>(text_.size());
  if (from >= length) return length;
  const void* lt = std::memchr(text_.data() + from, '<', static_cast<size_t>(length - from));
  return lt == nullptr ? length : static_cast<int32_t>(static_cast<const char*>(lt) - text_.data());
}

// Grows the table by half its capacity at a time. nextFree_ moves with every emplace, so it stays
// equal to the table's size. A reallocation here moves the nodes, so a reference into nodes_ taken
// before the call must be fetched again.
int32_t XmlDocument::NewNode() {
  if (nodes_.size() == nodes_.capacity()) {
    nodes_.reserve(nodes_.capacity() + std::max<size_t>(nodes_.capacity() / 2, 1));
  }
  nodes_.emplace_back();
  return nextFree_++;
}

// Only the node table is reset, so HasRoot turns false while text_ keeps the rejected text.
// Returning false lets each parse error be a single return.
bool XmlDocument::Fail(std::string message) {
  error_ = std::move(message);
  nodes_.resize(1);
  nodes_[0] = XmlNode{};
  nextFree_ = 1;
  return false;
}

// Resets the cursor to no element at depth 0 before reading. The table is reserved at one node per
// 64 bytes plus 8, so a 6400-byte text starts with room for 108 nodes.
bool XmlDocument::Parse(std::string_view text) {
  text_.assign(text.data(), text.size());
  error_.clear();
  main_ = 0;
  child_ = 0;
  depth_ = 0;
  nodes_.clear();
  nodes_.emplace_back();
  nextFree_ = 1;
  if (static_cast<int64_t>(text.size()) > kMaxTextLength) return Fail("Document too large");
  const int32_t length = static_cast<int32_t>(text_.size());
  nodes_.reserve(static_cast<size_t>(length / kTextBytesPerNode + kMinNodeRoom));

  const char* s = text_.data();
  // The element whose children are being read (0: the top level), the child
  // read last inside it (0: none yet), where the next tag is looked for and,
  // when already known, where its "<" is. Nesting lives in the parent links,
  // so depth costs no stack. While an element is open, its endOpen and
  // endClose hold the start and length of its tag name.
  int32_t parent = 0;
  int32_t previous = 0;
  int32_t scan = 0;
  int32_t knownLt = -1;
  for (;;) {
    const int32_t lt = knownLt >= 0 ? knownLt : FirstLessThan(scan);
    knownLt = -1;
    // Running out of text is an error both before any element and while one is still open.
    if (lt >= length) {
      if (parent == 0) return Fail("Element tag not found");
      return Fail(WithName("End tag of ", TagName(parent), " element not found"));
    }
    const Token name = ScanToken(s, lt + 1, length);
    if (!name.found) return Fail("Abrupt end within tag");
    if (name.isString) return Fail("Tag starts with quote");
    const char first = s[name.start];

    // Declarations, comments and CDATA sections are skipped wherever they appear, including before
    // the root; they produce no node.
    if (name.length == 1 && (first == '?' || first == '!')) {
      scan = EndOfMarkup(text_, name);
      if (scan < 0) return Fail("End of tag not found");
      continue;
    }

    if (name.length == 1 && first == '/') {
      if (parent == 0) return Fail("Element tag not found");
      XmlNode& element = nodes_[static_cast<size_t>(parent)];
      const std::string_view tagName(s + element.endOpen, static_cast<size_t>(element.endClose));
      int32_t close = -1;
      int32_t lastToken = 0;
      std::string failure;
      if (!ReadEndTag(s, length, lt, name, tagName, &close, &lastToken, &failure))
        return Fail(std::move(failure));
      // From here endOpen is the '<' of "</", and endClose is the end tag's '>', or where its last
      // token starts when it has none.
      element.endOpen = lt;
      element.endClose = close >= 0 ? close : lastToken;
      // next is the first '<' after the end tag, or the length. InsertElement places a following
      // sibling at this offset.
      element.next = FirstLessThan(element.endClose);
      // The '<' just found is handed to the next round so it is not searched for twice.
      knownLt = element.next > element.endClose ? element.next : -1;
      scan = element.endClose + 1;
      if (close < 0) {
        // The end tag's tokens ran to the end of the text (an open string
        // swallows the rest), so nothing is left for the parent to read:
        // otherwise a quote added later would change where this tag ends.
        knownLt = -1;
        scan = length;
      }
      // Once the root's end tag is read the loop stops; text after it stays in text_ but yields no
      // nodes.
      previous = parent;
      parent = element.parent;
      if (parent == 0) break;
      continue;
    }

    // The first '>' after the name closes the start tag, whether or not it lies inside a quoted
    // value; the byte right after the name is tried before searching.
    int32_t gt = name.end;
    if (gt >= length || s[gt] != '>') {
      const void* found = std::memchr(s + name.end, '>', static_cast<size_t>(length - name.end));
      if (found == nullptr) return Fail("End of tag not found");
      gt = static_cast<int32_t>(static_cast<const char*>(found) - s);
    }
    const int32_t index = NewNode();
    XmlNode& element = nodes_[static_cast<size_t>(index)];
    element.tagOpen = lt;
    element.tagClose = gt;
    element.parent = parent;
    // The first element read inside a parent, or the root under node 0, becomes firstChild; each
    // later one is chained from the one before.
    if (previous == 0) {
      nodes_[static_cast<size_t>(parent)].firstChild = index;
    } else {
      nodes_[static_cast<size_t>(previous)].nextSibling = index;
    }
    // A '/' just before '>' makes an empty element whose endOpen is that '/' and endClose the '>',
    // so "<q/>" at 0 gets tagClose 3, endOpen 2 and endClose 3. An empty root ends the parse as a
    // closed one does.
    if (s[gt - 1] == '/') {
      element.endOpen = gt - 1;
      element.endClose = gt;
      element.next = FirstLessThan(gt);
      knownLt = element.next;
      scan = gt + 1;
      previous = index;
      if (parent == 0) break;
      continue;
    }
    element.endOpen = name.start;
    element.endClose = name.length;
    parent = index;
    previous = 0;
    scan = gt + 1;
  }
  return true;
}

bool XmlDocument::HasRoot() const { return nodes_[0].firstChild != 0; }

// ==== Navigation ==========================================================

std::string_view XmlDocument::TagName(int32_t node) const {
  if (node <= 0 || node >= nextFree_) return {};
  const XmlNode& element = nodes_[static_cast<size_t>(node)];
  const Token token = ScanToken(text_.data(), element.tagOpen + 1, element.tagClose);
  if (!token.found || token.isString) return {};
  return std::string_view(text_.data() + token.start, static_cast<size_t>(token.length));
}

bool XmlDocument::NameMatches(int32_t node, std::string_view name) const {
  const std::string_view tagName = TagName(node);
  return !tagName.empty() && TokenNamedBy(tagName, name);
}

// Steps are split at '/'. For each step, the first sibling from first that the step names is
// taken; an empty step or "*" takes the first element of any name. The next step then searches
// that element's children. A leading '/' starts at the root, so "/KXV/Layer" needs the root itself
// to match KXV. Returns 0 when a step finds nothing.
int32_t XmlDocument::Find(int32_t first, std::string_view path) const {
  if (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
    first = nodes_[0].firstChild;
  }
  for (;;) {
    const size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    const bool any = step.empty() || step == "*";
    int32_t found = 0;
    for (int32_t node = first; node != 0; node = nodes_[static_cast<size_t>(node)].nextSibling) {
      if (any || NameMatches(node, step)) {
        found = node;
        break;
      }
    }
    // Only the first element matching a step is descended into.
    if (found == 0 || slash == std::string_view::npos) return found;
    path.remove_prefix(slash + 1);
    first = nodes_[static_cast<size_t>(found)].firstChild;
  }
}

// Searches the siblings after main, or from the root when there is no main yet, so FindNext("")
// right after a parse selects the root. On failure the cursor is left as it was.
bool XmlDocument::FindNext(std::string_view path) {
  const int32_t first =
      main_ != 0 ? nodes_[static_cast<size_t>(main_)].nextSibling : nodes_[0].firstChild;
  const int32_t found = Find(first, path);
  if (found == 0) return false;
  main_ = found;
  child_ = 0;
  return true;
}

// Searches from the sibling after the selected child, else from main's first child, so repeated
// calls walk forward through matches. Without a main the root becomes main first, and depth is not
// changed.
bool XmlDocument::FindChild(std::string_view path) {
  if (main_ == 0) {
    if (!HasRoot()) return false;
    main_ = nodes_[0].firstChild;
    child_ = 0;
  }
  const int32_t first = child_ != 0 ? nodes_[static_cast<size_t>(child_)].nextSibling
                                    : nodes_[static_cast<size_t>(main_)].firstChild;
  const int32_t found = Find(first, path);
  if (found == 0) return false;
  child_ = found;
  return true;
}

// Without a selected child the first child is taken. The entered element becomes main with no
// child selected, and depth counts the levels entered.
bool XmlDocument::Enter() {
  if (child_ == 0 && !FindChild("")) return false;
  main_ = child_;
  child_ = 0;
  ++depth_;
  return true;
}

// The element left becomes the selected child, so a following FindChild or AddChild continues
// after it. Leave is refused at depth 0, so the cursor never rises above the level where entering
// began.
bool XmlDocument::Leave() {
  if (main_ == 0 || depth_ < 1) return false;
  child_ = main_;
  main_ = nodes_[static_cast<size_t>(main_)].parent;
  --depth_;
  return true;
}

// ==== Reading =============================================================

std::string XmlDocument::ElementName() const { return std::string(TagName(main_)); }

std::string XmlDocument::ChildName() const { return std::string(TagName(child_)); }

namespace {

// Calls visit(name, raw value) for each name="value" of the start tag whose
// name ends at `from`, up to `limit`, until visit returns false. A name with
// no "=" and a quoted value after it is passed over.
template <typename Visit>
void ScanAttributes(const char* s, int32_t from, int32_t limit, Visit visit) {
  int32_t at = from;
  for (;;) {
    const Token token = ScanToken(s, at, limit);
    if (!token.found) return;
    at = token.end;
    if (token.isString) continue;
    const Token equals = ScanToken(s, at, limit);
    if (!equals.found || equals.isString || s[equals.start] != '=') continue;
    const Token value = ScanToken(s, equals.end, limit);
    if (!value.found || !value.isString) continue;
    at = value.end;
    if (!visit(std::string_view(s + token.start, static_cast<size_t>(token.length)),
               std::string_view(s + value.start, static_cast<size_t>(value.length)))) {
      return;
    }
  }
}

}  // namespace

// The first attribute with exactly this name wins; a missing attribute and an empty value both
// give an empty string. Scanning starts after the tag's name token and stops at tagClose.
std::string XmlDocument::Attribute(std::string_view name) const {
  std::string found;
  if (main_ == 0) return found;
  const XmlNode& element = nodes_[static_cast<size_t>(main_)];
  const char* s = text_.data();
  ScanAttributes(s, ScanToken(s, element.tagOpen + 1, element.tagClose).end, element.tagClose,
                 [&](std::string_view key, std::string_view raw) {
                   if (key != name) return true;
                   found = Decode(raw);
                   return false;
                 });
  return found;
}

// Pairs come in tag order with decoded values; a repeated name appears once per occurrence.
std::vector<std::pair<std::string, std::string>> XmlDocument::Attributes() const {
  std::vector<std::pair<std::string, std::string>> attributes;
  if (main_ == 0) return attributes;
  const XmlNode& element = nodes_[static_cast<size_t>(main_)];
  const char* s = text_.data();
  ScanAttributes(s, ScanToken(s, element.tagOpen + 1, element.tagClose).end, element.tagClose,
                 [&](std::string_view key, std::string_view raw) {
                   attributes.emplace_back(std::string(key), Decode(raw));
                   return true;
                 });
  return attributes;
}

// Returns empty for an element with children or an empty tag. After any leading blanks, a CDATA
// section is returned raw up to its first "]]>", so "<a> <![CDATA[x<y]]></a>" gives "x<y". Any
// other content is decoded whole, blanks included.
std::string XmlDocument::ContentOf(int32_t node) const {
  if (node <= 0 || node >= nextFree_) return {};
  const XmlNode& element = nodes_[static_cast<size_t>(node)];
  if (element.firstChild != 0 || element.IsEmpty()) return {};
  const std::string_view inside(text_.data() + element.tagClose + 1,
                                static_cast<size_t>(element.endOpen - element.tagClose - 1));
  size_t p = 0;
  while (p < inside.size() && ClassOf(inside[p]) == kSpace) ++p;
  if (inside.size() - p >= kCdataOpen.size() + kCdataClose.size() &&
      inside.compare(p, kCdataOpen.size(), kCdataOpen) == 0) {
    const size_t from = p + kCdataOpen.size();
    const size_t close = inside.find(kCdataClose, from);
    if (close != std::string_view::npos) return std::string(inside.substr(from, close - from));
  }
  return Decode(inside);
}

std::string XmlDocument::Content() const { return ContentOf(main_); }

std::string XmlDocument::ChildContent() const { return ContentOf(child_); }

// ==== Editing =============================================================

bool XmlDocument::Splice(int32_t at, int32_t removed, std::string_view inserted) {
  const int64_t newLength =
      static_cast<int64_t>(text_.size()) - removed + static_cast<int64_t>(inserted.size());
  if (newLength > kMaxTextLength) return false;
  const size_t needed = static_cast<size_t>(newLength);
  if (needed > text_.capacity()) {
    text_.reserve(std::max({needed, text_.capacity() + text_.capacity() / 2, kMinTextCapacity}));
  }
  text_.replace(static_cast<size_t>(at), static_cast<size_t>(removed), inserted);
  return true;
}

// Moves every tag, end-tag and next offset at or past from by delta. Indexes (parent, children,
// siblings) are left alone, and node 0 is skipped. An offset equal to from moves too, so whatever
// sat at an insertion point stays with its element.
void XmlDocument::Shift(int32_t from, int32_t delta) {
  if (delta == 0) return;
  for (int32_t i = 1; i < nextFree_; ++i) {
    XmlNode& node = nodes_[static_cast<size_t>(i)];
    for (int32_t* offset :
         {&node.tagOpen, &node.tagClose, &node.endOpen, &node.endClose, &node.next}) {
      if (*offset >= from) *offset += delta;
    }
  }
}

int32_t XmlDocument::OpenEmpty(int32_t node, std::string_view inside) {
  // "<name .../>" becomes "<name ...>INSIDE</name>": the "/" is replaced and
  // the ">" that closed the empty tag closes the end tag. A start tag that
  // already ends in "//>" keeps a blank before its new ">", else it would
  // still read as empty.
  const std::string name(TagName(node));
  const int32_t slash = nodes_[static_cast<size_t>(node)].endOpen;
  const bool blank = slash > 0 && text_[static_cast<size_t>(slash - 1)] == '/';
  std::string replacement = blank ? " >" : ">";
  replacement.append(inside).append("</").append(name);
  if (!Splice(slash, 1, replacement)) return -1;
  // The shift starts after the '/', so the old '>' and everything behind it move by the growth;
  // the node's own offsets are then set afresh.
  Shift(slash + 1, static_cast<int32_t>(replacement.size()) - 1);
  // Example: "<q/>" at 0 with empty inside becomes "<q></q>", with tagClose 2, endOpen 3 and
  // endClose 6, and the return value 3 is where inside begins.
  XmlNode& element = nodes_[static_cast<size_t>(node)];
  element.tagClose = slash + (blank ? 1 : 0);
  element.endOpen = element.tagClose + 1 + static_cast<int32_t>(inside.size());
  element.endClose = element.endOpen + 2 + static_cast<int32_t>(name.size());
  return element.tagClose + 1;
}

// Writes the element as one line ending in CRLF. It goes after the sibling after, else before the
// parent's first child, else inside the parent's opened empty tag, else before the parent's end
// tag (at 0 for a root in an empty text). Returns the new node's index, or 0 when the text would
// grow too large.
int32_t XmlDocument::InsertElement(int32_t parent, int32_t after, std::string_view name,
                                   std::string_view text) {
  const std::string encoded = Encode(text, false);
  std::string line = "<";
  line.append(name);
  if (text.empty()) {
    line.append("/>\r\n");
  } else {
    line.append(">").append(encoded).append("</").append(name).append(">\r\n");
  }
  const int32_t lineLength = static_cast<int32_t>(std::min<size_t>(line.size(), kMaxTextLength));
  const int32_t nameLength = static_cast<int32_t>(std::min<size_t>(name.size(), kMaxTextLength));

  int32_t at = 0;  // where the new element's "<" lands
  XmlNode* up = parent != 0 ? &nodes_[static_cast<size_t>(parent)] : nullptr;
  // Inserting at the sibling's next keeps the blanks after it in front of the new line. The shift
  // also moves that next, so it is set back to point at the new element.
  if (after != 0) {
    const int32_t p = nodes_[static_cast<size_t>(after)].next;
    if (!Splice(p, 0, line)) return 0;
    Shift(p, lineLength);
    nodes_[static_cast<size_t>(after)].next = p;
    at = p;
  } else if (up != nullptr && up->firstChild != 0) {
    const int32_t p = nodes_[static_cast<size_t>(up->firstChild)].tagOpen;
    if (!Splice(p, 0, line)) return 0;
    Shift(p, lineLength);
    at = p;
  } else if (up != nullptr && up->IsEmpty()) {
    // The line is preceded by CRLF, so the new '<' sits two bytes past where the opened content
    // begins.
    const int32_t inside = OpenEmpty(parent, "\r\n" + line);
    if (inside < 0) return 0;
    at = inside + 2;
  } else {
    const int32_t p = up != nullptr ? up->endOpen : 0;
    if (!Splice(p, 0, line)) return 0;
    Shift(p, lineLength);
    at = p;
  }

  // The node is made only after the text moved, so the shift cannot touch its offsets. owner is
  // fetched after NewNode because the table may have reallocated.
  const int32_t index = NewNode();
  XmlNode& node = nodes_[static_cast<size_t>(index)];
  node.tagOpen = at;
  // Example: "<p>1</p>" at 0 gives tagClose 2, endOpen 4 and endClose 7, while "<q/>" at 0 gives
  // tagClose 3 and endOpen 2.
  if (text.empty()) {
    node.tagClose = at + nameLength + 2;
    node.endOpen = node.tagClose - 1;
    node.endClose = node.tagClose;
  } else {
    node.tagClose = at + nameLength + 1;
    node.endOpen = node.tagClose + 1 + static_cast<int32_t>(encoded.size());
    node.endClose = node.endOpen + 2 + nameLength;
  }
  node.next = at + lineLength;
  node.parent = parent;
  XmlNode& owner = nodes_[static_cast<size_t>(parent)];
  // With no sibling to follow, the new node becomes the first child, matching where its text went.
  if (after != 0) {
    XmlNode& sibling = nodes_[static_cast<size_t>(after)];
    node.nextSibling = sibling.nextSibling;
    sibling.nextSibling = index;
  } else {
    node.nextSibling = owner.firstChild;
    owner.firstChild = index;
  }
  return index;
}

// Without a main element and with no root yet, the text is replaced by a new root element; a
// document that has a root but no main refuses. Otherwise the element goes right after main, under
// main's parent, and becomes main. A name refused by IsWritableXmlName writes nothing.
bool XmlDocument::AddSibling(std::string_view name, std::string_view text) {
  if (!IsWritableXmlName(name, true)) return false;
  if (main_ == 0) {
    if (HasRoot()) return false;
    text_.clear();
    nodes_.resize(1);
    nodes_[0] = XmlNode{};
    nextFree_ = 1;
    const int32_t root = InsertElement(0, 0, name, text);
    if (root == 0) return false;
    main_ = root;
    child_ = 0;
    return true;
  }
  const int32_t parent = nodes_[static_cast<size_t>(main_)].parent;
  if (parent == 0) return false;  // the root has no siblings
  const int32_t added = InsertElement(parent, main_, name, text);
  if (added == 0) return false;
  main_ = added;
  child_ = 0;
  return true;
}

// With a child selected, the new element goes right after it; otherwise it goes after main's last
// child, or becomes main's first child when there is none. The new element becomes the selected
// child, so successive calls add in order.
bool XmlDocument::AddChild(std::string_view name, std::string_view text) {
  if (main_ == 0 || !IsWritableXmlName(name, true)) return false;
  int32_t parent = main_;
  int32_t after = child_;
  if (after != 0) {
    parent = nodes_[static_cast<size_t>(after)].parent;
  } else {
    for (int32_t node = nodes_[static_cast<size_t>(main_)].firstChild; node != 0;
         node = nodes_[static_cast<size_t>(node)].nextSibling) {
      after = node;
    }
  }
  const int32_t added = InsertElement(parent, after, name, text);
  if (added == 0) return false;
  child_ = added;
  return true;
}

// Each call adds name="value" at the end of the start tag, before the '/' of an empty tag or
// before '>'. Nothing already there is looked at or removed. The shift from at moves that '/' or
// '>' and everything after it.
bool XmlDocument::SetAttribute(std::string_view name, std::string_view value) {
  if (main_ == 0 || !IsWritableXmlName(name, false)) return false;
  std::string attribute = " ";
  attribute.append(name).append("=\"").append(Encode(value, true)).append("\"");
  const XmlNode& element = nodes_[static_cast<size_t>(main_)];
  const int32_t at = element.IsEmpty() ? element.endOpen : element.tagClose;
  if (!Splice(at, 0, attribute)) return false;
  Shift(at, static_cast<int32_t>(attribute.size()));
  return true;
}

// Refused when main has children. CDATA is used only if the text holds no "]]>"; otherwise the
// text is encoded. Content between the tags is replaced, and offsets from the end tag on move by
// the size difference, so setting "<a>old</a>" to "news" shifts from 6 by 1. An empty tag is
// opened instead, so empty text turns "<e/>" into "<e></e>".
bool XmlDocument::SetContent(std::string_view text, bool cdata) {
  if (main_ == 0 || nodes_[static_cast<size_t>(main_)].firstChild != 0) return false;
  std::string content;
  if (cdata && text.find(kCdataClose) == std::string_view::npos) {
    content.append(kCdataOpen).append(text).append(kCdataClose);
  } else {
    content = Encode(text, false);
  }
  XmlNode& element = nodes_[static_cast<size_t>(main_)];
  if (!element.IsEmpty()) {
    const int32_t from = element.tagClose + 1;
    const int32_t to = element.endOpen;
    if (!Splice(from, to - from, content)) return false;
    Shift(to, static_cast<int32_t>(content.size()) - (to - from));
    return true;
  }
  return OpenEmpty(main_, content) >= 0;
}

// Inserts elements where successive AddChild calls would put them, then parses the result once.
// Empty input succeeds without change. No main, a failed parse, or a last child of main that does
// not start inside the inserted text leaves the document as it was. On success main is the same
// element, the last new child is selected, and depth is kept.
bool XmlDocument::AddChildren(std::string_view elements) {
  if (main_ == 0) return false;
  if (elements.empty()) return true;
  const XmlNode& parent = nodes_[static_cast<size_t>(main_)];
  int32_t last = 0;
  for (int32_t node = parent.firstChild; node != 0;
       node = nodes_[static_cast<size_t>(node)].nextSibling) {
    last = node;
  }
  // The same text that AddChild would give for each element in turn: after
  // the last child, else before the end tag, else in an opened empty tag.
  std::string text;
  text.reserve(text_.size() + elements.size() + kMinTextCapacity);
  size_t from = 0;
  if (last != 0 || !parent.IsEmpty()) {
    const size_t at =
        static_cast<size_t>(last != 0 ? nodes_[static_cast<size_t>(last)].next : parent.endOpen);
    text.append(text_, 0, at);
    from = text.size();
    text.append(elements).append(text_, at);
  } else {
    // As in OpenEmpty, a tag ending in "//>" keeps a blank before its new '>'. The text copied
    // from slash + 1 starts with the old '>', which now closes "</name".
    const size_t slash = static_cast<size_t>(parent.endOpen);
    const bool blank = slash > 0 && text_[slash - 1] == '/';
    text.append(text_, 0, slash).append(blank ? " >" : ">").append("\r\n");
    from = text.size();
    text.append(elements).append("</").append(TagName(main_)).append(text_, slash + 1);
  }
  if (static_cast<int64_t>(text.size()) > kMaxTextLength) return false;

  // One fresh parse of the new text costs what one edit costs, however many
  // elements arrive; the cursor is found again by main's start offset, which
  // lies before the change.
  const int32_t mainOpen = parent.tagOpen;
  XmlDocument edited;
  if (!edited.Parse(text)) return false;
  int32_t newMain = 0;
  for (int32_t i = 1; i < edited.nextFree_ && newMain == 0; ++i) {
    if (edited.nodes_[static_cast<size_t>(i)].tagOpen == mainOpen) newMain = i;
  }
  if (newMain == 0) return false;
  int32_t newLast = 0;
  for (int32_t node = edited.nodes_[static_cast<size_t>(newMain)].firstChild; node != 0;
       node = edited.nodes_[static_cast<size_t>(node)].nextSibling) {
    newLast = node;
  }
  if (newLast == 0 ||
      edited.nodes_[static_cast<size_t>(newLast)].tagOpen < static_cast<int32_t>(from)) {
    return false;  // the elements did not read back as children of main
  }
  // The move replaces text, table and cursor together, so the cursor fields are set again, with
  // the depth saved from before the move.
  const int32_t depth = depth_;
  *this = std::move(edited);
  main_ = newMain;
  child_ = newLast;
  depth_ = depth;
  return true;
}

}  // namespace sondrel

#include "format/xml_writer.h"

namespace sondrel {

namespace {

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsSpecial(char c) {
  return c == '<' || c == '>' || c == '=' || c == '\\' || c == '/' || c == '?' || c == '!';
}

// The element's name as its end tag carries it: the first token of `name`,
// up to whitespace or a special character, as the edits write it.
std::string_view TagToken(std::string_view name) {
  size_t length = 0;
  while (length < name.size() && !IsWhitespace(name[length]) && !IsSpecial(name[length])) ++length;
  return name.substr(0, length);
}

}  // namespace

void AppendEncoded(std::string* out, std::string_view text, bool attribute) {
  out->reserve(out->size() + text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out->append("&lt;");
        break;
      case '&':
        out->append("&amp;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '\'':
        out->append(attribute ? "&apos;" : "'");
        break;
      case '"':
        out->append(attribute ? "&quot;" : "\"");
        break;
      default:
        out->push_back(c);
        break;
    }
  }
}

bool IsWritableXmlName(std::string_view name, bool element) {
  if (name.empty() || IsWhitespace(name.front()) || IsSpecial(name.front())) return false;
  if (name.find_first_of("<>\"") != std::string_view::npos) return false;
  return !(element && name.back() == '/');
}

void XmlWriter::CloseStartTag() {
  if (!open_.empty() && !open_.back().startClosed) {
    out_->append(">\r\n");
    open_.back().startClosed = true;
  }
}

bool XmlWriter::Open(std::string_view name) {
  if (!IsWritableXmlName(name, true)) return false;
  CloseStartTag();
  out_->push_back('<');
  out_->append(name);
  open_.push_back({std::string(TagToken(name)), false});
  return true;
}

bool XmlWriter::Attribute(std::string_view name, std::string_view value) {
  if (open_.empty() || open_.back().startClosed || !IsWritableXmlName(name, false)) return false;
  out_->push_back(' ');
  out_->append(name);
  out_->append("=\"");
  AppendEncoded(out_, value, true);
  out_->push_back('"');
  return true;
}

bool XmlWriter::TextElement(std::string_view name, std::string_view text) {
  if (!IsWritableXmlName(name, true)) return false;
  CloseStartTag();
  out_->push_back('<');
  out_->append(name);
  out_->push_back('>');
  AppendEncoded(out_, text, false);
  out_->append("</");
  out_->append(TagToken(name));
  out_->append(">\r\n");
  return true;
}

void XmlWriter::Elements(std::string_view text) {
  if (text.empty()) return;
  CloseStartTag();
  out_->append(text);
}

void XmlWriter::Close() {
  if (open_.empty()) return;
  if (open_.back().startClosed) {
    out_->append("</");
    out_->append(open_.back().name);
    out_->append(">\r\n");
  } else {
    out_->append("/>\r\n");
  }
  open_.pop_back();
}

}  // namespace sondrel

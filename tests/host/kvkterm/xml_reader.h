// A strict little XML reader for checking generated documents: elements,
// quoted attributes, text and the five predefined entities plus character
// references. Anything else (an unclosed or mismatched tag, a bare & or <,
// a second root) is an error.
#pragma once

#include <stdlib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kvkterm {

// Reads one XML document by recursive descent into a tree that can be searched by attribute or
// class. The reader walks its text with a single shared position; Element() consumes a start tag,
// then calls itself for each child until the matching end tag. The first failure records a message
// and moves the position to the end of the text, so the loops still open run out instead of
// reading on. Callers must check error() after Parse(), since a failed parse can still return a
// partly filled tree.
struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // the element's own text, entities decoded
  std::vector<XmlElement> children;

  std::string Attribute(const std::string& key) const {
    const auto found = attributes.find(key);
    return found == attributes.end() ? "" : found->second;
  }
  bool HasClass(const std::string& cls) const {
    // The blanks padded on both sides make only whole words match: "key wide" becomes " key wide
    // ", which holds " key " but not " ke ".
    const std::string classes = " " + Attribute("class") + " ";
    return classes.find(" " + cls + " ") != std::string::npos;
  }
  // Every element below (and including) this one that `match` accepts.
  void Collect(const std::function<bool(const XmlElement&)>& match,
               std::vector<const XmlElement*>& found) const {
    if (match(*this)) found.push_back(this);
    for (const XmlElement& child : children) child.Collect(match, found);
  }
  // The pointers lead into this tree and hold only while it lives and no children vector in it
  // changes.
  std::vector<const XmlElement*> WithClass(const std::string& cls) const {
    std::vector<const XmlElement*> found;
    Collect([&cls](const XmlElement& e) { return e.HasClass(cls); }, found);
    return found;
  }
};

class XmlReader {
 public:
  explicit XmlReader(std::string text) : text_(std::move(text)) {}

  // The root element; error() tells what is wrong when it is not empty.
  XmlElement Parse() {
    XmlElement root;
    SkipSpace();
    if (text_.compare(pos_, 5, "<?xml") == 0) {
      const size_t end = text_.find("?>", pos_);
      if (end == std::string::npos) return Fail("unterminated declaration"), root;
      pos_ = end + 2;
    }
    SkipSpace();
    root = Element();
    SkipSpace();
    if (error_.empty() && pos_ != text_.size()) Fail("content after the root element");
    return root;
  }
  const std::string& error() const { return error_; }

 private:
  static bool NameChar(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
  }

  void Fail(const std::string& why) {
    // Only the first failure is kept, with the offset from before the jump to the end; later ones
    // are its consequences.
    if (error_.empty()) error_ = why + " at offset " + std::to_string(pos_);
    pos_ = text_.size();
  }
  void SkipSpace() {
    while (pos_ < text_.size() && isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  std::string Name() {
    const size_t start = pos_;
    while (pos_ < text_.size() && NameChar(text_[pos_])) ++pos_;
    if (start == pos_) Fail("name expected");
    return text_.substr(start, pos_ - start);
  }
  // After '&': one entity, decoded.
  std::string Entity() {
    const size_t end = text_.find(';', pos_);
    // Eight characters are enough for #x10FFFF, the highest character reference; the limit keeps a
    // stray & from pairing with a distant semicolon.
    if (end == std::string::npos || end - pos_ > 8) return Fail("bare &"), "";
    const std::string name = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    static const std::map<std::string, std::string> named = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
    if (const auto found = named.find(name); found != named.end()) return found->second;
    if (name.size() > 1 && name[0] == '#') {
      // #65 and #x41 both give 65, returned as "A"; zero, or no digits at all, falls through to
      // the failure below.
      const long code = name[1] == 'x' ? strtol(name.c_str() + 2, nullptr, 16)
                                       : strtol(name.c_str() + 1, nullptr, 10);
      if (code > 0 && code < 0x80) return std::string(1, static_cast<char>(code));
      if (code >= 0x80) return "?";  // not needed here beyond being valid
    }
    return Fail("unknown entity &" + name + ";"), "";
  }
  XmlElement Element() {
    XmlElement element;
    if (pos_ >= text_.size() || text_[pos_] != '<') return Fail("< expected"), element;
    ++pos_;
    element.name = Name();
    for (;;) {
      SkipSpace();
      if (pos_ >= text_.size()) return Fail("unterminated tag"), element;
      if (text_.compare(pos_, 2, "/>") == 0) {
        pos_ += 2;
        return element;
      }
      if (text_[pos_] == '>') {
        ++pos_;
        break;
      }
      const std::string key = Name();
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '=') return Fail("= expected"), element;
      ++pos_;
      SkipSpace();
      const char quote = pos_ < text_.size() ? text_[pos_] : 0;
      if (quote != '"' && quote != '\'') return Fail("quoted value expected"), element;
      ++pos_;
      std::string value;
      while (pos_ < text_.size() && text_[pos_] != quote) {
        const char c = text_[pos_++];
        // Tested on the raw character, so a < written as an entity is still accepted in a value.
        if (c == '<') return Fail("< in an attribute"), element;
        value += c == '&' ? Entity() : std::string(1, c);
      }
      ++pos_;
      // emplace leaves an existing key alone and reports false, which is how a duplicate shows.
      if (!element.attributes.emplace(key, value).second)
        return Fail("repeated attribute " + key), element;
    }
    // A failed child sets error_, which ends this loop in each enclosing element.
    while (error_.empty()) {
      if (pos_ >= text_.size()) return Fail("unclosed <" + element.name + ">"), element;
      // The end tag has to be tested before the plain <, or it would be read as a child.
      if (text_.compare(pos_, 2, "</") == 0) {
        pos_ += 2;
        if (Name() != element.name) return Fail("mismatched </...> for " + element.name), element;
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_] != '>') return Fail("> expected"), element;
        ++pos_;
        return element;
      }
      if (text_[pos_] == '<') {
        element.children.push_back(Element());
        continue;
      }
      const char c = text_[pos_++];
      element.text += c == '&' ? Entity() : std::string(1, c);
    }
    return element;
  }

  std::string text_;
  // Neither pos_ nor error_ is reset, so a reader is good for one Parse().
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace kvkterm

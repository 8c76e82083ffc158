// Fuzzes structured values and their JSON text, and the JSON text of the flat builder.
//
// The input is a small program that builds a value tree (objects, arrays, texts, escaped texts,
// numbers, date-times, binaries, literals, absent elements). The tree is printed in every escape
// mode and date form and the text is read back by a strict reader of JSON with the documented
// extensions: the escapes \a \v and \UXXXXXXXX, control characters copied as they are, the number
// tokens NaN +Inf -Inf and Bin(HEX) for plain binaries. What is read back must have the tree's
// shape, its keys and texts (invalid UTF-8 shown as U+FFFD), its numbers exactly, and UTF-8 only
// (ASCII only with Unicode escapes). Every node's accessors run too, and every text goes through
// the flat builder's escaping, which must read back the same way.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "basic/escape.h"
#include "fuzz/fuzz_check.h"
#include "utils/text/json_builder.h"
#include "value/svalue.h"
#include "value/value_format.h"

namespace {

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the valid UTF-8 character at the front of `s` (shortest form, no surrogates,
// at most U+10FFFF), or 0.
size_t utf8Len(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if (s.empty()) return 0;
  if (b(0) < 0x80) return 1;
  if (b(0) >= 0xC2 && b(0) <= 0xDF) return cont(1) ? 2 : 0;
  if (b(0) >= 0xE0 && b(0) <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b(0) == 0xE0 && b(1) < 0xA0) return 0;
    if (b(0) == 0xED && b(1) >= 0xA0) return 0;
    return 3;
  }
  if (b(0) >= 0xF0 && b(0) <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b(0) == 0xF0 && b(1) < 0x90) return 0;
    if (b(0) == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// `s` with every byte that does not begin a valid character replaced by U+FFFD.
std::string sanitized(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const size_t n = utf8Len(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

bool validUtf8(std::string_view s) { return sanitized(s) == s; }

// What was read back from the printed text.
struct Node {
  enum Kind { kObject, kArray, kString, kNumber, kLiteral, kBinary } kind = kLiteral;
  std::string text;               // unescaped text, number token, literal, hex of a binary
  std::vector<std::string> keys;  // of an object, with its values in `elements`
  std::vector<Node> elements;
};

// A reader of JSON with the extensions listed at the top; any fault aborts.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Node Document() {
    Node n = value();
    check(at_ == s_.size());
    return n;
  }

 private:
  char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  void expect(char c) {
    check(peek() == c && at_ < s_.size());
    ++at_;
  }
  void expectWord(std::string_view w) {
    check(s_.substr(at_).starts_with(w));
    at_ += w.size();
  }
  void blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  uint32_t hexDigits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      check(at_ < s_.size() && hex(s_[at_]) >= 0);
      v = v * 16 + static_cast<uint32_t>(hex(s_[at_++]));
    }
    return v;
  }

  std::string string() {
    expect('"');
    std::string out;
    while (true) {
      check(at_ < s_.size());
      const char c = s_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      check(at_ < s_.size());
      const char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case 'u': {
          const uint32_t cp = hexDigits(4);
          check(cp < 0xD800 || cp > 0xDFFF);
          appendUtf8(out, cp);
          break;
        }
        case 'U': {
          const uint32_t cp = hexDigits(8);
          check(cp >= 0x10000 && cp <= 0x10FFFF);
          appendUtf8(out, cp);
          break;
        }
        default:
          check(false);
      }
    }
  }

  Node value() {
    Node n;
    const char c = peek();
    if (c == '{') {
      ++at_;
      n.kind = Node::kObject;
      blanks();
      if (peek() == '}') {
        ++at_;
        return n;
      }
      while (true) {
        blanks();
        n.keys.push_back(string());
        expect(':');
        n.elements.push_back(value());
        blanks();
        if (peek() == '}') {
          ++at_;
          return n;
        }
        expect(',');
      }
    }
    if (c == '[') {
      ++at_;
      n.kind = Node::kArray;
      blanks();
      if (peek() == ']') {
        ++at_;
        return n;
      }
      while (true) {
        blanks();
        n.elements.push_back(value());
        blanks();
        if (peek() == ']') {
          ++at_;
          return n;
        }
        expect(',');
      }
    }
    if (c == '"') {
      n.kind = Node::kString;
      n.text = string();
      return n;
    }
    for (std::string_view w : {"null", "true", "false"}) {
      if (s_.substr(at_).starts_with(w)) {
        at_ += w.size();
        n.text = w;
        return n;
      }
    }
    if (s_.substr(at_).starts_with("Bin(")) {
      at_ += 4;
      n.kind = Node::kBinary;
      while (hex(peek()) >= 0 && !(peek() >= 'a' && peek() <= 'f')) n.text += s_[at_++];
      check(n.text.size() % 2 == 0);
      expect(')');
      return n;
    }
    n.kind = Node::kNumber;
    for (std::string_view w : {"NaN", "+Inf", "-Inf"}) {
      if (s_.substr(at_).starts_with(w)) {
        at_ += w.size();
        n.text = w;
        return n;
      }
    }
    // JSON number, without exponent (the printer writes plain decimals).
    const size_t start = at_;
    if (peek() == '-') ++at_;
    check(peek() >= '0' && peek() <= '9');
    if (peek() == '0') {
      ++at_;
    } else {
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    if (peek() == '.') {
      ++at_;
      check(peek() >= '0' && peek() <= '9');
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    n.text = s_.substr(start, at_ - start);
    return n;
  }

  std::string_view s_;
  size_t at_ = 0;
};

std::string hexOf(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The input as a program: each byte an operation, some followed by their operands.
class Builder {
 public:
  explicit Builder(std::string_view in) : in_(in) {}

  std::shared_ptr<value::SValue> Build() {
    auto root = value::NewObject();
    fill(root.get(), 0);
    return root;
  }
  bool plain_texts = true;      // no text needs an escape, so escape mode 0 prints JSON too
  bool held_non_ascii = false;  // an escaped text, printed as held, keeps UTF-8

 private:
  uint8_t byte() {
    if (in_.empty()) return 0;
    const uint8_t b = static_cast<uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return b;
  }
  std::string text() {
    const size_t n = std::min<size_t>(byte() % 32, in_.size());
    std::string t(in_.substr(0, n));
    in_.remove_prefix(n);
    for (char c : t) {
      if (static_cast<uint8_t>(c) < 0x20 || c == '"' || c == '\\') plain_texts = false;
    }
    if (!validUtf8(t)) plain_texts = false;
    return t;
  }
  template <typename T>
  T number() {
    uint8_t raw[sizeof(T)] = {};
    for (auto& b : raw) b = byte();
    T v;
    std::memcpy(&v, raw, sizeof v);
    return v;
  }

  // Adds children to the object or array `parent` until the input or an end operation ends it.
  void fill(value::SValue* parent, int depth) {
    while (!in_.empty()) {
      const uint8_t op = byte();
      if (op % 16 == 15) return;  // end of this container
      value::SValue* v = nullptr;
      if (parent->DataType == value::KindObject) {
        v = parent->AddMember(text());
      } else if (op % 16 == 14) {
        parent->farr.push_back(nullptr);  // an absent element
        continue;
      } else {
        v = parent->AddElement();
      }
      check(v != nullptr);
      switch (op % 16) {
        case 0:
        case 1:
          if (depth < 32) {
            if (op % 16 == 0) {
              v->SetObject();
            } else {
              v->SetArray();
            }
            fill(v, depth + 1);
          }
          break;
        case 2:
          v->SetString(text());
          break;
        case 3: {
          const std::string t = text();
          const basic::Bytes escaped = basic::EscapeJsonbyte(t, op & 0x10, basic::Bytes());
          for (uint8_t b : escaped) held_non_ascii |= b >= 0x80;
          v->SetEscapedString(std::string(escaped.begin(), escaped.end()));
          break;
        }
        case 4:
          v->SetInt(number<int64_t>());
          break;
        case 5:
          v->SetFloat(number<float>());
          break;
        case 6:
          v->SetDouble(number<double>());
          break;
        case 7:
          v->SetDateTime(number<double>());
          break;
        case 8: {
          const std::string t = text();
          const uint8_t ext = (op & 0x30) == 0x10   ? value::kBinaryObjectId
                              : (op & 0x30) == 0x20 ? value::kBinaryDecimal128
                                                    : byte();
          v->SetBinary(std::vector<uint8_t>(t.begin(), t.end()), ext);
          break;
        }
        case 9:
          v->SetBool(op & 0x10);
          break;
        default:
          break;  // null
      }
    }
  }

  std::string_view in_;
};

// The texts a printed text must read back as, in escape mode `mode`.
std::string expectedText(const std::string& held, int mode) {
  return mode == value::kEscapeAsHeld ? held : sanitized(held);
}

// Compares what was read back with the tree.
void compare(value::SValue* v, const Node& n, int mode, bool date_form) {
  if (v == nullptr) {
    check(n.kind == Node::kLiteral && n.text == "null");
    return;
  }
  switch (v->DataType) {
    case value::KindObject:
      check(n.kind == Node::kObject && n.keys.size() == v->fobject.strkvs.size());
      for (size_t i = 0; i < n.keys.size(); ++i) {
        check(n.keys[i] == expectedText(v->fobject.strkvs[i].K, mode));
        compare(v->fobject.strkvs[i].V, n.elements[i], mode, date_form);
      }
      return;
    case value::KindArray:
      check(n.kind == Node::kArray && n.elements.size() == v->farr.size());
      for (size_t i = 0; i < n.elements.size(); ++i) {
        compare(v->farr[i], n.elements[i], mode, date_form);
      }
      return;
    case value::KindString:
      check(n.kind == Node::kString && n.text == expectedText(v->fstrvalue, mode));
      return;
    case value::KindEscapedString:
      check(n.kind == Node::kString);
      check(n.text == basic::ParserEscapeStr(v->fstrvalue) ||
            v->fstrvalue.find("\\U") != std::string::npos);
      return;
    case value::KindInt:
      check(n.kind == Node::kNumber && n.text == std::to_string(v->Int()));
      return;
    case value::KindFloat:
    case value::KindDouble: {
      check(n.kind == Node::kNumber);
      const double d = v->Double();
      if (std::isnan(d)) {
        check(n.text == "NaN");
      } else if (std::isinf(d)) {
        check(n.text == (d > 0 ? "+Inf" : "-Inf"));
      } else {
        double back = 0;
        const auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), back);
        check(r.ec == std::errc() && r.ptr == n.text.data() + n.text.size());
        check(std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(d));
      }
      return;
    }
    case value::KindDateTime:
      check(n.kind == Node::kString);
      if (date_form) check(n.text.starts_with("/Date(") && n.text.ends_with(")/"));
      return;
    case value::KindBinary:
      if (v->ExtType == value::kBinaryObjectId || v->ExtType == value::kBinaryDecimal128) {
        const char* key = v->ExtType == value::kBinaryObjectId ? "$oid" : "Decimal128";
        const size_t limit = v->ExtType == value::kBinaryObjectId ? 12 : 16;
        check(n.kind == Node::kObject && n.keys.size() == 1 && n.keys[0] == key);
        std::vector<uint8_t> head(v->fbinary.begin(),
                                  v->fbinary.begin() + std::min(limit, v->fbinary.size()));
        check(n.elements[0].text == hexOf(head));
      } else {
        check(n.kind == Node::kBinary && n.text == hexOf(v->fbinary));
      }
      return;
    case value::KindNull:
      check(n.text == "null");
      return;
    case value::KindTrue:
      check(n.text == "true");
      return;
    case value::KindFalse:
      check(n.text == "false");
      return;
    default:
      check(false);
  }
}

// The accessors of every node, and the flat builder's escaping of every text.
void visitAll(value::SValue* v) {
  if (v == nullptr) return;
  if (v->DataType == value::KindString) {
    const std::string& t = v->fstrvalue;
    const std::string escaped = utils::EscapeJsonStrSimple(t);
    check(validUtf8(escaped));
    check(Reader("\"" + escaped + "\"").Document().text == sanitized(t));
    const std::string any_text = utils::ToJSONValString(utils::Any(t));
    check(any_text == "\"" + escaped + "\"");
  }
  if (v->DataType == value::KindObject) {
    for (auto& kv : v->fobject.strkvs) visitAll(kv.V);
  }
  if (v->DataType == value::KindArray) {
    for (auto* e : v->farr) visitAll(e);
  }
  v->Int();
  v->Double();
  v->DateTime();
  if (v->DataType != value::KindObject && v->DataType != value::KindArray) v->String();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Builder builder(std::string_view(reinterpret_cast<const char*>(data), size));
  auto root = builder.Build();
  for (int mode : {value::kEscapeUnicode, value::kEscapeUtf8, value::kEscapeAsHeld}) {
    for (bool date_form : {true, false}) {
      const basic::Bytes out = value::Value2FormatJson(root.get(), mode, date_form, {});
      const std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
      if (mode == value::kEscapeAsHeld && !builder.plain_texts) continue;
      check(validUtf8(text));
      if (mode == value::kEscapeUnicode && !builder.held_non_ascii) {
        for (char c : text) check(static_cast<uint8_t>(c) < 0x80);
      }
      compare(root.get(), Reader(text).Document(), mode, date_form);
    }
  }
  // String of an object is the text of escape mode 2 without the date form.
  const std::string shown = root->String();
  const basic::Bytes mode2 = value::Value2FormatJson(root.get(), value::kEscapeUtf8, false, {});
  check(shown == std::string(mode2.begin(), mode2.end()));
  visitAll(root.get());
  return 0;
}

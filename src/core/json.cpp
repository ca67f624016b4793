/*
 * Writes JSON text into a string as calls arrive. hasMembers_ is a stack with one flag per open
 * object or array. beforeValue reads it to place commas, line breaks and indentation, and
 * afterKey_ keeps the value after a Key on the key's line. close pops the stack, and closing the
 * outermost container appends a line feed. AppendDouble and AppendString format scalars and are
 * static, so they can be used without a writer.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>

#include "core/text.hpp"

namespace core {

void JsonWriter::beforeValue() {
  // A value right after Key needs no comma or line break; the key already placed them.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // At top level there is no open container, so nothing goes before the value.
  if (hasMembers_.empty()) return;
  if (hasMembers_.back()) out_ += ',';
  hasMembers_.back() = true;
  if (compact_) return;
  out_ += '\n';
  // Two spaces per open container: a member of an object inside an array gets four.
  out_.append(2 * hasMembers_.size(), ' ');
}

void JsonWriter::open(char c) {
  beforeValue();
  out_ += c;
  hasMembers_.push_back(false);
}

void JsonWriter::close(char c) {
  const bool had = hasMembers_.back();
  hasMembers_.pop_back();
  // An empty container closes on the same line as {} or []; one with members puts the closer on a
  // new line at the outer depth.
  if (had && !compact_) {
    out_ += '\n';
    out_.append(2 * hasMembers_.size(), ' ');
  }
  out_ += c;
  if (hasMembers_.empty()) out_ += '\n';
}

void JsonWriter::BeginObject() { open('{'); }
void JsonWriter::EndObject() { close('}'); }
void JsonWriter::BeginArray() { open('['); }
void JsonWriter::EndArray() { close(']'); }

void JsonWriter::Key(std::string_view key) {
  beforeValue();
  AppendString(out_, key);
  out_ += compact_ ? ":" : ": ";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  AppendString(out_, s);
}

void JsonWriter::Int(std::int64_t v) {
  beforeValue();
  // 24 bytes hold any int64, whose longest text is 20 characters with the sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::Double(double v) {
  beforeValue();
  // A non-finite value writes 0 so the document still parses; only the first one is recorded in
  // error_.
  if (!AppendDouble(out_, v)) {
    out_ += '0';
    if (!error_) error_ = Error(ErrorKind::kOther, "json: unsupported value: " + std::to_string(v));
  }
}

void JsonWriter::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

bool JsonWriter::AppendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  // Shortest round-trip digits first; the notation is chosen afterwards, so large
  // integers print as 123456789012345680000 rather than their exact binary value.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const double a = std::fabs(v);
  // Outside [1e-6, 1e21), zero excepted, scientific notation is kept, e.g. 1e+21.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s(sci);
    // Two-digit negative exponents lose their leading zero: 1e-07 -> 1e-7.
    const std::size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    out += s;
    return true;
  }
  // Otherwise digits are laid out by the exponent: 1.2345e+02 gives digits 12345 and integer
  // length 3, so 123.45; 1e+20 gives 1 and twenty zeros; 1e-03 gives 0.001.
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // The exponent text may start with '+', which from_chars does not accept, so it is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  if (exp >= 0) {
    const auto intLen = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= intLen) {
      out += digits;
      out.append(intLen - digits.size(), '0');
    } else {
      out.append(digits, 0, intLen);
      out += '.';
      out.append(digits, intLen);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return true;
}

void JsonWriter::AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII passes through, except quote, backslash, <, > and &, which are escaped so
    // the output is HTML-safe.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    std::size_t len;
    // Non-ASCII bytes are decoded as UTF-8; an invalid sequence becomes U+FFFD, and the loop
    // advances by the length the decoder reports.
    const int cp = DecodeUtf8(s, i, len);
    if (cp < 0) {
      out += "\\ufffd";
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

}  // namespace core

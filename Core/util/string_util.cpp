/*
 * Turns durations, sizes, bytes and wide text into text for display or transport, and parses
 * key=value lines and base64 back. Nothing is kept between calls, so they need no order. The two
 * number formatters use the classic locale, so that the process locale cannot add digit grouping
 * or change the decimal point. The three escaping functions share one test for control characters
 * and one escaper, so the escapes they write look alike.
 */
#include "Core/util/string_util.h"

#include <algorithm>
#include <codecvt>
#include <iomanip>
#include <locale>
#include <sstream>

#include "Core/util/md5.h"

namespace vlx {

// Each unit that is written takes its share out of t, so the next one counts only the rest; a unit
// that is not asked for leaves its time to the smaller ones. With flags 47 and 65.25 seconds the
// zero hours are skipped, 1 minute leaves 5.25, and the text is "1:05.250".
std::string format_duration(unsigned flags, double t) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os.fill('0');
  const bool units = flags & kDurationUnitLetters;
  const bool skip_zero = flags & kDurationSkipZero;
  bool written = false;
  if (flags & kDurationHours) {
    const long long h = static_cast<long long>(t / 3600.0);
    if (!(h == 0 && skip_zero)) {
      os << h;
      if (units) os << "h";
      t -= double(h) * 3600.0;
      written = true;
    }
  }
  if (!units && written) os << ":";
  if (flags & kDurationMinutes) {
    const long long m = static_cast<long long>(t / 60.0);
    if (!(m == 0 && skip_zero)) {
      // Only a count that follows a larger one is padded. The width holds for a single insertion,
      // so it is set anew for each count.
      if (written) os << std::setw(2);
      os << m;
      if (units) os << "m";
      t -= double(m) * 60.0;
      written = true;
    }
  }
  if (!units && written && (flags & (kDurationSeconds | kDurationMilliseconds))) os << ":";
  if (flags & kDurationSeconds) {
    if (written) os << std::setw(2);
    const long long s = static_cast<long long>(t);
    os << s;
    if (flags & kDurationMilliseconds) os << "." << std::setw(3) << static_cast<long long>((t - double(s)) * 1000.0);
    if (units) os << "s";
  } else if (flags & kDurationMilliseconds) {
    os << std::setw(3) << static_cast<long long>(t * 1000.0);
    if (units) os << "ms";
  }
  return os.str();
}

std::string format_byte_size(uint64_t count, const std::string& unit, int decimals) {
  static const char* const kPrefix[] = {"", "K", "M", "G", "T"};
  uint64_t step = 1;
  int p = 0;
  // 1500000 takes two steps: step becomes 1000000 and p 2, and whole 1 with remainder 500000 gives
  // 1.5. The loop stops at "T", so still larger counts just get more digits there.
  while (p < 4 && count / step >= 1000) {
    step *= 1000;
    ++p;
  }
  std::ostringstream os;
  os.imbue(std::locale::classic());
  // Below 1000 the count is shown exactly, and decimals has no effect.
  if (p == 0) {
    os << count << unit;
    return os.str();
  }
  const uint64_t whole = count / step;
  const uint64_t remainder = count - whole * step;
  const double value = double(whole) + double(remainder) / double(step);
  os << std::fixed << std::setprecision(decimals < 0 ? 0 : decimals) << value << kPrefix[p] << unit;
  return os.str();
}

std::string md5_hex(const std::string& text) {
  MD5 md5;
  // Fed in pieces that fit the digest's 32-bit length argument.
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const uint32_t n = left > 0x40000000u ? 0x40000000u : uint32_t(left);
    md5.update(p, n);
    p += n;
    left -= n;
  }
  // An empty text skips the loop and still gets a digest, that of zero bytes.
  md5.finalize();
  return md5.hex_digest();
}

namespace {
// White space of the classic locale, whatever the process locale is.
const char* const kSpace = " \t\n\v\f\r";

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}
}  // namespace

std::map<std::string, std::string> parse_key_value_lines(const std::string& text) {
  std::map<std::string, std::string> out;
  const std::string all = trim(text);
  if (all.empty()) return out;
  for (const std::string& line : split<std::vector<std::string>>(all, std::string("\n"))) {
    // The first = ends the key, so a value may hold more of them: "a = b=c" gives a the value
    // "b=c". Trimming the value also takes off the carriage return of a CRLF line end.
    const size_t eq = line.find('=');
    if (line.empty() || eq == std::string::npos || eq == 0) continue;
    out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return out;
}

namespace {

// Without the cast, the bytes of a multi-byte UTF-8 character would be negative where char is
// signed, and would count as control characters.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A control character as the $'...' form of a shell writes it.
void append_escaped_control(std::string& out, char c) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  const unsigned v = static_cast<unsigned char>(c);
  // Always three octal digits, so that a digit following in the text is not read as part of the
  // escape: 0x7f gives 1, 7, 7, written \177.
  out += '\\';
  out += char('0' + (v >> 6));
  out += char('0' + ((v >> 3) & 7));
  out += char('0' + (v & 7));
}

}  // namespace

std::string shell_quote(const std::string& text) {
  if (std::any_of(text.begin(), text.end(), is_control)) {
    std::string out = "$'";
    for (const char c : text) {
      if (is_control(c))
        append_escaped_control(out, c);
      else if (c == '\\' || c == '\'')
        out += std::string("\\") + c;
      else
        out += c;
    }
    return out + "'";
  }
  // A backslash is literal inside plain single quotes, so only the quote itself needs care here.
  // An empty text becomes '', which a shell still takes as a word.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// For reading only, not for converting back: since a backslash is not doubled, a real line break
// and the two characters \n give the same result.
std::string escape_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_control(c))
      append_escaped_control(out, c);
    else
      out += c;
  }
  return out;
}

std::string escape_as_one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Tested before is_control, which is also true for a line break and would have it escaped
    // instead.
    if (c == '\n')
      out += ' ';
    else if (is_control(c))
      append_escaped_control(out, c);
    else
      out += c;
  }
  return out;
}

std::string to_utf8(const std::wstring& text) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  std::wstring_convert<std::codecvt_utf8<wchar_t>> conv;
  return conv.to_bytes(text);
#pragma GCC diagnostic pop
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string base64_encode(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16 |
                       unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8 | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes may remain, and the missing ones count as zero bits. The single byte 'M' (77)
  // gives the indexes 19 and 16, then two padding signs: "TQ==".
  const size_t left = bytes.size() - i;
  if (left > 0) {
    unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}
// Strict: a character outside the alphabet (white space included), padding
// anywhere but at the end of the last group, or an incomplete group makes
// the result empty.
std::vector<unsigned char> base64_decode(const std::string& text) {
  // Value of a character of the alphabet, -1 for any other.
  auto value = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  unsigned quad[4];
  int n = 0, pad = 0;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '=') {
      if (++pad > 2) return {};
      // Padding fills its place with zero bits. The pad count is not reset between groups, so a
      // letter after any padding is refused, also in a later group.
      quad[n++] = 0;
    } else {
      const int v = value(c);
      if (v < 0 || pad > 0) return {};
      quad[n++] = unsigned(v);
    }
    if (n == 4) {
      // The casts drop the bits that belong to the byte before. "TWE=" has the values 19, 22, 4, 0
      // and one pad, so two bytes come out: 77 and 97, "Ma".
      out.push_back(static_cast<unsigned char>(quad[0] << 2 | quad[1] >> 4));
      if (pad < 2) out.push_back(static_cast<unsigned char>(quad[1] << 4 | quad[2] >> 2));
      if (pad < 1) out.push_back(static_cast<unsigned char>(quad[2] << 6 | quad[3]));
      n = 0;
    }
  }
  if (n != 0) return {};
  return out;
}

std::string base64_decode_string(const std::string& text) {
  // Refused input and an empty text both give an empty string, so a caller cannot tell them apart
  // by the result. Zero bytes in the data are kept.
  const std::vector<unsigned char> v = base64_decode(text);
  return std::string(v.begin(), v.end());
}

}  // namespace vlx

#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace vlx {

// Bits of the format_duration flags.
enum DurationFlags : unsigned {
  kDurationHours = 0x01,
  kDurationMinutes = 0x02,
  kDurationSeconds = 0x04,
  kDurationMilliseconds = 0x08,
  kDurationUnitLetters = 0x10,
  kDurationSkipZero = 0x20,
};

// Text of a duration; every count is truncated, never rounded.
// format_duration(15, 3725.25) == "1:02:05.250"; format_duration(55, 65.25) == "1m05s".
std::string format_duration(unsigned flags, double seconds);

// "999B", "1.00KB", "1.50MB": decimal steps of 1000 up to "T".
std::string format_byte_size(uint64_t count, const std::string& unit, int decimals);

// 32 lower-case hexadecimal digits of the MD5 digest of the text's bytes.
std::string md5_hex(const std::string& text);

// key=value lines (the update check's response), trimmed; later keys win.
std::map<std::string, std::string> parse_key_value_lines(const std::string& text);

// The pieces of the text between matches of the pattern.
template <typename Container = std::vector<std::string>>
Container split(const std::string& text, const std::regex& pattern) {
  Container out;
  std::sregex_token_iterator it(text.begin(), text.end(), pattern, -1), end;
  for (; it != end; ++it) out.push_back(*it);
  return out;
}
template <typename Container = std::vector<std::string>>
Container split(const std::string& text, const std::string& pattern) {
  return split<Container>(text, std::regex(pattern));
}

// The text as one word of a shell, the one form in which the programs show
// a name: in single quotes, each ' inside written '\'' (close, an escaped
// quote, open again), so that nothing in it is expanded or run when a
// command holding it is pasted into a shell. A text holding a control
// character (below 0x20, or 0x7f) is written in the $'...' form instead,
// each control character escaped (\n, \t, \r, else three octal digits:
// \033 for an escape) along with \ and ', so that a terminal shows what a
// shell runs, not what a carriage return or an escape sequence makes of the
// line (bash, zsh, ksh and POSIX.1-2024 shells read that form).
// shell_quote("it's") == "'it'\\''s'"; shell_quote("a\rb") == "$'a\\rb'".
std::string shell_quote(const std::string& text);
// The text with its control characters escaped as shell_quote's $'...'
// form escapes them (no quotes, and \ and ' as they are): for a message
// from elsewhere that may hold a name.
std::string escape_controls(const std::string& text);
// escape_controls for a message shown on one line: its line breaks as
// spaces, its other control characters escaped.
std::string escape_as_one_line(const std::string& text);

std::string to_utf8(const std::wstring& text);
bool starts_with(const std::string& text, const std::string& prefix);
std::string base64_encode(const std::string& bytes);
std::vector<unsigned char> base64_decode(const std::string& text);
std::string base64_decode_string(const std::string& text);

}  // namespace vlx

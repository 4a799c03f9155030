// MD5 digest and the text helpers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "Core/util/md5.h"
#include "Core/util/string_util.h"

namespace {

// Checks the MD5 class and the vlx text helpers against known answers, tables and round trips. The
// digest tests rest on one call order: updates first, then finalize, then a read of the digest.
// md5_of runs that order for a whole string and gives the reference for split, file and stream
// input. The helpers are called directly and their results compared, while quoted words are also
// read back by a real shell. The two locale tests change process-wide state, so they collect
// results first, put the old locale back and only then compare.
std::string md5_of(const std::string& s) {
  MD5 m;
  m.update(s.data(), uint32_t(s.size()));
  m.finalize();
  return m.hex_digest();
}

}  // namespace

// Each text goes through both the class and the one-call vlx::md5_hex, so the two ways cannot
// drift apart. The empty text covers a digest made of padding alone.
TEST(Md5Test, Rfc1321Suite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(md5_of(c.text), c.digest) << '"' << c.text << '"';
    EXPECT_EQ(vlx::md5_hex(c.text), c.digest);
  }
}

TEST(Md5Test, SplitFeedingGivesSameDigestAroundBlockBoundaries) {
  // MD5 padding adds one marker byte and an 8-byte length. 55 bytes still fit one 64-byte block
  // (55 + 1 + 8 = 64), while 56 need a second; 119 and 120 are the same pair one block later.
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
    std::string text;
    // The letters step by 7 and repeat after 26, which does not divide 64, so neighbouring blocks
    // differ and a block hashed twice or out of order changes the digest.
    for (size_t i = 0; i < len; ++i) text.push_back(char('a' + (i * 7) % 26));
    const std::string whole = md5_of(text);
    // Two cuts make three pieces, some of them empty: cut1 = 0 with cut2 = 0 feeds two empty
    // updates first. For len 200, cut1 = 63 and the middle cut2 = 131 give pieces of 63, 68 and 69
    // bytes, so the second piece has to complete a block that lacks one byte.
    for (size_t cut1 : {size_t(0), size_t(1), len / 3, size_t(63) < len ? size_t(63) : len})
      for (size_t cut2 : {cut1, (cut1 + len) / 2, len}) {
        MD5 m;
        m.update(text.data(), uint32_t(cut1));
        m.update(text.data() + cut1, uint32_t(cut2 - cut1));
        m.update(text.data() + cut2, uint32_t(len - cut2));
        m.finalize();
        // ASSERT leaves the test at the first difference, and the three numbers printed are enough
        // to repeat that split.
        ASSERT_EQ(m.hex_digest(), whole) << len << " " << cut1 << " " << cut2;
      }
  }
  // 64 bytes of 'a' and a million 'a's: known digests.
  EXPECT_EQ(md5_of(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
  MD5 million;
  const std::string chunk(1000, 'a');
  // 1000 is 15 * 64 + 40, so the bytes left over from one update shift by 40 at the next, and the
  // buffered part takes many different fill levels over the thousand calls.
  for (int i = 0; i < 1000; ++i) million.update(chunk.data(), 1000);
  million.finalize();
  EXPECT_EQ(million.hex_digest(), "7707d6ae4e027c70eea2a935c2296f21");
}

// Wrong call order is answered with a message on stderr and an unchanged object, not with an
// exception. Only one stderr capture can be open at a time, so each is read back before the next
// begins.
TEST(Md5Test, MisuseIsReportedNotRaised) {
  MD5 m;
  testing::internal::CaptureStderr();
  // Before finalize the text form is the empty string and the raw form is a value-initialized
  // Digest. A caller can tell the failure only from these values or from stderr.
  EXPECT_EQ(m.hex_digest(), "");
  EXPECT_TRUE(m.raw_digest() == MD5::Digest{});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"), std::string::npos);
  EXPECT_NE(err.find("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n"), std::string::npos);

  // The refused reads above left the object usable: it still takes input and gives the ordinary
  // digest of "abc".
  m.update("abc", 3);
  m.finalize();
  testing::internal::CaptureStderr();
  // Both calls come too late. The digest read afterwards is still that of "abc", so neither padded
  // the data again nor mixed in the "x".
  m.finalize();
  m.update("x", 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("MD5::finalize:  Already finalized this digest!\n"), std::string::npos);
  EXPECT_NE(err.find("MD5::update:  Can't update a finalized digest!\n"), std::string::npos);
  EXPECT_EQ(m.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
  const MD5::Digest raw = m.raw_digest();
  // Raw bytes stand in the order of the hex text: the first pair "90" is raw[0] and the last pair
  // "72" is raw[15].
  EXPECT_EQ(raw[0], 0x90);
  EXPECT_EQ(raw[15], 0x72);
  std::ostringstream os;
  os << m;
  EXPECT_EQ(os.str(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, FileAndStreamSources) {
  // 3000 is 46 * 64 + 56, so the tail is just too long for the padding to fit in the same block.
  const std::string text(3000, 'q');
  const std::string expect = md5_of(text);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  // Writing left the position at the end of the file. Without the rewind the constructor would
  // read nothing and give the digest of empty input; it also makes the switch from writing to
  // reading valid.
  std::rewind(f);
  MD5 from_file(f);  // closes f
  EXPECT_EQ(from_file.hex_digest(), expect);

  std::istringstream in(text);
  MD5 from_stream(in);
  // The digest can be read at once, since the constructor taking a source has already finalized.
  // The stream itself stays with the caller, read to its end.
  EXPECT_EQ(from_stream.hex_digest(), expect);
  EXPECT_TRUE(in.eof());
}

TEST(FormatDuration, Table) {
  struct Case {
    unsigned flags;
    double seconds;
    const char* text;
  };
  // The same seconds under different flags show how a missing larger unit folds into the next one:
  // 3725.25 is 1:02:05.250 with 15, 62m05.250s with 62 and 3725.250s with 28. Fractions are cut,
  // not rounded: 59.9999 gives 59.999 and does not carry into a minute. With 55 a zero minute is
  // dropped between hours and seconds, so 3605 reads 1h05s.
  const Case cases[] = {
      {15, 3.5, "0:00:03.500"},      {15, 65.25, "0:01:05.250"},     {15, 3605, "1:00:05.000"},
      {15, 3725.25, "1:02:05.250"},  {15, 0, "0:00:00.000"},         {15, 36000, "10:00:00.000"},
      {15, 59.9999, "0:00:59.999"},  {28, 3.5, "3.500s"},            {28, 65.25, "65.250s"},
      {28, 3605, "3605.000s"},       {28, 3725.25, "3725.250s"},     {55, 3.5, "3s"},
      {55, 65.25, "1m05s"},          {55, 3605, "1h05s"},            {55, 3725.25, "1h02m05s"},
      {55, 0.4, "0s"},               {55, 3600, "1h00s"},            {62, 3.5, "3.500s"},
      {62, 65.25, "1m05.250s"},      {62, 3605, "60m05.000s"},       {62, 3725.25, "62m05.250s"},
      {8, 0.05, "050"},
  };
  for (const Case& c : cases) EXPECT_EQ(vlx::format_duration(c.flags, c.seconds), c.text) << c.flags << " " << c.seconds;
}

TEST(FormatByteSize, Table) {
  struct Case {
    uint64_t count;
    const char* unit;
    int decimals;
    const char* text;
  };
  // Steps are of 1000, not 1024, so 1073741824 reads 1.07GB. The prefix is chosen before rounding,
  // which is why 999999 gives 1000.00KB and not 1.00MB. A count below 1000 has no decimals even
  // when two are asked for. T is the largest prefix in the table, so the greatest 64-bit count
  // keeps its long number in front of TB.
  const Case cases[] = {
      {0, "B", 2, "0B"},           {999, "B", 2, "999B"},         {1000, "B", 2, "1.00KB"},
      {1500000, "B", 2, "1.50MB"}, {1073741824, "B", 2, "1.07GB"}, {999999, "B", 2, "1000.00KB"},
      {5000000000000000ull, "B", 0, "5000TB"}, {2500000, "V", 1, "2.5MV"},
      {18446744073709551615ull, "B", 2, "18446744.07TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(vlx::format_byte_size(c.count, c.unit, c.decimals), c.text) << c.count;
}

TEST(ParseKeyValueLines, Table) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(vlx::parse_key_value_lines(""), Map{});
  EXPECT_EQ(vlx::parse_key_value_lines("one = 1\ntwo = 2"), (Map{{"one", "1"}, {"two", "2"}}));
  // Only the first '=' divides a line, so the address keeps its "?a=b". Blanks and the carriage
  // return around key and value are trimmed; a line without '=' or with an empty key is dropped
  // without an error.
  EXPECT_EQ(vlx::parse_key_value_lines("  \r\ndownload_url=https://x/y?a=b\r\nno equals\n=skipped\nversion_name = 2.1 \r\n"),
            (Map{{"download_url", "https://x/y?a=b"}, {"version_name", "2.1"}}));
  // A repeated key keeps its last value, and a key with nothing after '=' is kept with an empty
  // value, unlike an empty key.
  EXPECT_EQ(vlx::parse_key_value_lines("k=1\nk=2\n\n\nk2=\n"), (Map{{"k", "2"}, {"k2", ""}}));
}

TEST(Split, VectorAndList) {
  // Two separators in a row give an empty piece. The regex form below takes the whole run "22" as
  // one separator, so no empty piece appears there.
  EXPECT_EQ(vlx::split(std::string("a,b,,c"), std::string(",")), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(vlx::split<std::list<std::string>>("x1y22z", std::regex("[0-9]+")), (std::list<std::string>{"x", "y", "z"}));
}

TEST(TextUtils, Utf8StartsWithBase64) {
  // The four characters need one, two, three and four bytes in UTF-8, so each length of sequence
  // is covered. 0x110000 in the next check is the first value past the end of Unicode.
  EXPECT_EQ(vlx::to_utf8(L"a\u00e9\u20ac\U0001F600"), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_THROW(vlx::to_utf8(std::wstring(1, wchar_t(0x110000))), std::range_error);
  EXPECT_TRUE(vlx::starts_with("solvane", "sol"));
  EXPECT_TRUE(vlx::starts_with("x", ""));
  EXPECT_FALSE(vlx::starts_with("so", "sol"));
  EXPECT_FALSE(vlx::starts_with("Solvane", "sol"));

  struct Case {
    std::string bytes, text;
  };
  // One, two and three input bytes give two, one and no '=' signs. The last row is built with its
  // length, as its first byte is zero and would otherwise end the string. Its bytes 00 ff 10 split
  // into the six-bit values 0, 15, 60 and 16, which are A, P, 8 and Q.
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
                        {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const Case& c : cases) {
    EXPECT_EQ(vlx::base64_encode(c.bytes), c.text);
    EXPECT_EQ(vlx::base64_decode_string(c.text), c.bytes);
    EXPECT_EQ(vlx::base64_decode(c.text), std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()));
  }
  // A character outside the alphabet, line breaks and spaces included, empties the whole result
  // instead of giving the part decoded so far. Empty input also decodes to an empty result.
  EXPECT_TRUE(vlx::base64_decode("Zm9v\nYmFy").empty());
  EXPECT_TRUE(vlx::base64_decode("Zm9v YmFy").empty());
  EXPECT_TRUE(vlx::base64_decode("Zm9v*").empty());
}

// A shell given the quoted word back prints the text as it was, whatever
// it holds: nothing in it is expanded, run or split. The word holds no
// control character itself, so that a terminal shows it as the shell reads
// it: a carriage return or an escape sequence would otherwise show another
// command than the one that runs.
TEST(TextUtils, ShellQuoteComesBackFromAShellAsItWasAndShowsNoControlCharacter) {
  // Some literals are written in two parts because a hex escape takes every hex digit that
  // follows: "\x01b" would be one escape, not a control character and a 'b'.
  const std::string texts[] = {"",
                               "plain",
                               "two words",
                               "it's",
                               "''",
                               "$(echo run)",
                               "`echo run`",
                               "\"quoted\" & \\back\\slash",
                               "a;b|c>d<e&&f",
                               "$HOME ${HOME} ~ * ? [a]",
                               "line\nbreak\ttab",
                               "-n",
                               "cr\r# touch shown",
                               "esc \033[2K\033[1Gcleared",
                               "it's \\ a\x01" "b\x7f\x1f" "7",
                               "caf\xc3\xa9 \r"};
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash, whose $'...' form the quoting uses";
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string word = vlx::shell_quote(text);
    // The cast matters where char is signed: the bytes of UTF-8 letters would be negative there
    // and count as below 0x20.
    for (const char c : word) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << word;
    // printf's %s prints the one argument as it is.
    const std::string command = "/bin/bash -c " + vlx::shell_quote("printf %s " + word);
    // popen runs the command through sh, so the text is unquoted twice: sh takes off the outer
    // quotes and bash reads the word inside. As the word has no control characters, the outer
    // quoting stays in the plain form that sh knows.
    std::FILE* shell = ::popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string back;
    char buffer[256];
    // The output is gathered until fread gives 0, and by length, so the text may be empty or come
    // in several parts.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) back.append(buffer, n);
    EXPECT_EQ(::pclose(shell), 0);
    EXPECT_EQ(back, text);
  }
  // A text without control characters keeps the plain form that every
  // POSIX shell reads; the others are one $'...' word.
  EXPECT_EQ(vlx::shell_quote("it's"), "'it'\\''s'");
  // In the $'...' form the quote and the backslash need a backslash of their own. escape_controls,
  // meant for no shell, leaves both as they are, and escape_as_one_line turns a line break into a
  // space.
  EXPECT_EQ(vlx::shell_quote("a\rb\033'\\"), "$'a\\rb\\033\\'\\\\'");
  EXPECT_EQ(vlx::escape_controls("a\rb\033'\\"), "a\\rb\\033'\\");
  EXPECT_EQ(vlx::escape_as_one_line("a\nb\r\033"), "a b\\r\\033");
}

namespace {
// A comma-decimal, dot-grouping number format, as German uses.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds the byte 3, not the digit: groups of three, so 1234567 would print as
  // 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};
}  // namespace

// Every text of a number must read the same under a comma-decimal locale.
TEST(TextUtils, LocaleIndependentOfGlobalStreamLocale) {
  // The locale takes over the facet and frees it, so there is no delete. A locale made from a
  // custom facet has no name, so the C library's locale stays as it was and this test reaches C++
  // streams only.
  const std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  const std::string a = vlx::format_byte_size(1500000, "B", 2);
  const std::string b = vlx::format_duration(15, 3725.25);
  // Seven digits before the point reveal grouping as well as the decimal sign; a stream using the
  // global locale would give 1.234.567,500.
  const std::string c = vlx::format_duration(28, 1234567.5);
  const std::string d = vlx::format_byte_size(12345, "V", 1);
  std::locale::global(old);
  EXPECT_EQ(a, "1.50MB");
  EXPECT_EQ(b, "1:02:05.250");
  EXPECT_EQ(c, "1234567.500s");
  EXPECT_EQ(d, "12.3KV");
}

TEST(TextUtils, LocaleIndependentOfInstalledLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "nl_NL.UTF-8"};
  std::locale comma;
  bool found = false;
  // The constructor throws runtime_error for a name the system lacks, so the loop goes on to the
  // next and stops at the first that exists. Without one the test is skipped, not failed.
  for (const char* n : names) {
    try {
      comma = std::locale(n);
      found = true;
      break;
    } catch (const std::runtime_error&) {
    }
  }
  if (!found) GTEST_SKIP() << "no comma-decimal locale installed";
  const std::locale old = std::locale::global(comma);
  // Functions of the printf family read the C locale, so that is switched too, and set back
  // separately below for the tests that follow.
  std::setlocale(LC_ALL, comma.name().c_str());
  const std::string a = vlx::format_byte_size(1500000, "B", 2);
  const std::string b = vlx::format_duration(15, 3725.25);
  const std::string c = vlx::format_duration(28, 1234567.5);
  std::locale::global(old);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(a, "1.50MB");
  EXPECT_EQ(b, "1:02:05.250");
  EXPECT_EQ(c, "1234567.500s");
}

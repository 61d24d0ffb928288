// Hex digits, dump lines, the console dump and the parsers.
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "hexutils/hexutils.h"
#include "tests/support/capture.h"
#include "tests/support/harness.h"
#include "tests/support/lstr.h"

namespace {

using kt::T;

// The functions write no terminating NUL that the test relies on: each check names the length it
// reads, so f and g can be reused with older digits still behind the new ones.
TEST(Digits, BytesWordsAndRuns) {
  char f[8];
  HexByte(0x0A, f);
  EXPECT_EQ(std::string(f, 2), "0A");
  HexWord(0xFFFF, f);
  EXPECT_EQ(std::string(f, 4), "FFFF");
  HexWord(0x00A0, f);
  EXPECT_EQ(std::string(f, 4), "00A0");
  HexWord(0, f);
  EXPECT_EQ(std::string(f, 4), "0000");
  const uint8_t bytes[] = {0xDE, 0xAD};
  HexBytes(bytes, f, 2);
  EXPECT_EQ(std::string(f, 4), "DEAD");
  char g[12];
  // HexDigits keeps the low digits when the width is too small: 12345678 at width 3 gives 678.
  // Past eight digits it pads on the left, so width 10 gives 0012345678.
  HexDigits(0x12345678, g, 3);
  EXPECT_EQ(std::string(g, 3), "678");
  HexDigits(0x12345678, g, 2);
  EXPECT_EQ(std::string(g, 2), "78");
  HexDigits(0x12345678, g, 8);
  EXPECT_EQ(std::string(g, 8), "12345678");
  HexDigits(0x12345678, g, 10);
  EXPECT_EQ(std::string(g, 10), "0012345678");
}

std::string Line(const std::string& bytes, bool grouping) {
  // 127 leaves room for the longest line, so nothing is cut here: a grouped full line takes 16 * 3
  // + 2 + 16 + 1 = 67 characters.
  LSTRING<127> line;
  FormatDumpLine(bytes.data(), static_cast<int32_t>(bytes.size()), grouping, line);
  return std::string(line.chars, line.len);
}

// Zero and negative widths write nothing, and a width over 80 is brought down to 80: 1000 gives 72
// zeros and the eight digits.
TEST(Digits, WriteHexDigitsUpToItsLimitOf80) {
  struct Row {
    int16_t n;
    std::string out;
  } rows[] = {
      {0, ""}, {-3, ""}, {1, "8"}, {8, "12345678"}, {9, "012345678"},
      {80, std::string(72, '0') + "12345678"}, {81, std::string(72, '0') + "12345678"},
      {1000, std::string(72, '0') + "12345678"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(kt::Captured([&] { WriteHexDigits(0x12345678, r.n); }), r.out) << r.n;
}

TEST(DumpLine, PrintableCharactersStartAtTheBlankAndTakeInDel) {
  // The length 6 is passed because the bytes contain a NUL, at which a plain C string would end.
  std::string l = Line(std::string("\x1F\x20\x7E\x7F\x00\x41", 6), false);
  EXPECT_EQ(l.substr(l.size() - 8), "/. ~\x7F.A/");
}

TEST(DumpLine, ColumnsStayAlignedForAShortLine) {
  // Each group of four bytes takes nine columns. Here 4100A6 is followed by two blanks for the
  // missing byte and one separator, then three blank groups; the text between the slashes is not
  // padded.
  EXPECT_EQ(Line(std::string("A\0\xA6", 3), false), "4100A6   " + std::string(3 * 9, ' ') + " /A../");
  std::string full;
  for (int i = 0; i < 16; ++i) full += static_cast<char>(0x30 + i);
  EXPECT_EQ(Line(full, false), "30313233 34353637 38393A3B 3C3D3E3F  /0123456789:;<=>?/");
  EXPECT_EQ(Line(full, false).size(), 55u);
}

// The separator after the eighth byte is a dash only if a ninth byte follows: nine bytes give
// 48-49, eight give 48 and a blank.
TEST(DumpLine, GroupingSeparatesEveryByte) {
  std::string nine = "ABCDEFGHI";
  // 16 columns of two digits and a separator, then " /": missing bytes are blanks.
  EXPECT_EQ(Line(nine, true), "41 42 43 44 45 46 47 48-49 " + std::string(7 * 3, ' ') + " /ABCDEFGHI/");
  std::string eight = "ABCDEFGH";
  EXPECT_EQ(Line(eight, true), "41 42 43 44 45 46 47 48 " + std::string(8 * 3, ' ') + " /ABCDEFGH/");
}

TEST(DumpLine, ACapacityTooSmallCutsSilently) {
  LSTRING<10> small;
  FormatDumpLine("ABCDEFGH", 8, false, small);
  // The fifth byte's two digits would need places 10 and 11, so neither is written and place 10
  // holds a blank; a plain cut would have left a lone 4 there.
  EXPECT_EQ(std::string(small.chars, small.len), "41424344  ");  // no room for more
}

// The dump runs in a process of its own with a terminal, which ConPollKey asks.
kt::Proc DumpUnderTerminal(std::vector<std::string> args) {
  kt::SpawnOptions o;
  o.argv = args;
  o.argv.insert(o.argv.begin(), {kt::kHarness, "hexdump"});
  o.terminal = true;
  kt::Proc p;
  // EXPECT, not ASSERT: an ASSERT returns without a value, which a function returning a Proc
  // cannot do. Callers must still finish the process before they read its whole output.
  EXPECT_TRUE(kt::Start(o, p));
  return p;
}

TEST(HexDump, SmallBlocksWithAndWithoutOffsets) {
  kt::Proc p = DumpUnderTerminal({"17", "offsets"});
  ASSERT_TRUE(kt::Finish(p));
  // Byte i of the harness's data is i * 7 modulo 256, so byte 16 is 0x70, the p of the second
  // line.
  std::string l1 = "00070E15 1C232A31 383F464D 545B6269  /.....#*18?FMT[bi/";
  EXPECT_EQ(p.outText, "0000  " + l1 + "\n0010  70" + std::string(34, ' ') + " /p/\nend\n");
  kt::Proc q = DumpUnderTerminal({"0"});
  ASSERT_TRUE(kt::Finish(q));
  EXPECT_EQ(q.outText, "0 BYTES TO DUMP\nend\n");
}

TEST(HexDump, SixtyFiveThousandBytesEndAfterTheirLastLine) {
  kt::Proc p = DumpUnderTerminal({"65535", "offsets"});
  ASSERT_TRUE(kt::Finish(p, 60000));
  size_t lines = 0;
  for (char c : p.outText) lines += c == '\n';
  // 65535 bytes make 4095 full lines and one of 15 bytes, plus the line "end". An offset held in
  // 16 bits would wrap from FFF0 to 0000 and start over, which this count would catch.
  EXPECT_EQ(lines, 4096u + 1);
  size_t last = p.outText.rfind("FFF0  ");
  ASSERT_NE(last, std::string::npos);
  std::string tail = p.outText.substr(last);
  EXPECT_EQ(tail.substr(0, 37), "FFF0  90979EA5 ACB3BAC1 C8CFD6DD E4EB");
  EXPECT_NE(tail.find("/\nend\n"), std::string::npos);
}

TEST(HexDump, AKeyAtTheTerminalInterruptsIt) {
  kt::Proc p = DumpUnderTerminal({"65535", "offsets", "announce"});
  // The dump fills the pipe and waits for us; the key is read before one of the next lines.
  ASSERT_TRUE(kt::WaitOut(p, "0010  "));
  // Typed only after output has arrived, so that the dump is known to be running. At 62 bytes a
  // line the whole dump is about 250 KB, more than a default Linux pipe of 64 KB holds.
  kt::Type(p, "k");
  ASSERT_TRUE(kt::Finish(p, 60000));
  EXPECT_NE(p.outText.find("--- HEX DUMP INTERRUPTED ---\nend\n"), std::string::npos);
  EXPECT_EQ(p.outText.find("FFF0  "), std::string::npos);
}

TEST(Parsers, HexDigitValues) {
  uint8_t v = 99;
  EXPECT_TRUE(HexDigitValue('a', v));
  EXPECT_EQ(v, 10);
  EXPECT_TRUE(HexDigitValue('F', v));
  EXPECT_EQ(v, 15);
  EXPECT_TRUE(HexDigitValue('7', v));
  EXPECT_EQ(v, 7);
  // A refused character leaves the value as it was, here the 7 from the call before.
  EXPECT_FALSE(HexDigitValue('g', v));
  EXPECT_EQ(v, 7);
}

// Every code: the sixteen digits in either case have their values, nothing else is a digit.
TEST(Parsers, HexDigitsAreExactlyTheSixteenInEitherCase) {
  const std::string digits = "0123456789abcdef", upper = "0123456789ABCDEF";
  for (int c = 0; c < 256; ++c) {
    uint8_t v = 99;
    // The position in the string is the digit's value: 'B' is missed here and found at 11 in
    // upper. Code 0 is not found, since find does not count the string's terminator.
    size_t at = digits.find(static_cast<char>(c));
    if (at == std::string::npos) at = upper.find(static_cast<char>(c));
    EXPECT_EQ(HexDigitValue(static_cast<char>(c), v), at != std::string::npos) << c;
    EXPECT_EQ(v, at != std::string::npos ? at : 99) << c;
  }
}

// Blanks and tabs are dropped at the ends but refused inside. The limit is on digits, not on the
// value: 0001A fails as a word though 1A would fit.
TEST(Parsers, WordsAndLongs) {
  struct Row {
    std::string text;
    bool ok;
    uint16_t value;
  } words[] = {{"  1A  ", true, 0x1A}, {"FFFF", true, 0xFFFF}, {"0001A", false, 0}, {"1G", false, 0},
               {"", false, 0}, {"   ", false, 0}, {"ab cd", false, 0}, {"\t0\t", true, 0}};
  for (const Row& r : words) {
    uint16_t v = 0x5555;
    EXPECT_EQ(ParseHexWord(T(r.text), v), r.ok) << r.text;
    EXPECT_EQ(v, r.ok ? r.value : 0x5555) << r.text;
  }
  uint32_t l = 7;
  EXPECT_TRUE(ParseHexLong("DEADBEEF", l));
  EXPECT_EQ(l, 0xDEADBEEFu);
  EXPECT_FALSE(ParseHexLong("123456789", l));
  EXPECT_EQ(l, 0xDEADBEEFu);
}

TEST(Parsers, Strings) {
  LSTRING<16> b;
  ASSERT_TRUE(ParseHexString("41 42 'abc' 0D0A", b));
  EXPECT_EQ(std::string(b.chars, b.len), "ABabc\r\n");
  // Either quote may enclose text, and doubling it inside stands for one: "it""s" gives it"s.
  ASSERT_TRUE(ParseHexString("\"it\"\"s\" 'x''y'", b));
  EXPECT_EQ(std::string(b.chars, b.len), "it\"sx'y");
  // Empty input succeeds and must reset the length, as b still holds seven characters from the
  // call before.
  ASSERT_TRUE(ParseHexString("", b));
  EXPECT_EQ(b.len, 0);
  // Several of these fail only after good bytes, such as 4142 before an open quote, so a parser
  // that stored bytes in the target as it went would be caught.
  for (const char* bad : {"414", "4", "'open", "4G", "41 x", "4142 'abc", "41424344 4"}) {
    StrAssign("keep", b);
    EXPECT_FALSE(ParseHexString(LText(bad, static_cast<int>(std::strlen(bad))), b)) << bad;
    EXPECT_EQ(std::string(b.chars, b.len), "keep") << bad;  // written only on success
  }
  // Room for two bytes: three are refused as a whole instead of being cut, and exactly two fit.
  LSTRING<2> tiny;
  StrAssign("zz", tiny);
  EXPECT_FALSE(ParseHexString("414243", tiny));
  EXPECT_EQ(std::string(tiny.chars, tiny.len), "zz");
  EXPECT_TRUE(ParseHexString("4142", tiny));
  EXPECT_EQ(std::string(tiny.chars, tiny.len), "AB");
  // A quoted string that goes one byte beyond the room, alone or after a byte.
  for (const char* over : {"'abc'", "41 'bc'"}) {
    StrAssign("zz", tiny);
    EXPECT_FALSE(ParseHexString(LText(over, static_cast<int>(std::strlen(over))), tiny)) << over;
    EXPECT_EQ(std::string(tiny.chars, tiny.len), "zz") << over;
  }
  EXPECT_TRUE(ParseHexString("41 'b'", tiny));
  EXPECT_EQ(std::string(tiny.chars, tiny.len), "Ab");
}

}  // namespace

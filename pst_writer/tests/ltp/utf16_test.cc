#include "ltp/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndb/simd_kernels.h"

namespace {

namespace simd = pst_writer::ndb::simd;

struct Case {
  const char* name;
  std::string input;
  std::vector<std::uint16_t> units;
};

std::vector<std::uint16_t> units(const pst_writer::Bytes& bytes) {
  EXPECT_EQ(bytes.size() % 2, 0U);
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return out;
}

constexpr std::uint16_t R = 0xFFFD;

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"empty", "", {}},
      {"ascii", "Hi!", {'H', 'i', '!'}},
      {"nul inside", std::string("a\0b", 3), {'a', 0, 'b'}},
      {"e acute", "\xC3\xA9", {0x00E9}},
      {"euro", "\xE2\x82\xAC", {0x20AC}},
      {"last of basic plane", "\xEF\xBF\xBF", {0xFFFF}},
      {"first supplementary", "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
      {"emoji", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"highest", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"lone continuation", "\x80", {R}},
      {"two continuations", "a\x80\xBFz", {'a', R, R, 'z'}},
      {"overlong 2-byte C0", "\xC0\xAF", {R, R}},
      {"overlong 2-byte C1", "\xC1\xBF", {R, R}},
      {"overlong 3-byte", "\xE0\x80\xAF", {R, R, R}},
      {"overlong 4-byte", "\xF0\x80\x80\xAF", {R, R, R, R}},
      {"encoded high surrogate", "\xED\xA0\x80", {R, R, R}},
      {"encoded low surrogate", "\xED\xBF\xBF", {R, R, R}},
      {"just below surrogates", "\xED\x9F\xBF", {0xD7FF}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"lead F5", "\xF5\x80\x80\x80", {R, R, R, R}},
      {"byte FF", "x\xFFy", {'x', R, 'y'}},
      {"truncated 2-byte at end", "a\xC3", {'a', R}},
      {"truncated 3-byte at end", "\xE2\x82", {R}},
      {"truncated 4-byte at end", "\xF0\x9F\x98", {R}},
      {"truncated then ascii", "\xE2\x82z", {R, 'z'}},
      {"truncated then valid", "\xF0\x9F\xC3\xA9", {R, 0x00E9}},
      {"lead followed by lead", "\xC3\xC3\xA9", {R, 0x00E9}},
  };
  return table;
}

TEST(Utf8ToUtf16, ConvertsAndReplacesInvalidInput) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(units(pst_writer::utf8ToUtf16(c.input)), c.units);
  }
}

// The conversion with the kernels of one set allowed; every set is checked on
// whichever processor runs the tests.
class Utf16WithKernels : public ::testing::TestWithParam<simd::KernelSet> {
 protected:
  void SetUp() override { simd::restrictKernels(GetParam()); }
  void TearDown() override { simd::restrictKernels(simd::KernelSet::all); }
};

// Long texts that mix ASCII runs of every length (some past the 32-byte steps
// of the widest kernel) with other sequences, at every position relative to
// the ASCII steps: the result is the pieces' results one after the other.
TEST_P(Utf16WithKernels, LongMixedTextsMatchTheirPieces) {
  const std::vector<Case> pieces = {
      {"a", "a", {'a'}},
      {"nul", std::string(1, '\0'), {0}},
      {"del", "\x7F", {0x7F}},
      {"e acute", "\xC3\xA9", {0x00E9}},
      {"euro", "\xE2\x82\xAC", {0x20AC}},
      {"emoji", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"lone continuation", "\x80", {R}},
      {"byte FF", "\xFF", {R}},
      {"truncated euro", "\xE2\x82", {R}},
  };
  std::uint32_t x = 12345;
  for (int text = 0; text < 200; ++text) {
    std::string input = "x";  // so that the text shifted by one byte starts with a whole piece
    std::vector<std::uint16_t> expected = {'x'};
    bool truncated = false;
    for (int piece = 0; piece < 40; ++piece) {
      x = x * 1103515245U + 12345U;
      // A truncated sequence stays one only when no continuation byte follows.
      const std::size_t length = (x >> 16) % 8 == 0 ? (x >> 19) % 100 : (x >> 16) % 20;
      const std::size_t run = length + (truncated ? 1 : 0);
      for (std::size_t i = 0; i < run; ++i) {
        const char c = static_cast<char>('0' + (i + piece) % 64);
        input += c;
        expected.push_back(static_cast<std::uint16_t>(c));
      }
      const Case& other = pieces[(x >> 8) % pieces.size()];
      truncated = &other == &pieces.back();
      input += other.input;
      expected.insert(expected.end(), other.units.begin(), other.units.end());
    }
    ASSERT_EQ(units(pst_writer::utf8ToUtf16(input)), expected) << text;
    ASSERT_EQ(units(pst_writer::utf8ToUtf16(std::string_view(input).substr(1))),
              std::vector<std::uint16_t>(expected.begin() + 1, expected.end()))
        << "shifted " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Utf16WithKernels,
                         ::testing::Values(simd::KernelSet::portable,
                                           simd::KernelSet::withoutAvx512, simd::KernelSet::all));

TEST(Utf8ToUtf16, EmitsLowByteFirst) {
  EXPECT_EQ(pst_writer::utf8ToUtf16("\xC3\xA9"), (pst_writer::Bytes{0xE9, 0x00}));
  EXPECT_EQ(pst_writer::utf8ToUtf16("\xE2\x82\xAC"), (pst_writer::Bytes{0xAC, 0x20}));
  EXPECT_EQ(pst_writer::utf8ToUtf16("\xF0\x9F\x98\x80").size(), 4U);
}

}  // namespace

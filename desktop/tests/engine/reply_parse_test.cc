// Reply lines give the same value, or the same failure text, as the JSON
// reader alone would, also where long strings are cut out and put back.
#include "core/engine/reply_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::engine {
namespace {

using nlohmann::json;

TEST(ParseReplyLine, LongStringsComeBackWhereTheyStood) {
  const std::string big(3 << 20, 'Q');
  const std::string other(2 << 20, 'z');
  const std::string lines[] = {
      "{\"base64\":\"" + big + "\",\"mimeType\":\"image/png\"}",
      "[\"" + big + "\", {\"b\": [\"" + other + "\"]}, \"" + big + "\"]",
      "\"" + big + "\"",
      // An escape, a key, and a string that holds the placeholder's marker.
      "{\"a\":\"" + big + "\\n\\u00e9\",\"" + other + "\":1,\"c\":\"\\u0000qm-long-1-0\"}",
      "{\"x\" : \"" + big + "\" , \"y\":\"" + std::string(100, 'y') + "\"}",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 20));
    auto parsed = parse_reply_line(line, 512);
    ASSERT_TRUE(std::holds_alternative<json>(parsed))
        << std::get<std::string>(parsed).substr(0, 200);
    EXPECT_TRUE(std::get<json>(parsed) == json::parse(line));
  }
}

// A reply line that is no JSON fails with the reader's text and the line.
// A short line is quoted whole; a long one by its start alone, and so is
// the reader's text, which can quote much of the line itself ("last read").
TEST(ParseReplyLine, AFailureGivesTheReadersTextAndTheLineOrItsStart) {
  const std::string big(20 << 20, 'Q');
  const std::string lines[] = {
      "{\"a\":1",
      "{\"a\":\"" + std::string(3 << 20, 'Q') + "\",}",
      "[\"" + big + "\"] x",
      "{" + big,
      "{\"open\":\"" + big,
      "[" + std::string(10 << 20, '1') + "x" + big,
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 20) + "... (" + std::to_string(line.size()) + " bytes)");
    auto parsed = parse_reply_line(line, 512);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    const std::string& text = std::get<std::string>(parsed);
    std::string reader;
    try {
      const json ignored = json::parse(line);
    } catch (const json::exception& e) {
      reader = e.what();
    }
    if (line.size() < 200 && reader.size() < 200) {
      EXPECT_EQ(text, "JSON Parse Error: " + reader + " | Raw: " + line);
      continue;
    }
    EXPECT_LT(text.size(), 600u) << text.substr(0, 600);
    EXPECT_TRUE(text.starts_with("JSON Parse Error: " + reader.substr(0, 100)))
        << text.substr(0, 600);
    EXPECT_NE(text.find(" | Raw: " + line.substr(0, 100)), std::string::npos)
        << text.substr(0, 600);
  }
}

}  // namespace
}  // namespace qm::engine

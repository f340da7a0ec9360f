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

TEST(ParseReplyLine, FailuresAreTheReadersTextOnTheWholeLine) {
  const std::string big(3 << 20, 'Q');
  const std::string lines[] = {"{\"a\":\"" + big + "\",}", "[\"" + big + "\"] x", "{\"a\":1"};
  for (const std::string& line : lines) {
    auto parsed = parse_reply_line(line, 512);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    std::string expected;
    try {
      const json ignored = json::parse(line);
    } catch (const json::exception& e) {
      expected = std::string("JSON Parse Error: ") + e.what() + " | Raw: " + line;
    }
    EXPECT_EQ(std::get<std::string>(parsed), expected);
  }
}

}  // namespace
}  // namespace qm::engine

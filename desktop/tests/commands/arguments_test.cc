// The argument reader's optional reads: a missing or null key gives nothing,
// a value of its type is read, and a present value of another type is
// rejected with the text a required read of that key gives.
#include "core/commands/arguments.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qm::commands {
namespace {

using nlohmann::json;

// One optional read of key "k" of `args`: what it found as JSON (null for
// nothing), or its rejection.
using OptionalRead = std::function<Result<json>(const ArgumentReader&)>;

template <class T>
Result<json> as_json(const Result<std::optional<T>>& r) {
  if (!r) return Error{r.error()};
  return r.value() ? json(*r.value()) : json(nullptr);
}

const OptionalRead kString = [](const ArgumentReader& a) {
  return as_json(a.optional_string("k"));
};
const OptionalRead kBool = [](const ArgumentReader& a) { return as_json(a.optional_bool("k")); };
const OptionalRead kStrings = [](const ArgumentReader& a) {
  return as_json(a.optional_strings("k"));
};
const OptionalRead kAny = [](const ArgumentReader& a) { return a.optional_any("k"); };

std::string rejection(const std::string& detail) {
  return "invalid args `k` for command `dialog|open`: " + detail;
}

struct Case {
  const char* what;
  OptionalRead read;
  json args;
  json found;           // when read
  std::string refusal;  // when rejected
};

TEST(OptionalArguments, ReadWhatIsThereOfTheirTypeAndRejectEveryOtherType) {
  const std::vector<Case> cases = {
      {"string", kString, {{"k", "title"}}, "title", ""},
      {"empty string", kString, {{"k", ""}}, "", ""},
      {"string missing", kString, json::object(), nullptr, ""},
      {"string null", kString, {{"k", nullptr}}, nullptr, ""},
      {"string of no map", kString, json::array(), nullptr, ""},
      {"string as integer",
       kString,
       {{"k", 5}},
       nullptr,
       rejection("invalid type: integer `5`, expected a string")},
      {"string as boolean",
       kString,
       {{"k", true}},
       nullptr,
       rejection("invalid type: boolean `true`, expected a string")},
      {"bool", kBool, {{"k", true}}, true, ""},
      {"bool false", kBool, {{"k", false}}, false, ""},
      {"bool missing", kBool, {{"other", "yes"}}, nullptr, ""},
      {"bool as string",
       kBool,
       {{"k", "yes"}},
       nullptr,
       rejection("invalid type: string \"yes\", expected a boolean")},
      {"bool as integer",
       kBool,
       {{"k", 1}},
       nullptr,
       rejection("invalid type: integer `1`, expected a boolean")},
      {"bool as map",
       kBool,
       {{"k", json::object()}},
       nullptr,
       rejection("invalid type: map, expected a boolean")},
      {"strings", kStrings, {{"k", {"pst", "ost"}}}, json({"pst", "ost"}), ""},
      {"strings missing", kStrings, json::object(), nullptr, ""},
      {"strings as string",
       kStrings,
       {{"k", "pst"}},
       nullptr,
       rejection("invalid type: string \"pst\", expected a sequence")},
      {"strings holding an integer",
       kStrings,
       {{"k", {"pst", 2}}},
       nullptr,
       rejection("invalid type: integer `2`, expected a string")},
      {"any", kAny, {{"k", {{"n", 1}}}}, json({{"n", 1}}), ""},
      {"any missing", kAny, json::object(), nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = c.read(ArgumentReader("dialog|open", c.args));
    if (c.refusal.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got.value(), c.found);
    } else {
      ASSERT_FALSE(got) << got.value().dump();
      EXPECT_EQ(got.error(), c.refusal);
    }
  }
}

TEST(OptionalArguments, RejectAWrongTypeAsTheRequiredReadDoes) {
  for (const json& value : {json(5), json(true), json::array(), json::object()}) {
    const ArgumentReader a("dialog|open", json{{"k", value}});
    const auto optional = a.optional_string("k");
    const auto required = a.string("k");
    ASSERT_FALSE(optional);
    ASSERT_FALSE(required);
    EXPECT_EQ(optional.error(), required.error());
  }
}

TEST(OptionalArguments, RejectABytesPayload) {
  const ArgumentReader a("dialog|open", std::vector<std::uint8_t>{1, 2});
  const std::string text =
      "invalid args `k` for command `dialog|open`: command dialog|open expected a value for key k "
      "but the IPC call used a bytes payload";
  EXPECT_EQ(a.optional_bool("k").error(), text);
  EXPECT_EQ(a.optional_any("k").error(), text);
  EXPECT_EQ(a.optional_maps("k").error(), text);
}

TEST(OptionalArguments, MapsAreReadItemByItemAndARejectionNamesTheItem) {
  const ArgumentReader a("dialog|open",
                         json{{"filters",
                               {{{"name", "Outlook"}, {"extensions", {"pst", "ost"}}},
                                {{"name", "Any"}, {"extensions", "*"}}}}});
  const auto items = a.optional_maps("filters");
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items.value().size(), 2u);
  EXPECT_EQ(items.value()[0].optional_string("name").value(), "Outlook");
  EXPECT_EQ(items.value()[0].optional_strings("extensions").value(),
            (std::vector<std::string>{"pst", "ost"}));
  EXPECT_EQ(items.value()[1].optional_strings("extensions").error(),
            "invalid args `filters[1].extensions` for command `dialog|open`: invalid type: string "
            "\"*\", expected a sequence");
  EXPECT_EQ(items.value()[1].string("title").error(),
            "invalid args `filters[1].title` for command `dialog|open`: command dialog|open "
            "missing required key filters[1].title");

  EXPECT_TRUE(
      ArgumentReader("dialog|open", json::object()).optional_maps("filters").value().empty());
  EXPECT_TRUE(ArgumentReader("dialog|open", json{{"filters", nullptr}})
                  .optional_maps("filters")
                  .value()
                  .empty());
  EXPECT_EQ(ArgumentReader("dialog|open", json{{"filters", {{{"name", "a"}}, "pst"}}})
                .optional_maps("filters")
                .error(),
            "invalid args `filters` for command `dialog|open`: invalid type: string \"pst\", "
            "expected a map");
  EXPECT_EQ(ArgumentReader("dialog|open", json{{"filters", {{"name", "a"}}}})
                .optional_maps("filters")
                .error(),
            "invalid args `filters` for command `dialog|open`: invalid type: map, expected a "
            "sequence");
}

}  // namespace
}  // namespace qm::commands

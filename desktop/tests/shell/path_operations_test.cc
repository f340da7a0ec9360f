// The path operations as a page calls them: by name, with the page's
// arguments, read by the same argument reader as the program's commands.
#include "platform/shell/path_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qm::shell {
namespace {

using nlohmann::json;

// {"value": v} or {"error": text}, like the answer the page gets.
json run(const std::string& name, const json& args) {
  const auto& table = path_operations();
  const auto it = table.find(name);
  if (it == table.end()) return {{"missing", name}};
  auto result = it->second(commands::ArgumentReader("path|" + name, args));
  if (!result) return {{"error", result.error()}};
  return {{"value", result.value()}};
}

struct Case {
  const char* name;
  json args;
  json answer;
};

TEST(PathOperationsTest, AnswerForPathTexts) {
  const Case cases[] = {
      {"dirname", {{"path", "/a/b/c.pst"}}, {{"value", "/a/b"}}},
      {"dirname", {{"path", "/a/b/"}}, {{"value", "/a"}}},
      {"dirname", {{"path", "/"}}, {{"error", "Couldn't get the parent directory"}}},
      {"dirname", {{"path", "c.pst"}}, {{"error", "Couldn't get the parent directory"}}},
      {"basename", {{"path", "/a/b/c.pst"}}, {{"value", "c.pst"}}},
      {"basename", {{"path", "/a/b//"}}, {{"value", "b"}}},
      {"basename", {{"path", "/"}}, {{"error", "Couldn't get the base name"}}},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, {{"value", "gz"}}},
      {"extname", {{"path", "/a/b/c"}}, {{"error", "Couldn't get the extension of the file"}}},
      {"is_absolute", {{"path", "/a"}}, {{"value", true}}},
      {"is_absolute", {{"path", "a/b"}}, {{"value", false}}},
      {"normalize", {{"path", "/a/./b/../c/"}}, {{"value", "/a/c"}}},
      {"join",
       {{"paths", {"/a/b", "QM-export", "log.txt"}}},
       {{"value", "/a/b/QM-export/log.txt"}}},
      {"join", {{"paths", {"/a", "", "b"}}}, {{"value", "/a/b"}}},
      {"join", {{"paths", {"/a", "/b"}}}, {{"value", "/b"}}},
      {"join", {{"paths", json::array()}}, {{"value", "."}}},
      {"resolve", {{"path", "/a/../b"}}, {{"value", "/b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.name, c.args), c.answer) << c.name << " " << c.args.dump();
  }
  EXPECT_EQ(run("resolve", {{"path", "x"}}),
            json({{"value", (std::filesystem::current_path() / "x").string()}}));
}

// One wording for every argument mismatch, the program's commands' own.
TEST(PathOperationsTest, RejectArgumentsWithTheCommandsWording) {
  const Case cases[] = {
      {"dirname",
       {{"path", 5}},
       {{"error",
         "invalid args `path` for command `path|dirname`: invalid type: integer `5`, "
         "expected a string"}}},
      {"basename",
       json::object(),
       {{"error",
         "invalid args `path` for command `path|basename`: command path|basename "
         "missing required key path"}}},
      {"normalize",
       json::array(),
       {{"error",
         "invalid args `path` for command `path|normalize`: command path|normalize "
         "missing required key path"}}},
      {"join",
       {{"paths", {"/a", 5}}},
       {{"error",
         "invalid args `paths` for command `path|join`: invalid type: integer `5`, "
         "expected a string"}}},
      {"join",
       {{"paths", "/a"}},
       {{"error",
         "invalid args `paths` for command `path|join`: invalid type: string \"/a\", "
         "expected a sequence"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.name, c.args), c.answer) << c.name << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace qm::shell

// The shell's path operations against the table of cases that the pages'
// bridge double answers too, so that the two give the same answers.
#include "platform/shell/path_operations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace qm::shell {
namespace {

using json = nlohmann::json;

json load_cases() {
  std::ifstream in(QM_PATH_OPERATION_CASES);
  EXPECT_TRUE(in) << "cannot read " << QM_PATH_OPERATION_CASES;
  return json::parse(in);
}

TEST(PathOperations, EveryCaseOfTheTableGivesItsAnswerOrError) {
  const json table = load_cases();
  ASSERT_TRUE(table.contains("cases"));
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    const std::string op = c.at("operation").get<std::string>();
    // The table asks only for kinds of folder that no settings name.
    const auto got =
        path_operation(op, c.at("arguments"), [](std::string_view) { return std::nullopt; });
    SCOPED_TRACE(op + " " + c.at("arguments").dump());
    if (c.contains("error")) {
      EXPECT_FALSE(got) << "answered " << got.value().dump();
      if (!got) {
        EXPECT_EQ(got.error(), c["error"]);
      }
    } else {
      EXPECT_TRUE(got) << "failed with " << got.error();
      if (got) {
        EXPECT_EQ(got.value(), c.at("answer"));
      }
    }
  }
}

}  // namespace
}  // namespace qm::shell

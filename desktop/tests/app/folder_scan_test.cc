// The folder scans in the real program, with the usual limit of 1,024
// descriptors: a tree deeper than that leaves the page its answers, its
// events and the web view's own needs.
#include "../files/deep_tree.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(FolderScanProgramTest, APageScansATreeDeeperThanTheDescriptorLimitAndGoesOn) {
  const DeepTree tree(1200, "d", {{300, {{"a.pst"}, {}, {}}}, {1200, {{"b.ost"}, {}, {}}}});
  const std::string data = make_temp_folder("qm-data");
  const std::string empty = make_temp_folder("qm-empty-drop");
  {
    ProgramRun run(ProgramRun::Options{.data_dir = data, .open_file_limit = 1024});
    ASSERT_TRUE(run.wait_event("main", "shown")) << run.standard_error();
    ASSERT_TRUE(
        run.eval_until("main", "return !!document.querySelector('[data-testid=main-window]')"));

    json found = run.invoke("main", "scan_for_pst_files", {{"folderPath", tree.root()}}, 120s);
    ASSERT_EQ(found["ok"], true) << found.dump() << run.standard_error();
    std::vector<std::string> paths = found["value"].get<std::vector<std::string>>();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{tree.at(300) + "/a.pst", tree.at(1200) + "/b.ost"}));

    // Later calls are answered, and a later drop reaches the page as an event.
    EXPECT_EQ(run.invoke("main", "check_file_exists", {{"path", tree.root()}}, 30s),
              json({{"ok", true}, {"value", true}}));
    run.command({{"op", "drop"}, {"window", "main"}, {"paths", {empty}}});
    EXPECT_TRUE(run.eval_until("main",
                               "return document.body.textContent.includes("
                               "'No .pst or .ost files were found in the dropped item(s).')",
                               30s))
        << run.standard_error();

    run.eval("main", "window.__QM__.invoke('window|close'); return true;");
    EXPECT_EQ(run.wait_exit(), 0);
  }
  fs::remove_all(data);
  fs::remove_all(empty);
}

}  // namespace
}  // namespace qm::testing

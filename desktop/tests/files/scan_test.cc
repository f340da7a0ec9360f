#include "core/files/scan.h"
#include "deep_tree.h"
#include "platform/linux/folder_probe_posix.h"
#include "platform/linux/folder_walk_posix.h"
#include "temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::files {
namespace {

using ::testing::ElementsAre;
using testing::TempTree;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

platform::FolderProbe& probe() {
  static const std::shared_ptr<platform::FolderProbe> p = platform::make_posix_folder_probe();
  return *p;
}

// The found list of a scan that was not refused.
std::vector<std::string> found_list(Result<std::vector<std::string>> found) {
  if (!found) return {"(refused: " + found.error() + ")"};
  return std::move(found).value();
}

std::vector<std::string> scan_for_pst_files(std::string_view folder) {
  return found_list(files::scan_for_pst_files(probe(), folder));
}

std::vector<std::string> scan_paths_for_pst_files(const std::vector<std::string>& paths) {
  return found_list(files::scan_paths_for_pst_files(probe(), paths));
}

bool no_duplicates(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return std::adjacent_find(v.begin(), v.end()) == v.end();
}

TEST(ScanForPstFiles, FindsArchivesDepthFirstAndJoinsNamesToTheGivenText) {
  TempTree t;
  t.file("a.PST");
  t.file("notes.txt");
  t.file("old/b.ost");
  const std::string root = t.text();
  EXPECT_THAT(scan_for_pst_files(root), UnorderedElementsAre(root + "/a.PST", root + "/old/b.ost"));
  // The text as given is kept: a trailing slash gets no second one.
  EXPECT_THAT(scan_for_pst_files(root + "/"),
              UnorderedElementsAre(root + "/a.PST", root + "/old/b.ost"));
  EXPECT_THAT(scan_for_pst_files(root + "/old/../old"), ElementsAre(root + "/old/../old/b.ost"));
}

TEST(ScanForPstFiles, WalksEachFolderToTheEndBeforeTheNextEntry) {
  TempTree t;
  t.file("p/1.pst");
  t.file("p/q/2.pst");
  t.file("p/q/r/3.pst");
  t.file("s/4.pst");
  t.file("5.pst");
  const auto found = scan_for_pst_files(t.text());
  ASSERT_EQ(found.size(), 5u);
  // Depth first: the three archives under "p" come as one run.
  std::vector<long> in_p;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].rfind(t.text() + "/p/", 0) == 0) in_p.push_back(static_cast<long>(i));
  }
  ASSERT_EQ(in_p.size(), 3u);
  EXPECT_EQ(in_p.back() - in_p.front(), 2) << "subtrees interleave";
}

TEST(ScanForPstFiles, NamesDecideNotKinds) {
  TempTree t;
  t.file("dir.pst/inner.ost");  // a folder named like an archive is walked, not listed
  t.file(".pst");
  t.file("x.pst.");
  t.file("y.psts");
  t.file("target.txt");
  t.link("link.pst", t.root() / "target.txt");     // listed by its own name
  t.link("broken.ost", t.root() / "missing.txt");  // a dangling link is no folder
  TempTree other;
  other.file("other.ost");
  t.link("link-to-pst.txt", other.root());  // a folder link is walked
  const std::string r = t.text();
  EXPECT_THAT(scan_for_pst_files(r),
              UnorderedElementsAre(r + "/dir.pst/inner.ost", r + "/link.pst", r + "/broken.ost",
                                   r + "/link-to-pst.txt/other.ost"));
}

TEST(ScanForPstFiles, APathThatIsNotAFolderIsJudgedByItsName) {
  TempTree t;
  const std::string missing = t.text() + "/nowhere/gone.pst";
  EXPECT_THAT(scan_for_pst_files(missing), ElementsAre(missing));
  EXPECT_TRUE(scan_for_pst_files(t.text() + "/nowhere/gone.txt").empty());
  EXPECT_TRUE(scan_for_pst_files("").empty());
  const auto file = t.file("here.OST").string();
  EXPECT_THAT(scan_for_pst_files(file), ElementsAre(file));
}

TEST(ScanForPstFiles, FolderLinksThatLeadBackUpEndTheWalk) {
  TempTree t;
  t.file("top.pst");
  t.file("sub/inner.pst");
  t.file("sub/deeper/deep.ost");
  t.link("self", t.root());                        // to the top folder
  t.link("sub/deeper/up", t.root() / "sub");       // to an ancestor
  t.link("sub/deeper/again", "../../sub/deeper");  // relative, to its own folder
  const std::string r = t.text();
  const auto found = scan_for_pst_files(r);
  EXPECT_THAT(found, UnorderedElementsAre(r + "/top.pst", r + "/sub/inner.pst",
                                          r + "/sub/deeper/deep.ost"));
}

TEST(ScanForPstFiles, AFolderReachedTwiceIsWalkedOnceUnderTheTextThatReachedItFirst) {
  TempTree t;
  t.file("real/a.pst");
  t.link("alias", t.root() / "real");
  t.file("shared/c.ost");
  t.link("x/s", "../shared");  // two ways into one folder
  t.link("y/s", "../shared");
  const std::string r = t.text();
  const auto found = scan_for_pst_files(r);
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
  const auto named = [&](const std::string& name) {
    return std::count_if(found.begin(), found.end(), [&](const std::string& f) {
      return f.size() > name.size() && f.compare(f.size() - name.size(), name.size(), name) == 0;
    });
  };
  EXPECT_EQ(named("/a.pst"), 1);
  EXPECT_EQ(named("/c.ost"), 1);
}

TEST(ScanForPstFiles, ATreeOfManyLinksToTheTopStaysFinite) {
  TempTree t;
  t.file("a/b/c/x.pst");
  for (const char* dir : {"a", "a/b", "a/b/c"}) {
    t.link(std::string(dir) + "/to-top", t.root());
    t.link(std::string(dir) + "/to-a", t.root() / "a");
  }
  const auto found = scan_for_pst_files(t.text());
  EXPECT_THAT(found, ElementsAre(t.text() + "/a/b/c/x.pst"));
}

TEST(ScanForPstFiles, AVeryDeepTreeIsWalkedToTheBottom) {
  TempTree t;
  std::string rel;
  for (int i = 0; i < 300; ++i) rel += "d/";
  t.file(rel + "bottom.pst");
  EXPECT_THAT(scan_for_pst_files(t.text()), ElementsAre(t.text() + "/" + rel + "bottom.pst"));
}

TEST(ScanForPstFiles, NamesThatAreNotUnicodeAreListedWithReplacementCharacters) {
  TempTree t;
  t.file("bad\xFF.pst");
  t.file("dir\xFE/inner.ost");
  const std::string r = t.text();
  EXPECT_THAT(scan_for_pst_files(r),
              UnorderedElementsAre(r + "/bad\xEF\xBF\xBD.pst", r + "/dir\xEF\xBF\xBD/inner.ost"));
}

struct ChildScan {
  bool as_nobody = false;      // give up root's rights first (for root, permissions do not bite)
  std::string working_folder;  // change to this folder first, when given
  rlim_t open_files = 0;       // the most descriptors the child may hold, when given
  std::chrono::seconds limit{60};  // the child is ended when it takes longer
};

// Runs the scan of `folder` in a child process and gives back what it found,
// or nothing when it did not end within the limit (it is then killed).
std::optional<std::vector<std::string>> scan_in_child(const std::string& folder,
                                                      const ChildScan& how) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return std::nullopt;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (how.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    if (!how.working_folder.empty() && chdir(how.working_folder.c_str()) != 0) _exit(5);
    const rlimit files{how.open_files, how.open_files};
    if (how.open_files != 0 && setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(6);
    std::string out;
    for (const auto& p : scan_for_pst_files(folder)) out += p + '\n';
    const char* data = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t n = write(fds[1], data, left);
      if (n <= 0) _exit(4);
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + how.limit;
  std::string text;
  bool ended = false;
  char buf[4096];
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    ended = n == 0 || (n < 0 && errno != EINTR);
  }
  close(fds[0]);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ended) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::vector<std::string> found;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    found.push_back(text.substr(start, nl - start));
  }
  return found;
}

std::vector<std::string> scan_as_nobody(const std::string& folder) {
  return scan_in_child(folder, {.as_nobody = true})
      .value_or(std::vector<std::string>{"(timed out)"});
}

TEST(ScanForPstFiles, AFolderThatMayNotBeReadAddsNothingAndTheWalkGoesOn) {
  TempTree t;
  t.file("a/first.pst");
  t.file("locked/hidden.pst");
  t.file("z/last.ost");
  std::filesystem::permissions(t.root() / "locked", std::filesystem::perms::none);
  const std::string r = t.text();
  EXPECT_THAT(scan_as_nobody(r), UnorderedElementsAre(r + "/a/first.pst", r + "/z/last.ost"));
  // A locked top folder gives nothing at all.
  EXPECT_TRUE(scan_as_nobody(r + "/locked").empty());
}

TEST(ScanPathsForPstFiles, OneListForTheWholeCallWithEqualTextsOnce) {
  TempTree t;
  t.file("top/a.pst");
  t.file("top/sub/b.pst");
  t.file("top/sub/c.txt");
  const std::string r = t.text();
  const auto found = scan_paths_for_pst_files({r + "/top", r + "/top/sub", r + "/top/sub/b.pst",
                                               r + "/missing.ost", r + "/missing.txt",
                                               r + "/top//sub/b.pst", r + "/missing.ost"});
  ASSERT_EQ(found.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(found.begin(), found.begin() + 2),
              UnorderedElementsAre(r + "/top/a.pst", r + "/top/sub/b.pst"));
  // Texts that differ name the same file twice; equal texts are listed once.
  EXPECT_EQ(found[2], r + "/missing.ost");
  EXPECT_EQ(found[3], r + "/top//sub/b.pst");
  EXPECT_TRUE(no_duplicates(found));
  EXPECT_TRUE(scan_paths_for_pst_files({}).empty());
}

TEST(ScanPathsForPstFiles, AFolderGivenUnderTwoTextsIsWalkedOnce) {
  TempTree t;
  t.file("real/a.pst");
  t.link("alias", t.root() / "real");
  const std::string r = t.text();
  EXPECT_THAT(scan_paths_for_pst_files({r + "/real", r + "/alias"}),
              ElementsAre(r + "/real/a.pst"));
  EXPECT_THAT(scan_paths_for_pst_files({r + "/alias", r + "/real/"}),
              ElementsAre(r + "/alias/a.pst"));
}

// A home folder as a Windows compatibility layer leaves it: drive letters
// that are links, one of them to the root of the whole system.
TEST(ScanForPstFiles, AHomeFolderWithLinksToTheRootEndsAndListsEachArchiveOnce) {
  TempTree t;
  t.file("home/a.pst");
  t.file("home/mail/b.ost");
  t.file("home/.wine/drive_c/users/me/c.pst");
  t.link("home/.wine/dosdevices/c:", "../drive_c");
  t.link("home/.wine/dosdevices/z:", "/");
  t.link("home/root", "/");
  t.link("home/mail/up", t.root());  // above the folder the walk started in
  t.file("outside/d.pst");
  t.link("home/elsewhere", t.root() / "outside");  // beside it: walked
  const std::string h = t.text() + "/home";
  const auto found = scan_in_child(h, {.limit = std::chrono::seconds(30)});
  ASSERT_TRUE(found) << "the walk did not end";
  ASSERT_EQ(found->size(), 4u) << ::testing::PrintToString(*found);
  EXPECT_TRUE(no_duplicates(*found));
  EXPECT_THAT(*found,
              ::testing::IsSupersetOf({h + "/a.pst", h + "/mail/b.ost", h + "/elsewhere/d.pst"}));
  const auto c = std::find_if(found->begin(), found->end(),
                              [](const std::string& f) { return f.ends_with("/users/me/c.pst"); });
  ASSERT_NE(c, found->end());
  EXPECT_TRUE(*c == h + "/.wine/drive_c/users/me/c.pst" ||
              *c == h + "/.wine/dosdevices/c:/users/me/c.pst")
      << *c;
}

// /proc/self/cwd leads to the walker's own working folder: an archive there is
// found only by a walk that enters /proc.
TEST(ScanForPstFiles, FileSystemsTheSystemMakesUpAreNotEntered) {
  TempTree work;
  work.file("marker.pst");
  TempTree t;
  t.file("mine.pst");
  t.link("self", "/proc/self");
  t.link("kernel", "/sys");
  t.link("devices", "/dev");
  const ChildScan in_work{.working_folder = work.text(), .limit = std::chrono::seconds(30)};
  const auto found = scan_in_child(t.text(), in_work);
  ASSERT_TRUE(found) << "the walk did not end";
  EXPECT_THAT(*found, ElementsAre(t.text() + "/mine.pst"));
  const auto proc = scan_in_child("/proc/self", in_work);
  ASSERT_TRUE(proc) << "the walk did not end";
  EXPECT_THAT(*proc, ::testing::IsEmpty());
}

// How many descriptors the process holds.
std::size_t open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t n = 0;
  while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n - 1;  // the listing's own
}

// The real walk, counting the process's descriptors after each of its
// steps and while each listing is read.
class CountingWalk : public platform::FolderWalk {
 public:
  CountingWalk(std::unique_ptr<platform::FolderWalk> walk, std::size_t& peak)
      : walk_(std::move(walk)), peak_(peak) {}
  std::optional<platform::FolderIdentity> enter_top(std::string_view path) override {
    return counted(walk_->enter_top(path));
  }
  std::optional<platform::FolderIdentity> enter(const platform::FolderEntry& entry) override {
    return counted(walk_->enter(entry));
  }
  void leave() override { walk_->leave(); }
  bool list(const std::function<void(platform::FolderEntry)>& each) override {
    bool first = true;
    return walk_->list([&](platform::FolderEntry e) {
      if (std::exchange(first, false)) count();
      each(std::move(e));
    });
  }
  bool on_pseudo_file_system() override { return walk_->on_pseudo_file_system(); }
  std::vector<platform::FolderIdentity> folders_above(std::size_t level) override {
    return walk_->folders_above(level);
  }
  std::optional<std::string> failure() const override { return walk_->failure(); }

 private:
  template <class T>
  T counted(T value) {
    count();
    return value;
  }
  void count() { peak_ = std::max(peak_, open_descriptors()); }

  std::unique_ptr<platform::FolderWalk> walk_;
  std::size_t& peak_;
};

class CountingProbe : public platform::FolderProbe {
 public:
  std::unique_ptr<platform::FolderWalk> start_walk() override {
    return std::make_unique<CountingWalk>(probe().start_walk(), peak);
  }
  std::size_t peak = 0;
};

// 2,000 levels of four-letter names: the paths pass 4,096 bytes at level 820
// and end near 10,000. Archives lie at several depths, beside the chain and
// in folders beside it (which the walk enters after coming back up from the
// bottom), behind a link to a folder outside; a link to an ancestor and one
// to the root of the whole system lie on the way.
TEST(ScanForPstFiles, ADeepTreeIsWalkedWholeWithAFewOpenFolders) {
  TempTree outside;
  outside.file("o.pst");
  const std::map<int, testing::DeepTree::Level> extras{
      {1, {{"1.pst"}, {"side/1s.ost"}, {}}},
      {500, {{"500.pst", "500.txt"}, {"side/500s.pst"}, {}}},
      {900, {{"900.pst"}, {"side/900s.pst"}, {{"up", "../../.."}}}},
      {1300, {{"1300.ost"}, {"side/1300s.pst"}, {{"out", outside.text()}}}},
      {1800, {{}, {"side/1800s.pst"}, {{"root", "/"}}}},
      {2000, {{"2000.pst"}, {}, {}}},
  };
  const testing::DeepTree tree(2000, "dddd", extras);
  std::vector<std::string> expected;
  for (const auto& [level, extra] : extras) {
    for (const std::string& f : extra.files) {
      if (f.ends_with("st")) expected.push_back(tree.at(level) + "/" + f);
    }
    for (const std::string& f : extra.folder_files) expected.push_back(tree.at(level) + "/" + f);
  }
  expected.push_back(tree.at(1300) + "/out/o.pst");
  ASSERT_GT(tree.at(2000).size(), 9000u);

  // A process that may hold no more than 40 descriptors finds every one.
  const auto found =
      scan_in_child(tree.root(), {.open_files = 40, .limit = std::chrono::seconds(120)});
  ASSERT_TRUE(found) << "the walk did not end";
  EXPECT_THAT(*found, UnorderedElementsAreArray(expected));
  EXPECT_TRUE(no_duplicates(*found));

  // The most it holds at once, counted at every step of the walk.
  CountingProbe counting;
  const std::size_t before = open_descriptors();
  const auto counted = files::scan_for_pst_files(counting, tree.root());
  ASSERT_TRUE(counted.ok());
  EXPECT_THAT(counted.value(), UnorderedElementsAreArray(expected));
  const std::size_t peak = counting.peak - before;
  std::printf("descriptor peak of the walk: %zu above the %zu held before\n", peak, before);
  RecordProperty("descriptor_peak", static_cast<int>(peak));
  EXPECT_LE(peak, platform::kHeldFolderHandles + 2);
}

}  // namespace
}  // namespace qm::files

namespace qm::files {
namespace {

// Short of descriptors, a scan says so with the system's text: it never
// gives a list that lacks what lies below the folder it could not open.
TEST(ScanForPstFiles, WantOfDescriptorsFailsTheScanRatherThanShortenIt) {
  const testing::DeepTree tree(40, "d", {{40, {{"bottom.pst"}, {}, {}}}});
  // Room for the standard streams, the pipe and a few folders, not the
  // sixteen the walk holds.
  const auto found = scan_in_child(tree.root(), {.open_files = 10});
  ASSERT_TRUE(found);
  EXPECT_THAT(*found, ElementsAre("(refused: Too many open files (os error 24))"));
  // With room enough, the whole tree.
  EXPECT_THAT(scan_in_child(tree.root(), {.open_files = 40}).value_or(std::vector<std::string>{}),
              ElementsAre(tree.at(40) + "/bottom.pst"));
}

}  // namespace
}  // namespace qm::files

#include "pst_checker.h"

#include <algorithm>
#include <fstream>

#include "format.h"
#include "walker.h"

namespace pst_checker {
namespace {

constexpr size_t kMaxProblems = 200;

std::optional<std::vector<uint8_t>> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

}  // namespace

std::string Report::text() const {
  std::string out;
  for (const std::string& p : problems) out += p + "\n";
  return out;
}

void Walker::problem(std::string text) {
  if (report_.problems.size() < kMaxProblems) {
    report_.problems.push_back(std::move(text));
  } else if (report_.problems.size() == kMaxProblems) {
    report_.problems.push_back("... further problems not listed");
  }
}

bool Walker::inFile(uint64_t offset, uint64_t size) const {
  return offset <= image_.size() && image_.size() - offset >= size;
}

Report Walker::run() {
  if (!checkHeader()) return std::move(report_);
  report_.bCryptMethod = header_.bCryptMethod;
  walkTree(true);
  walkTree(false);
  checkBlocks();
  checkNodes();
  checkFolderClasses();
  checkAllocationMap();
  checkCounters();
  return std::move(report_);
}

Report checkImage(const std::vector<uint8_t>& image) { return Walker(image).run(); }

Report checkFile(const std::string& path) {
  auto image = readWhole(path);
  if (!image) {
    Report r;
    r.problems.push_back("cannot read '" + path + "'");
    return r;
  }
  return checkImage(*image);
}

PstImage::PstImage(std::vector<uint8_t> image)
    : image_(std::move(image)), report_(checkImage(image_)) {
  for (const BlockInfo& b : report_.blocks) blocks_[b.bid] = b;
}

std::optional<PstImage> PstImage::load(const std::string& path) {
  auto image = readWhole(path);
  if (!image) return std::nullopt;
  return PstImage(std::move(*image));
}

std::optional<NodeInfo> PstImage::node(uint32_t nid) const {
  auto it = std::lower_bound(report_.nodes.begin(), report_.nodes.end(), nid,
                             [](const NodeInfo& a, uint32_t n) { return a.nid < n; });
  if (it == report_.nodes.end() || it->nid != nid) return std::nullopt;
  return *it;
}

std::optional<std::vector<uint8_t>> PstImage::treeData(uint64_t bid) const {
  return readTree(image_, blocks_, report_.bCryptMethod, bid);
}

std::optional<std::vector<uint8_t>> PstImage::nodeData(uint32_t nid) const {
  auto n = node(nid);
  if (!n) return std::nullopt;
  return treeData(n->bidData);
}

std::vector<NodeInfo> PstImage::subnodes(uint32_t nid) const {
  auto n = node(nid);
  if (!n || n->bidSub == 0) return {};
  return readSubnodes(image_, blocks_, n->bidSub).value_or(std::vector<NodeInfo>{});
}

std::optional<std::vector<uint8_t>> PstImage::subnodeData(uint32_t nid, uint32_t subnid) const {
  for (const NodeInfo& s : subnodes(nid)) {
    if (s.nid == subnid) return treeData(s.bidData);
  }
  return std::nullopt;
}

}  // namespace pst_checker

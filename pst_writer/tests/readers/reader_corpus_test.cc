// The corpus that sweeps the heaps' edges, written through the C interface
// and read back by every reader: no reader crashes or reports an error, and
// every item comes back with its exact texts and attachment bytes.
#include <gtest/gtest.h>

#include <ostream>

#include "compare.h"
#include "edge_corpus.h"
#include "every_reader.h"

namespace fs = std::filesystem;
using namespace reader_test;

namespace {

struct CorpusCase {
  const char* file;
  Corpus (*make)();
};

void PrintTo(const CorpusCase& c, std::ostream* out) { *out << c.file; }

class ReaderCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(ReaderCorpus, EveryItemComesBackFromEveryReader) {
  const Corpus corpus = GetParam().make();
  ReaderFolder folder;
  const fs::path pst = folder.path() / GetParam().file;
  ASSERT_TRUE(writeCorpus(corpus, pst.string()));
  Readings readings;
  readWithEveryReader(pst, folder.path(), readings);
  compareCorpus(corpus, readings, true);
  // lspst, which reads what readpst reads, lists every item once.
  EXPECT_EQ(lspstItems(readings.lspst), corpus.messages.size() + corpus.events.size())
      << readings.lspst.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(HeapEdges, ReaderCorpus,
                         ::testing::Values(CorpusCase{"attachments.pst", attachmentEdgeCorpus},
                                           CorpusCase{"subjects.pst", subjectScriptCorpus},
                                           CorpusCase{"empty_in_turn.pst", emptyInTurnCorpus}),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace

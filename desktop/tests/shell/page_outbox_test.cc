// A page's outbox: what it gathers into each batch, where it cuts a long
// stream, and when the shell pauses between batches.
#include "platform/shell/page_outbox.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qm::shell {
namespace {

using json = nlohmann::json;

constexpr std::string_view kStart = "window.__QM__._batch(";
constexpr std::string_view kEnd = ")";

// The items of a batch's script text, read back as data.
json items_of(const std::string& batch) {
  EXPECT_TRUE(batch.starts_with(kStart) && batch.ends_with(kEnd)) << batch.substr(0, 80);
  return json::parse(batch.substr(kStart.size(), batch.size() - kStart.size() - kEnd.size()));
}

// Every batch the outbox gives, the page running each at once.
std::vector<std::string> take_all(PageOutbox& box) {
  std::vector<std::string> out;
  while (auto batch = box.take_batch()) {
    out.push_back(*batch);
    EXPECT_FALSE(box.take_batch()) << "one batch at a time";
    EXPECT_FALSE(box.batch_done(0));
  }
  return out;
}

std::string name(const std::string& n) { return json(n).dump(); }
std::string answer(int call, bool ok, const json& value) {
  return "1," + std::to_string(call) + "," + (ok ? "true" : "false") + "," + value.dump();
}

struct GatherCase {
  const char* what;
  std::function<void(PageOutbox&)> queue;
  json batches;  // the items of each batch
};

TEST(PageOutboxTest, GathersWhatWaitsIntoOneBatchInOrder) {
  const std::vector<GatherCase> cases = {
      {"nothing queued, nothing sent", [](PageOutbox&) {}, json::array()},
      {"events of one name in a row share one item",
       [](PageOutbox& b) {
         b.add_events(name("sidecar-log"), R"("a")");
         b.add_events(name("sidecar-log"), R"("b","c")");
       },
       json::parse(R"([[0,"sidecar-log",["a","b","c"]]])")},
      {"another name between them starts a new item",
       [](PageOutbox& b) {
         b.add_events(name("x"), "1");
         b.add_events(name("y"), "2");
         b.add_events(name("x"), "3");
       },
       json::parse(R"([[0,"x",[1],0,"y",[2],0,"x",[3]]])")},
      {"an answer between them keeps their order",
       [](PageOutbox& b) {
         b.add_events(name("x"), "1");
         b.add_item(answer(7, true, {{"v", 1}}));
         b.add_events(name("x"), "2");
         b.add_item(answer(8, false, "no"));
       },
       json::parse(R"([[0,"x",[1],1,7,true,{"v":1},0,"x",[2],1,8,false,"no"]])")},
      {"names that need escaping",
       [](PageOutbox& b) {
         b.add_events(name("a\"b"), "1");
         b.add_events(name("a\"b"), "2");
       },
       json::parse(R"([[0,"a\"b",[1,2]]])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox box;
    c.queue(box);
    json got = json::array();
    for (const auto& batch : take_all(box)) got.push_back(items_of(batch));
    EXPECT_EQ(got, c.batches);
    EXPECT_FALSE(box.waiting());
  }
}

TEST(PageOutboxTest, WhatComesWhileThePageRunsABatchGathersForTheNext) {
  PageOutbox box;
  box.add_events(name("x"), "1");
  auto first = box.take_batch();
  ASSERT_TRUE(first);
  box.add_events(name("x"), "2");
  box.add_item(answer(3, true, nullptr));
  box.add_events(name("x"), "4");
  EXPECT_FALSE(box.take_batch()) << "the page still runs the first";
  EXPECT_TRUE(box.waiting());
  EXPECT_FALSE(box.batch_done(100));
  auto second = box.take_batch();
  ASSERT_TRUE(second);
  EXPECT_EQ(items_of(*first), json::parse(R"([0,"x",[1]])"));
  EXPECT_EQ(items_of(*second), json::parse(R"([0,"x",[2],1,3,true,null,0,"x",[4]])"));
}

// A long stream is cut into batches near 256 KiB, none much larger, with
// every payload in its place; an item larger than a batch goes alone.
TEST(PageOutboxTest, ALongStreamIsCutIntoBatchesNearTheirSize) {
  struct Case {
    const char* what;
    std::size_t payload_bytes;
    int count;
    bool answers_between;
  };
  const std::vector<Case> cases = {
      {"small lines", 200, 4000, false},
      {"lines and answers", 200, 4000, true},
      {"lines of 100 KiB", 100 << 10, 12, false},
      {"one line larger than a batch", 300 << 10, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox box;
    for (int i = 0; i < c.count; ++i) {
      std::string payload =
          json(std::to_string(i) + ":" + std::string(c.payload_bytes, 'x')).dump();
      if (c.answers_between && i % 10 == 5) {
        box.add_item(answer(i, true, i));
      } else {
        box.add_events(name("sidecar-log"), payload);
      }
    }
    const auto batches = take_all(box);
    std::size_t total = 0;
    int next = 0;
    for (const auto& batch : batches) {
      total += batch.size();
      if (c.payload_bytes < kBatchBytes) {
        EXPECT_LE(batch.size(), kBatchBytes + 64);
      } else {
        EXPECT_LE(batch.size(), c.payload_bytes + 128) << "one item alone";
      }
      const json items = items_of(batch);
      for (std::size_t i = 0; i < items.size();) {
        if (items[i] == 0) {
          for (const auto& p : items[i + 2]) {
            EXPECT_TRUE(p.get<std::string>().starts_with(std::to_string(next) + ":"));
            ++next;
          }
          i += 3;
        } else {
          EXPECT_EQ(items[i + 1], next);
          ++next;
          i += 4;
        }
      }
    }
    EXPECT_EQ(next, c.count) << "every payload, in order";
    const std::size_t expected_batches =
        c.payload_bytes < kBatchBytes ? (total + kBatchBytes - 1) / kBatchBytes : c.count;
    EXPECT_LE(batches.size(), expected_batches + 1) << "batches are filled near their size";
  }
}

TEST(PageOutboxTest, APauseFollowsOnlyABatchThatHeldThePageWhileMoreWaits) {
  struct Case {
    const char* what;
    std::int64_t held_us;
    bool more_waits;
    bool pause;
  };
  const std::vector<Case> cases = {
      {"short batch, more waits", kHeldMicroseconds - 1, true, false},
      {"long batch, more waits", kHeldMicroseconds, true, true},
      {"long batch, nothing waits", 500000, false, false},
      {"short batch, nothing waits", 10, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox box;
    box.add_events(name("x"), "1");
    ASSERT_TRUE(box.take_batch());
    if (c.more_waits) box.add_events(name("x"), "2");
    EXPECT_EQ(box.batch_done(c.held_us), c.pause);
    if (c.pause) {
      EXPECT_FALSE(box.take_batch()) << "nothing goes during the pause";
      box.pause_over();
    }
    EXPECT_EQ(box.take_batch().has_value(), c.more_waits);
  }
}

}  // namespace
}  // namespace qm::shell

// A page's outbox: what it gathers into each batch, where it cuts a long
// stream, when the shell pauses between batches, what becomes of a batch
// that does not reach the page, and when it counts as full.
#include "platform/shell/page_outbox.h"

#include "platform/shell/page_json.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qm::shell {
namespace {

using json = nlohmann::json;

constexpr std::string_view kStart = "window.__QM__._batch(";
constexpr std::string_view kEnd = ")";

constexpr std::string_view kParseCall = "JSON.parse(";

// The items of a batch's script text, read back as data. A payload that the
// page parses, JSON.parse("text"), reads as {"JSON.parse": "text"}.
json items_of(const std::string& batch) {
  EXPECT_TRUE(batch.starts_with(kStart) && batch.ends_with(kEnd)) << batch.substr(0, 80);
  const std::string_view script =
      std::string_view(batch).substr(kStart.size(), batch.size() - kStart.size() - kEnd.size());
  std::string data;
  bool in_string = false;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (in_string) {
      data.push_back(c);
      if (c == '\\') {
        data.push_back(script[++i]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (script.substr(i).starts_with(kParseCall)) {
      data += "{\"JSON.parse\":";
      i += kParseCall.size() - 1;
      EXPECT_EQ(script[i + 1], '"') << "a string literal";
      in_string = false;
      for (data.push_back(script[++i]); script[++i] != '"';) {
        data.push_back(script[i]);
        if (script[i] == '\\') data.push_back(script[++i]);
      }
      data.push_back('"');
      EXPECT_EQ(script[++i], ')');
      data.push_back('}');
    } else {
      in_string = c == '"';
      data.push_back(c);
    }
  }
  return json::parse(data);
}

// A payload as the page makes it: one that it parses, parsed.
json payload_of(const json& item) {
  if (item.is_object() && item.size() == 1 && item.contains("JSON.parse")) {
    return json::parse(item["JSON.parse"].get<std::string>());
  }
  return item;
}

// Every batch the outbox gives, the page running each at once.
std::vector<std::string> take_all(PageOutbox& box) {
  std::vector<std::string> out;
  while (auto batch = box.take_batch()) {
    out.emplace_back(batch->script);
    EXPECT_FALSE(box.take_batch()) << "one batch at a time";
    EXPECT_EQ(box.batch_done(batch->number, 0), 0);
  }
  return out;
}

constexpr std::string_view kPartStart = "window.__QM__._part(";

// What the page makes of the batches it runs, as the page API reads them:
// the shape of what was sent (the items of each batch, {"parts": n} for n
// parts in a row) and the items it hands on, references replaced by the
// value their parts make. Checks that each part is a batch at most and its
// text a valid string literal.
struct Replay {
  json sent = json::array();
  json delivered = json::array();
};
Replay replay(const std::vector<std::string>& batches) {
  Replay r;
  std::vector<std::string> parts;
  for (const auto& batch : batches) {
    if (batch.starts_with(kPartStart)) {
      EXPECT_LE(batch.size(), kBatchBytes);
      const auto comma = batch.find(',');
      EXPECT_EQ(std::stoul(batch.substr(kPartStart.size(), comma)), parts.size()) << "in order";
      EXPECT_TRUE(batch.ends_with(")"));
      const json literal = json::parse(batch.substr(comma + 1, batch.size() - comma - 2));
      parts.push_back(literal.get<std::string>());
      if (r.sent.empty() || !r.sent.back().is_object()) r.sent.push_back({{"parts", 0}});
      r.sent.back()["parts"] = parts.size();
      continue;
    }
    const json items = items_of(batch);
    r.sent.push_back(items);
    for (std::size_t i = 0; i < items.size();) {
      const int tag = items[i].get<int>();
      const std::size_t size = tag == 0 || tag == 3 ? 3 : tag == 4 ? 5 : 4;
      if (tag == 0) {
        json payloads = json::array();
        for (const auto& p : items[i + 2]) payloads.push_back(payload_of(p));
        r.delivered.insert(r.delivered.end(), {0, items[i + 1], payloads});
      } else if (tag == 1) {
        for (std::size_t k = 0; k < size; ++k) r.delivered.push_back(items[i + k]);
      } else if (tag == 4) {
        // Each long string from its own parts, then the rest: the value
        // with each of them null, and the path to each.
        std::vector<std::string> texts;
        std::size_t at = 0;
        for (const auto& count : items[i + 3]) {
          std::string text;
          for (std::size_t k = 0; k < count.get<std::size_t>(); ++k) text += parts.at(at++);
          texts.push_back(std::move(text));
        }
        std::string rest;
        EXPECT_EQ(parts.size() - at, items[i + 4]);
        while (at < parts.size()) rest += parts[at++];
        parts.clear();
        json parsed = json::parse(rest);
        json value = std::move(parsed.at(0));
        EXPECT_EQ(parsed.at(1).size(), texts.size());
        for (std::size_t k = 0; k < texts.size(); ++k) {
          json* place = &value;
          for (const auto& step : parsed[1].at(k)) {
            place = step.is_string() ? &place->at(step.get<std::string>())
                                     : &place->at(step.get<std::size_t>());
          }
          EXPECT_TRUE(place->is_null());
          *place = texts[k];
        }
        for (std::size_t k = 0; k < 3; ++k) r.delivered.push_back(k == 0 ? json(1) : items[i + k]);
        r.delivered.push_back(std::move(value));
      } else {
        EXPECT_EQ(items[i + size - 1], parts.size());
        std::string text;
        for (const auto& p : parts) text += p;
        parts.clear();
        r.delivered.push_back(tag == 2 ? 1 : 0);
        for (std::size_t k = 1; k + 1 < size; ++k) r.delivered.push_back(items[i + k]);
        r.delivered.push_back(json::parse(text));
      }
      i += size;
    }
  }
  return r;
}

// `value` with each {"$repeat": text, "times": n} replaced by the text n
// times over, each {"$list": value, "times": n} by a list of n of them, and
// each {"$join": [texts]} by the texts one after the other.
json expand(const json& value) {
  if (value.is_object() && value.contains("$repeat")) {
    std::string text;
    for (int i = 0; i < value["times"].get<int>(); ++i) text += value["$repeat"].get<std::string>();
    return text;
  }
  if (value.is_object() && value.contains("$join")) {
    std::string text;
    for (const auto& piece : value["$join"]) text += expand(piece).get<std::string>();
    return text;
  }
  if (value.is_object() && value.contains("$list")) {
    return json(std::vector<json>(value["times"].get<std::size_t>(), expand(value["$list"])));
  }
  if (!value.is_structured()) return value;
  json out = value;
  for (auto& v : out) v = expand(v);
  return out;
}

std::string name(const std::string& n) { return json(n).dump(); }
void answer(PageOutbox& box, int call, bool ok, const json& value) {
  box.add_answer(call, ok, value);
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
         answer(b, 7, true, {{"v", 1}});
         b.add_events(name("x"), "2");
         answer(b, 8, false, "no");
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

TEST(PageOutboxTest, AnItemLongerThanABatchGoesInPartsThenAsAReference) {
  std::ifstream in(QM_PAGE_OUTBOX_CASES);
  ASSERT_TRUE(in) << "cannot read " << QM_PAGE_OUTBOX_CASES;
  const json table = json::parse(in);
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table["cases"]) {
    SCOPED_TRACE(c.at("what").get<std::string>());
    PageOutbox box;
    std::vector<std::string> batches;
    std::size_t sent_early = 0;  // the script text of the batches sent among the queueing
    for (const auto& op : c.at("queue")) {
      if (op[0] == "events") {
        std::string payloads;
        for (const auto& p : op[2]) payloads += (payloads.empty() ? "" : ",") + expand(p).dump();
        box.add_events(name(op[1].get<std::string>()), payloads);
      } else if (op[0] == "send") {
        for (int i = 0; i < op[1].get<int>(); ++i) {
          auto batch = box.take_batch();
          ASSERT_TRUE(batch);
          batches.emplace_back(batch->script);
          sent_early += batch->script.size();
          ASSERT_EQ(box.batch_done(batch->number, 0), 0);
        }
      } else {
        ASSERT_TRUE(op[0] == "answer" || op[0] == "answer ahead") << op[0];
        box.add_answer(op[1].get<int>(), op[2].get<bool>(), expand(op[3]),
                       op[0] == "answer" ? AnswerPlace::in_turn : AnswerPlace::ahead);
      }
    }
    const std::size_t held = box.bytes() + sent_early;
    for (auto& b : take_all(box)) batches.push_back(std::move(b));
    std::size_t total = 0;
    for (const auto& b : batches) total += b.size();
    EXPECT_LE(total - held, 16U) << "the parts count toward what the outbox holds";
    const Replay r = replay(batches);
    EXPECT_EQ(r.sent, expand(c.at("sent")));
    EXPECT_TRUE(r.delivered == expand(c.at("delivered"))) << "the page gets what was queued";
  }
}

// A value that holds the key "__proto__" at any depth goes as JSON text that
// the page parses, however short: as a script literal that key would set the
// object's prototype and the page would lose it. Other short values go as
// literals. So for an answer and for an event's payload, short or long: a
// short payload is parsed where it stands in its batch, a long one goes in
// parts, and one whose call of JSON.parse would not fit a batch (its text
// full of quotation marks) goes in parts as well.
TEST(PageOutboxTest, AValueWithAProtoKeyGoesAsJsonText) {
  const std::string quotes(100 << 10, '"');
  const struct {
    const char* what;
    json value;
    json answer_sent;
    json event_sent;  // as an event's payload
  } cases[] = {
      {"at the top", json::parse(R"({"__proto__":{"x":1},"a":1})"),
       json::parse(R"([{"parts":1},[2,7,true,1]])"),
       json::parse(R"([[0,"x",[{"JSON.parse":"{\"__proto__\":{\"x\":1},\"a\":1}"}]]])")},
      {"deep in a list", json::parse(R"([1,{"b":[{"__proto__":null}]}])"),
       json::parse(R"([{"parts":1},[2,7,true,1]])"),
       json::parse(R"([[0,"x",[{"JSON.parse":"[1,{\"b\":[{\"__proto__\":null}]}]"}]]])")},
      {"as a string only", json::parse(R"({"a":"__proto__"})"),
       json::parse(R"([[1,7,true,{"a":"__proto__"}]])"),
       json::parse(R"([[0,"x",[{"a":"__proto__"}]]])")},
      {"beside a long string",
       {{"__proto__", {{"x", 1}}}, {"pad", std::string(300 << 10, 'p')}},
       json::parse(R"([{"parts":3},[4,7,true,[2],1]])"),
       json::parse(R"([{"parts":2},[3,"x",2]])")},
      {"beside quotation marks",
       {{"__proto__", {{"x", 1}}}, {"pad", quotes}},
       json::parse(R"([{"parts":2},[4,7,true,[1],1]])"),
       json::parse(R"([{"parts":2},[3,"x",2]])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox box;
    box.add_prepared(prepare_value_answer(7, true, c.value));
    const Replay r = replay(take_all(box));
    EXPECT_EQ(r.sent, c.answer_sent);
    EXPECT_EQ(r.delivered, json::array({1, 7, true, c.value}));

    PageOutbox events;
    std::string payload = *script_json(c.value);
    as_event_payload(payload, c.value);
    events.add_events(name("x"), payload);
    const Replay e = replay(take_all(events));
    EXPECT_EQ(e.sent, c.event_sent);
    EXPECT_EQ(e.delivered, json::array({0, "x", json::array({c.value})}));
  }
}

// A part that does not reach the page is sent again before any other; the
// reference follows the parts.
TEST(PageOutboxTest, APartThatDoesNotReachThePageIsSentAgain) {
  PageOutbox box;
  const json value = std::string(600 << 10, 'y');
  box.add_answer(3, true, value);
  std::vector<std::string> reached;
  int failures = 0;
  while (auto batch = box.take_batch()) {
    const std::string script(batch->script);
    if (script.starts_with(kPartStart) && reached.size() == 1 && failures < 2) {
      ++failures;
      ASSERT_TRUE(box.batch_failed(batch->number, "out of memory"));
      box.pause_over();
      box.add_events(name("x"), "1");  // waits behind the parts and the reference
      continue;
    }
    reached.push_back(script);
    ASSERT_EQ(box.batch_done(batch->number, 0), 0);
  }
  EXPECT_EQ(failures, 2);
  const Replay r = replay(reached);
  EXPECT_EQ(r.sent, json::parse(R"([{"parts":4},[4,3,true,[3],1],[0,"x",[1,1]]])"));
  EXPECT_TRUE(r.delivered == json::array({1, 3, true, value, 0, "x", json::array({1, 1})}));
  EXPECT_EQ(box.bytes(), 0U);
}

// Only values go as text parts: a long name stays in the rest (and in the
// path of a long value under it).
TEST(PageOutboxTest, NamesStayInThePlainParts) {
  const std::string long_name(300 << 10, 'k');
  const struct {
    const char* what;
    json value;
    json sent;
  } cases[] = {
      {"a long name, its value short", json{{long_name, "v"}},
       json::parse(R"([{"parts":2},[2,1,true,2]])")},
      {"a long name and a long value", json{{long_name, std::string(100 << 10, 'v')}},
       json::parse(R"([{"parts":4},[4,1,true,[1],3]])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox box;
    box.add_answer(1, true, c.value);
    const Replay r = replay(take_all(box));
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_TRUE(r.delivered == json::array({1, 1, true, c.value}));
  }
}

TEST(PageOutboxTest, WhatComesWhileThePageRunsABatchGathersForTheNext) {
  PageOutbox box;
  box.add_events(name("x"), "1");
  auto first = box.take_batch();
  ASSERT_TRUE(first);
  EXPECT_EQ(items_of(std::string(first->script)), json::parse(R"([0,"x",[1]])"));
  box.add_events(name("x"), "2");
  answer(box, 3, true, nullptr);
  box.add_events(name("x"), "4");
  EXPECT_FALSE(box.take_batch()) << "the page still runs the first";
  EXPECT_TRUE(box.waiting());
  EXPECT_EQ(box.batch_done(first->number, 100), 0);
  auto second = box.take_batch();
  ASSERT_TRUE(second);
  EXPECT_EQ(items_of(std::string(second->script)),
            json::parse(R"([0,"x",[2],1,3,true,null,0,"x",[4]])"));
}

// A long stream is cut into batches near 256 KiB, none much larger, with
// every payload in its place; an item larger than a batch goes in parts. So
// is a long run of answers ahead, which gather as the others do.
TEST(PageOutboxTest, ALongStreamIsCutIntoBatchesNearTheirSize) {
  struct Case {
    const char* what;
    std::size_t payload_bytes;
    int count;
    bool answers_between;
    bool answers_ahead = false;  // every item an answer ahead, its value the payload
  };
  const std::vector<Case> cases = {
      {"small lines", 200, 4000, false},
      {"lines and answers", 200, 4000, true},
      {"lines of 100 KiB", 100 << 10, 12, false},
      {"one line larger than a batch", 300 << 10, 3, false},
      {"answers ahead", 200, 4000, false, true},
      {"answers ahead of 100 KiB", 100 << 10, 12, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox box;
    for (int i = 0; i < c.count; ++i) {
      std::string payload =
          json(std::to_string(i) + ":" + std::string(c.payload_bytes, 'x')).dump();
      if (c.answers_ahead) {
        box.add_answer(i, true, json::parse(payload), AnswerPlace::ahead);
      } else if (c.answers_between && i % 10 == 5) {
        answer(box, i, true, i);
      } else {
        box.add_events(name("sidecar-log"), payload);
      }
    }
    const auto batches = take_all(box);
    std::size_t total = 0;
    int next = 0;
    for (const auto& batch : batches) {
      total += batch.size();
      EXPECT_LE(batch.size(), kBatchBytes + 64);
    }
    const json items = replay(batches).delivered;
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
    EXPECT_EQ(next, c.count) << "every payload, in order";
    // A long item: its parts and the batch of its reference.
    const std::size_t expected_batches = c.payload_bytes < kBatchBytes
                                             ? (total + kBatchBytes - 1) / kBatchBytes
                                             : c.count * (c.payload_bytes / kBatchBytes + 2);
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
    auto batch = box.take_batch();
    ASSERT_TRUE(batch);
    if (c.more_waits) box.add_events(name("x"), "2");
    EXPECT_EQ(box.batch_done(batch->number, c.held_us), c.pause ? kDrawPauseMs : 0);
    if (c.pause) {
      EXPECT_FALSE(box.take_batch()) << "nothing goes during the pause";
      box.pause_over();
    }
    EXPECT_EQ(box.take_batch().has_value(), c.more_waits);
  }
}

// A batch that does not reach the page (its evaluation failed, or the page
// never took it) is sent again, the same, after a growing pause; after
// kSendTries sends its calls are answered with a failure and its events are
// dropped, and what waited behind it goes on. Nothing is left waiting.
TEST(PageOutboxTest, ABatchThatDoesNotReachThePageIsSentAgainOrItsCallsFail) {
  struct Case {
    const char* what;
    int failures;  // of the first batch, in a row
    json first;    // the items of the batch that reached the page first
  };
  const json sent = json::parse(R"([0,"x",[1],1,4,true,"found",1,5,false,"no"])");
  const std::string failed = "the answer could not be handed to the page: out of memory";
  const std::vector<Case> cases = {
      {"one failure", 1, sent},
      {"all but the last try", kSendTries - 1, sent},
      {"every try", kSendTries, json::array({1, 4, false, failed, 1, 5, false, failed})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox box;
    box.add_events(name("x"), "1");
    answer(box, 4, true, "found");
    answer(box, 5, false, "no");
    int expected_pause = kRetryPauseMs;
    for (int i = 0; i < c.failures; ++i) {
      auto batch = box.take_batch();
      ASSERT_TRUE(batch) << "failure " << i;
      EXPECT_EQ(items_of(std::string(batch->script)), sent) << "the same batch, sent again";
      if (i == 1) box.add_events(name("x"), "2");  // gathers behind it meanwhile
      const auto pause = box.batch_failed(batch->number, "out of memory");
      ASSERT_TRUE(pause);
      EXPECT_EQ(*pause, i + 1 < kSendTries ? expected_pause : kRetryPauseMs);
      expected_pause *= 2;
      EXPECT_FALSE(box.take_batch()) << "nothing goes during the pause";
      EXPECT_FALSE(box.batch_done(batch->number, 0)) << "a late outcome changes nothing";
      box.pause_over();
    }
    auto batch = box.take_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(items_of(std::string(batch->script)), c.first);
    EXPECT_EQ(box.batch_done(batch->number, 0), 0);
    json rest = json::array();
    for (const auto& b : take_all(box)) rest.push_back(items_of(b));
    EXPECT_EQ(rest, c.failures > 1 ? json::parse(R"([[0,"x",[2]]])") : json::array());
    EXPECT_EQ(box.bytes(), 0U) << "nothing is kept once it has reached the page";
  }
}

// A batch of answers ahead that does not reach the page is sent again, as it
// went, before anything else; so are the failures of its calls once it is
// given up. What came meanwhile waits behind it, answers ahead first.
TEST(PageOutboxTest, AnAnswerAheadThatDoesNotReachThePageKeepsItsPlace) {
  struct Case {
    const char* what;
    int failures;
    json first;  // the items of the batch that reached the page first
  };
  const std::vector<Case> cases = {
      {"one failure", 1, json::parse(R"([1,4,true,"ahead"])")},
      {"every try", kSendTries,
       json::array({1, 4, false, "the answer could not be handed to the page: out of memory"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox box;
    box.add_events(name("x"), "1");
    box.add_answer(4, true, "ahead", AnswerPlace::ahead);
    for (int i = 0; i < c.failures; ++i) {
      auto batch = box.take_batch();
      ASSERT_TRUE(batch);
      EXPECT_EQ(items_of(std::string(batch->script)), json::parse(R"([1,4,true,"ahead"])"));
      ASSERT_TRUE(box.batch_failed(batch->number, "out of memory"));
      box.pause_over();
      if (i == 0) box.add_answer(5, true, "later", AnswerPlace::ahead);
    }
    json got = json::array();
    for (const auto& b : take_all(box)) got.push_back(items_of(b));
    EXPECT_EQ(got, json::array({c.first, json::parse(R"([1,5,true,"later"])"),
                                json::parse(R"([0,"x",[1]])")}));
    EXPECT_EQ(box.bytes(), 0U);
  }
}

TEST(PageOutboxTest, FailureAnswersThatCannotReachThePageEitherAreDroppedInTheEnd) {
  PageOutbox box;
  answer(box, 1, true, 1);
  box.add_events(name("x"), "2");
  int sends = 0;
  while (auto batch = box.take_batch()) {
    ASSERT_LT(++sends, 3 * kSendTries) << "the outbox gives up";
    ASSERT_TRUE(box.batch_failed(batch->number, "gone"));
    box.pause_over();
  }
  EXPECT_EQ(sends, 2 * kSendTries) << "the batch, then its failure answers";
  EXPECT_FALSE(box.waiting());
  EXPECT_EQ(box.bytes(), 0U);
}

// Full at kOutboxBytes of script text, the batch with the page counted until
// it has run; below it again once the page has taken enough.
TEST(PageOutboxTest, CountsAsFullFromItsBoundUntilThePageHasTakenEnough) {
  struct Case {
    const char* what;
    std::size_t queued;
    bool full;
  };
  const std::string payload = json(std::string(1000, 'x')).dump();
  const std::vector<Case> cases = {
      {"empty", 0, false},
      {"just below the bound", kOutboxBytes - 2 * payload.size(), false},
      {"at the bound", kOutboxBytes, true},
      {"far past it", 3 * kOutboxBytes, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox box;
    while (box.bytes() + payload.size() + 1 <= c.queued) box.add_events(name("x"), payload);
    if (box.bytes() < c.queued) box.add_events(name("x"), payload);
    EXPECT_EQ(box.full(), c.full) << box.bytes();
    if (!c.full) continue;
    // The page takes batches: the one it runs still counts, the ones it has
    // run do not.
    auto batch = box.take_batch();
    ASSERT_TRUE(batch);
    EXPECT_TRUE(box.full()) << "the batch with the page still counts";
    while (box.full()) {
      ASSERT_EQ(box.batch_done(batch->number, 0), 0);
      batch = box.take_batch();
      ASSERT_TRUE(batch);
    }
    EXPECT_GT(box.bytes(), kOutboxBytes - kBatchBytes - 64) << "below it by about one batch";
    ASSERT_EQ(box.batch_done(batch->number, 0), 0);
    take_all(box);
    EXPECT_EQ(box.bytes(), 0U);
  }
}

}  // namespace
}  // namespace qm::shell

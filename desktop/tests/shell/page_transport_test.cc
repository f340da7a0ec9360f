// The script text the shell writes for a page, met by the real page API:
// for each case of a table of answers and events, the exact evaluations an
// outbox hands the page go into a file in the build folder, beside the
// values the page must receive; a page test runs them through page_api.js
// (ui/tests/browser/page-transport.test.js). Here each case's scripts are
// checked only for their bounds.
#include "platform/shell/page_outbox.h"

#include "platform/shell/page_json.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace qm::shell {
namespace {

using json = nlohmann::json;

// What is queued: an answer to call `call`, or events when `event` is set.
struct Op {
  std::int64_t call = 0;
  bool ok = true;
  json value;
  std::string event;
  std::vector<json> payloads;
};
Op answer(std::int64_t call, json value, bool ok = true) {
  return {call, ok, std::move(value), {}, {}};
}
Op events(std::string event, std::vector<json> payloads) {
  return {0, true, nullptr, std::move(event), std::move(payloads)};
}

std::string repeat(std::string_view seed, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + seed.size());
  while (text.size() < bytes) text += seed;
  return text;
}

struct Case {
  const char* what;
  std::vector<Op> ops;
  bool pieces = false;  // the page asks for long strings as texts in pieces
};

std::vector<Case> cases() {
  const std::string seed = "a\"\\\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n</script>\t";
  const std::string long_text = repeat(seed, 200 << 10);
  // Text that looks like escapes, and bytes that are no UTF-8 (the page gets
  // U+FFFD for them).
  const std::string escapes = repeat("\\ud800\\u0000\\\"\xED\xA0\x80\xFF", 200 << 10);
  json many = json::array();
  for (int i = 0; i < 80; ++i) many.push_back({{"id", i}, {"body", repeat(seed, 65 << 10)}});
  json nested = json::object();
  nested["__proto__"] = {{"x", long_text}};
  nested["list"] = json::array({1, json::array({json::object({{"0", long_text}, {"1", "s"}})})});
  nested["constructor"] = long_text;
  return {
      {"a short answer", {answer(1, {{"a", 1}, {"b", json::array({true, nullptr, "t"})}})}},
      {"a short answer with \"__proto__\"",
       {answer(1, json::parse(R"({"__proto__":{"x":1},"a":[{"__proto__":null}]})"))}},
      {"events with \"__proto__\", short, long, and full of quotation marks",
       {answer(1, nullptr),
        events("x", {json::parse(R"({"__proto__":{"x":1},"a":[{"__proto__":null}]})"), 2}),
        events("x", {{{"__proto__", {{"x", 1}}}, {"pad", long_text}}}),
        events("x", {{{"__proto__", {{"x", 1}}}, {"pad", std::string(100 << 10, '"')}}})}},
      {"a short failure", {answer(1, "no such file", false)}},
      {"long strings nested under names and indices, one named \"__proto__\"", {answer(1, nested)}},
      {"the same, as texts in pieces", {answer(1, nested)}, true},
      {"one 10 MB string", {answer(1, repeat(seed, 10 << 20))}},
      {"one 10 MB string as a text in pieces", {answer(1, repeat(seed, 10 << 20))}, true},
      {"a long failure", {answer(1, long_text, false)}},
      {"many long strings", {answer(1, many)}},
      {"text that looks like escapes, and bytes that are no UTF-8", {answer(1, escapes)}},
      {"a long answer of short values", {answer(1, json(std::vector<json>(40000, "short")))}},
      {"events around long answers, in the order sent",
       {answer(1, nullptr), events("x", {1}), answer(2, {{"body", long_text}}), events("x", {2, 3}),
        events("x", {json(std::string(300 << 10, 'e'))}), answer(3, "short"), events("x", {4})}},
  };
}

TEST(PageTransportTest, WritesTheScriptsOfItsCasesForThePage) {
  json out = {{"about",
               "written by page_outbox_test: for each case, the scripts the shell hands the page "
               "in order, and what the page must receive"},
              {"cases", json::array()}};
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    PageOutbox box;
    json received = json::array();
    for (const auto& op : c.ops) {
      if (op.event.empty()) {
        box.add_answer(op.call, op.ok, op.value);
        received.push_back({{"call", op.call}, {"ok", op.ok}, {"value", op.value}});
        continue;
      }
      std::string payloads;
      for (const auto& p : op.payloads) {
        std::string text = *script_json(p);
        as_event_payload(text, p);
        payloads += (payloads.empty() ? "" : ",") + text;
      }
      box.add_events(json(op.event).dump(), payloads);
      for (const auto& p : op.payloads) received.push_back({{"event", op.event}, {"payload", p}});
    }
    json scripts = json::array();
    while (auto batch = box.take_batch()) {
      EXPECT_TRUE(batch->script.size() <= kBatchBytes || batch->script.starts_with(kBatchStart));
      scripts.push_back(std::string(batch->script));
      ASSERT_TRUE(box.batch_done(batch->number, 0));
    }
    EXPECT_FALSE(scripts.empty());
    out["cases"].push_back(
        {{"what", c.what}, {"pieces", c.pieces}, {"scripts", scripts}, {"received", received}});
  }
  std::ofstream file(QM_PAGE_TRANSPORT_SCRIPTS, std::ios::binary);
  ASSERT_TRUE(file) << "cannot write " << QM_PAGE_TRANSPORT_SCRIPTS;
  file << out.dump(-1, ' ', false, json::error_handler_t::replace);
  ASSERT_TRUE(file.flush());
}

}  // namespace
}  // namespace qm::shell

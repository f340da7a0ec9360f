// The window shell's page outbox (PageOutbox) on standard streams, so that
// the page tests' bridge double sends a page exactly what the shell would.
// One JSON command a line on standard input, one JSON reply a line on
// standard output, in order:
//   {"op":"events","name":N,"payloads":P}   add_events(N, P): N the name and
//                                           P the payloads as script text
//   {"op":"answer","call":C,"ok":B,"value":V,"place":"in_turn"|"ahead"}
//                                           add_answer
//   {"op":"take"}                  {"batch":{"number":K,"script":S}} or
//                                  {"batch":null}: take_batch
//   {"op":"done","number":K,"held_us":U}    {"pause":ms or null}: batch_done
//   {"op":"failed","number":K,"error":E}    {"pause":ms or null}: batch_failed
//   {"op":"pause_over"}                     pause_over
// Every reply also holds "waiting" and "bytes" (waiting(), bytes()); a
// command that cannot be read is answered {"error": why} and changes nothing.
// With the argument --bounds it writes the outbox's bounds and ends.
#include "platform/shell/page_outbox.h"
#include "platform/shell/page_transport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using json = nlohmann::json;
using qm::shell::AnswerPlace;
using qm::shell::PageOutbox;

json pause_reply(std::optional<int> pause) { return {{"pause", pause ? json(*pause) : json()}}; }

AnswerPlace place_of(const json& command) {
  const auto place = command.value("place", std::string("in_turn"));
  if (place == "ahead") return AnswerPlace::ahead;
  if (place == "in_turn") return AnswerPlace::in_turn;
  throw std::invalid_argument("unknown place \"" + place + "\"");
}

json run(PageOutbox& box, const json& command) {
  const auto op = command.at("op").get<std::string>();
  if (op == "events") {
    box.add_events(command.at("name").get<std::string>(),
                   command.at("payloads").get<std::string>());
    return json::object();
  }
  if (op == "answer") {
    box.add_answer(command.at("call").get<std::int64_t>(), command.at("ok").get<bool>(),
                   command.at("value"), place_of(command));
    return json::object();
  }
  if (op == "take") {
    const auto batch = box.take_batch();
    if (!batch) return {{"batch", nullptr}};
    return {{"batch", {{"number", batch->number}, {"script", std::string(batch->script)}}}};
  }
  if (op == "done") {
    return pause_reply(box.batch_done(command.at("number").get<std::uint64_t>(),
                                      command.at("held_us").get<std::int64_t>()));
  }
  if (op == "failed") {
    return pause_reply(box.batch_failed(command.at("number").get<std::uint64_t>(),
                                        command.at("error").get<std::string>()));
  }
  if (op == "pause_over") {
    box.pause_over();
    return json::object();
  }
  throw std::invalid_argument("unknown op \"" + op + "\"");
}

void write(const json& reply) {
  std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc == 2 && std::string_view(argv[1]) == "--bounds") {
    write({{"batch_bytes", qm::shell::kBatchBytes},
           {"batch_start", qm::shell::kBatchStart},
           {"batch_end", qm::shell::kBatchEnd}});
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--bounds]\n", argv[0]);
    return 2;
  }
  PageOutbox box;
  std::string line;
  while (std::getline(std::cin, line)) {
    json reply;
    try {
      reply = run(box, json::parse(line));
    } catch (const std::exception& e) {
      reply = {{"error", e.what()}};
    }
    reply["waiting"] = box.waiting();
    reply["bytes"] = box.bytes();
    write(reply);
  }
  return 0;
}

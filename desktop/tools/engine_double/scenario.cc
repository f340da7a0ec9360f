#include "scenario.h"

#include "engine_io.h"
#include "scenario_stress.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

namespace engine_double {
namespace {

struct Step {
  std::string op;
  std::string arg;
};

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x':
        if (i + 2 < s.size()) {
          out.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16)));
          i += 2;
        }
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  return out;
}

std::vector<Step> parse(const std::string& text) {
  std::vector<Step> steps;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto sp = line.find(' ');
    Step s;
    s.op = line.substr(0, sp);
    if (sp != std::string::npos) s.arg = line.substr(sp + 1);
    steps.push_back(std::move(s));
  }
  return steps;
}

std::string builtin(const std::string& name) {
  if (name == "echo") return "handshake\nloop\nread\necho\n";
  if (name == "silent") return "handshake\nloop\nread\n";
  if (name == "hang") return "hang\n";
  if (name == "stream") {
    const char* n = std::getenv("QM_ENGINE_LINES");
    return "handshake\nloop\nread\nlines " + std::string(n && *n ? n : "100") +
           " PROGRESS:{i}|{i}|100\necho\n";
  }
  return {};
}

void write_lines(long count, const std::string& text) {
  std::string burst;
  for (long i = 0; i < count; ++i) {
    std::string line = text;
    for (auto p = line.find("{i}"); p != std::string::npos; p = line.find("{i}")) {
      line.replace(p, 3, std::to_string(i));
    }
    burst += line;
    burst.push_back('\n');
    if (burst.size() >= 64 * 1024) {
      write_out(burst);
      burst.clear();
    }
  }
  if (!burst.empty()) write_out(burst);
}

// Runs one step; gives the exit status once the engine is to end.
std::optional<int> run_step(const Step& s, LineReader& input, std::string& last) {
  if (s.op == "handshake" || s.op == "read") {
    auto line = input.next_line();
    if (!line) return 0;
    last = *line;
  } else if (s.op == "out") {
    write_out(unescape(s.arg) + "\n");
  } else if (s.op == "part") {
    write_out(unescape(s.arg));
  } else if (s.op == "err") {
    write_err(unescape(s.arg) + "\n");
  } else if (s.op == "echo") {
    auto parsed = nlohmann::json::parse(last, nullptr, false);
    nlohmann::json reply;
    if (parsed.is_discarded()) {
      reply["echo_raw"] = last;
    } else {
      reply["echo"] = parsed;
    }
    write_line(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else if (s.op == "play") {
    // The steps come with the request: each request of one engine can act
    // differently.
    const auto parsed = nlohmann::json::parse(last, nullptr, false);
    const auto named =
        parsed.is_object() ? parsed.value("Steps", nlohmann::json()) : nlohmann::json();
    if (!named.is_string()) return std::nullopt;
    for (const Step& own : parse(named.get<std::string>())) {
      if (auto status = run_step(own, input, last)) return status;
    }
  } else if (s.op == "lines") {
    auto sp = s.arg.find(' ');
    write_lines(std::atol(s.arg.substr(0, sp).c_str()),
                sp == std::string::npos ? "" : unescape(s.arg.substr(sp + 1)));
  } else if (s.op == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(s.arg.c_str())));
  } else if (s.op == "hang") {
    for (;;) ::pause();
  } else if (s.op == "exit") {
    return std::atoi(s.arg.c_str());
  } else {
    (void)run_stress_step(s.op, s.arg);
  }
  return std::nullopt;
}

}  // namespace

int run_scenario(const std::string& name_or_path, const char* record_path) {
  std::string text;
  if (name_or_path.find('/') != std::string::npos) {
    std::ifstream f(name_or_path, std::ios::binary);
    if (!f) {
      write_err("engine double: cannot read scenario " + name_or_path + "\n");
      return 2;
    }
    text.assign(std::istreambuf_iterator<char>(f), {});
  } else {
    text = builtin(name_or_path);
    if (text.empty()) {
      write_err("engine double: unknown scenario " + name_or_path + "\n");
      return 2;
    }
  }
  const std::vector<Step> steps = parse(text);
  size_t loop_start = steps.size();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].op == "loop") loop_start = i + 1;
  }

  LineReader input(record_path);
  std::string last;
  size_t pc = 0;
  for (;;) {
    if (pc >= steps.size()) {
      if (loop_start >= steps.size()) {
        // Without a loop the engine stays until its input ends.
        while (input.next_line()) {
        }
        return 0;
      }
      pc = loop_start;
    }
    if (auto status = run_step(steps[pc++], input, last)) return *status;
  }
}

}  // namespace engine_double

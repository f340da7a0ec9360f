// Reading the engine's standard output as lines.
#include "core/engine/diagnostics.h"
#include "core/engine/engine_steps.h"
#include "core/engine/line_text.h"
#include "core/engine/output_limits.h"
#include "core/engine/reply_parse.h"
#include "core/text/utf8_lossy.h"
#include "platform/window_shell.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::engine {
namespace {

constexpr std::string_view kRecordPrefix = "PROGRESS_JSON:";

// Capacity above which a buffer that has mostly been consumed is given back.
constexpr std::size_t kKeepCapacity = std::size_t{1} << 20;

// Sends the streamed lines of one piece of output to the pages, as one run,
// and queues them for printing, each after the failure to send it if there
// was one; the caller flushes the printed lines.
void forward_lines(const AppHandle& app, std::vector<std::string>& lines) {
  std::optional<std::string> failure;
  if (app.shell) failure = app.shell->emit_all_texts("sidecar-log", lines);
  for (const auto& line : lines) {
    if (failure) queue_diagnostic("Failed to emit log: ", *failure);
    if (!std::string_view(line).starts_with(kRecordPrefix)) queue_diagnostic("Sidecar Log: ", line);
  }
  lines.clear();
}

PumpOutcome parse_reply(std::string line) {
  PumpOutcome out;
  auto parsed = parse_reply_line(std::move(line), kMaxReplyDepth);
  if (auto* value = std::get_if<nlohmann::json>(&parsed)) {
    out.end = PumpOutcome::End::reply;
    out.value = std::move(*value);
  } else {
    out.end = PumpOutcome::End::parse_failure;
    out.text = std::move(std::get<std::string>(parsed));
  }
  return out;
}

// At most this much output that has already arrived is taken together.
constexpr std::size_t kGatherBytes = std::size_t{1} << 20;

// Lines at least this long that fill the whole buffer take its storage.
constexpr std::size_t kTakeWhole = std::size_t{1} << 20;

// The decoded line of `buffer.bytes[from, end)` without white space at its
// ends, trimmed in place. A long well-formed line that is all the buffer
// holds is moved out of it rather than copied.
std::string line_at(OutputBuffer& buffer, std::size_t from, std::size_t end) {
  std::string& bytes = buffer.bytes;
  const std::string_view raw = std::string_view(bytes).substr(from, end - from);
  std::string decoded;
  if (from == 0 && end == bytes.size() && end >= kTakeWhole && text::is_utf8(raw)) {
    decoded = std::move(bytes);
    bytes = std::string();
  } else {
    decoded = text::utf8_lossy(raw);
  }
  const std::string_view trimmed = trim_white_space(decoded);
  const auto begin = static_cast<std::size_t>(trimmed.data() - decoded.data());
  decoded.resize(begin + trimmed.size());
  decoded.erase(0, begin);
  return decoded;
}

void release(OutputBuffer& buffer) {
  std::string().swap(buffer.bytes);
  buffer.scanned = 0;
}

// Removes the first `taken` bytes; a large buffer left mostly empty is
// replaced by one of the size it needs.
void consume(OutputBuffer& buffer, std::size_t taken) {
  auto& bytes = buffer.bytes;
  if (taken == 0) return;
  const std::size_t left = bytes.size() - taken;
  if (bytes.capacity() > kKeepCapacity && left < bytes.capacity() / 4) {
    std::string rest = bytes.substr(taken);
    bytes.swap(rest);
  } else {
    bytes.erase(0, taken);
  }
}

// Waits until the pages can take more output, or the engine is gone: until
// then the engine's output stays unread, and the engine blocks once its pipe
// is full.
runtime::Task<void> room_for_output(platform::WindowShell& shell, EngineChild& child) {
  if (shell.has_room()) co_return;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&shell, &child](auto handler) {
        using Handler = decltype(handler);
        // Whichever comes first, room or the engine's end, resumes the wait.
        struct Once {
          std::mutex mu;
          std::optional<Handler> handler;
        };
        auto once = std::make_shared<Once>();
        once->handler.emplace(std::move(handler));
        auto resume = [once] {
          std::optional<Handler> h;
          {
            std::lock_guard held(once->mu);
            if (!once->handler) return;
            h.emplace(std::move(*once->handler));
            once->handler.reset();
          }
          if (!h) return;
          auto executor = asio::get_associated_executor(*h);
          asio::post(executor, std::move(*h));
        };
        {
          std::lock_guard held(child.reader_mu);
          child.reader_wake = resume;
        }
        if (child.terminated) child.wake_reader();
        shell.when_room(resume);
      },
      asio::use_awaitable);
  std::lock_guard held(child.reader_mu);
  child.reader_wake = nullptr;
}

PumpOutcome overlong(std::size_t limit) {
  return PumpOutcome{PumpOutcome::End::overlong, {}, overlong_line_text(limit)};
}

}  // namespace

std::string overlong_line_text(std::size_t limit) {
  return "Sidecar output line longer than " + std::to_string(limit) +
         " bytes: the engine was stopped";
}

runtime::Task<PumpOutcome> pump_engine_output(const SidecarHandles& handles, const AppHandle& app) {
  auto& buffer = *handles.buffer;
  EngineChild& child = *handles.child;
  for (;;) {
    if (child.terminated) co_return PumpOutcome{PumpOutcome::End::terminated, {}, {}};
    {
      auto held = co_await buffer.lock.lock();
      auto& out = buffer.value;
      auto& bytes = out.bytes;
      // Lines are taken from the front one by one; the bytes they took are
      // removed in one go before the lock is let go.
      std::size_t taken = 0;
      std::optional<PumpOutcome> outcome;
      std::vector<std::string> lines;
      for (;;) {
        const std::size_t from = std::max(taken, out.scanned);
        const void* lf = from < bytes.size()
                             ? std::memchr(bytes.data() + from, '\n', bytes.size() - from)
                             : nullptr;
        if (!lf) {
          out.scanned = bytes.size();
          break;
        }
        const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
        std::string line = line_at(out, taken, end);
        taken = bytes.empty() ? 0 : end;  // empty: the line took the buffer
        out.scanned = taken;
        if (is_reply_line(line)) {
          outcome = parse_reply(std::move(line));
          break;
        }
        lines.push_back(std::move(line));
      }
      if (!lines.empty()) {
        forward_lines(app, lines);
        flush_diagnostics();
      }
      consume(out, taken);
      out.scanned -= taken;
      if (outcome) co_return std::move(*outcome);
      if (bytes.size() > app.state->max_line_bytes) {
        release(out);
        co_return overlong(app.state->max_line_bytes);
      }
    }
    if (app.shell) co_await room_for_output(*app.shell, child);
    if (child.terminated) co_return PumpOutcome{PumpOutcome::End::terminated, {}, {}};
    platform::ProcessEvent event = co_await handles.events->next();
    switch (event.kind) {
      case platform::ProcessEvent::Kind::output: {
        auto held = co_await buffer.lock.lock();
        auto& bytes = buffer.value.bytes;
        bytes.append(event.bytes.begin(), event.bytes.end());
        // Output that has already arrived joins this piece, so that its lines
        // reach the pages together (up to a bound, so that a long stream
        // still flows).
        std::size_t gathered = event.bytes.size();
        while (gathered < kGatherBytes) {
          auto more = handles.events->ready_output();
          if (!more) break;
          bytes.append(more->bytes.begin(), more->bytes.end());
          gathered += more->bytes.size();
        }
        break;
      }
      case platform::ProcessEvent::Kind::error_output:
        print_diagnostic("Sidecar Stderr: ", decode_utf8_lossy(event.bytes));
        break;
      case platform::ProcessEvent::Kind::error:
        break;
      case platform::ProcessEvent::Kind::terminated:
        handles.child->terminated = true;  // for the requests queued behind
        co_return PumpOutcome{PumpOutcome::End::terminated, {}, {}};
      case platform::ProcessEvent::Kind::closed:
        // After a kill or the engine's end the stream's end is its termination.
        if (child.terminated) co_return PumpOutcome{PumpOutcome::End::terminated, {}, {}};
        co_return PumpOutcome{PumpOutcome::End::closed, {}, {}};
    }
  }
}

}  // namespace qm::engine

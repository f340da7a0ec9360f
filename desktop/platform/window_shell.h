// What the desktop core needs of the window shell: events to the pages, room
// for them, and the window operations of the splash-to-main switch. The shell performs
// every window operation on its event-loop thread, in the order requested;
// these calls only hand the request over and may be made from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::platform {

class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void close() = 0;  // through the shell's ordinary close path
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Sends the named event with `payload` to every page. Gives the shell's
  // error text when the event could not be sent.
  virtual std::optional<std::string> emit_all(const std::string& event,
                                              const nlohmann::json& payload) = 0;

  // Sends one event of this name per text, each with that text as its
  // payload, in order: the lines of one piece of engine output, which pages
  // then receive together. Gives an error text when they could not be sent.
  virtual std::optional<std::string> emit_all_texts(const std::string& event,
                                                    std::span<const std::string> texts) {
    std::optional<std::string> first;
    for (const auto& text : texts) {
      auto failure = emit_all(event, nlohmann::json(text));
      if (failure && !first) first = std::move(failure);
    }
    return first;
  }

  // Whether the pages can take more engine output now. A shell holds a
  // bounded amount of what waits for its pages; past it, the bridge stops
  // reading the engine's output until they have caught up (and the engine
  // then blocks once its pipe is full).
  virtual bool has_room() { return true; }

  // Calls `ready` once the pages can take more: at once, on this thread,
  // when they can now; else later, on any thread. A page that is gone no
  // longer counts, and a shell that stops calls every `ready` it holds, so
  // that nothing waits on it for ever.
  virtual void when_room(std::function<void()> ready) { ready(); }

  // The window with this label, or nothing when there is none.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
};

}  // namespace qm::platform

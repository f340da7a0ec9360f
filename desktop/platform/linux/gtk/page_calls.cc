#include "platform/linux/gtk/page_calls.h"

#include "platform/linux/gtk/gtk_shell.h"

#include "core/commands/arguments.h"
#include "core/commands/dispatcher.h"
#include "core/text/quoted_input.h"
#include "platform/shell/page_json.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace qm::gtk {

namespace {

using json = nlohmann::json;

// The answer function of one call: answers at most once, and answers with a
// failure if the last copy goes away unanswered (a dialog that never
// responded), so that no call is left waiting.
class PendingCall {
 public:
  // Call `call` of document `page` of window `window`.
  PendingCall(std::weak_ptr<GtkShell> shell, std::uint64_t window, std::uint64_t page,
              std::int64_t call)
      : shell_(std::move(shell)), window_(window), page_(page), call_(call) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { send(commands::Answer::failure("the call ended before it was answered")); }

  // The answer's script text is made here, on the thread that answers,
  // before it is queued: a long one (a body of 50 MB) takes a while to
  // write, and meanwhile the event loop draws the windows and hands on what
  // other calls and pages are owed. A caller that needs the answer before
  // something else (the engine bridge: before the next request's lines)
  // answers before it sends that.
  void send(commands::Answer a) {
    if (answered_.exchange(true)) return;
    if (shell_.expired()) return;
    std::optional<shell::PreparedAnswer> ready;
    try {
      ready = prepared_answer(call_, a);
    } catch (const std::exception& e) {
      ready = prepared_answer(
          call_,
          commands::Answer::failure(std::string("the answer could not be written: ") + e.what()));
    }
    const auto place = answer_place(a);
    auto s = shell_.lock();
    if (!s) return;
    s->post([weak = shell_, window = window_, page = page_, call = call_, place,
             ready = std::move(*ready)]() mutable {
      auto shell = weak.lock();
      if (!shell) return;
      auto* w = shell->find_window(window);
      // The page that made the call has ended: it was answered then.
      if (w == nullptr || w->recovery.page != page) return;
      --w->calls.unanswered;
      shell->answer_prepared(window, std::move(ready), place);
    });
  }

 private:
  std::weak_ptr<GtkShell> shell_;
  std::uint64_t window_;
  std::uint64_t page_;
  std::int64_t call_;
  std::atomic<bool> answered_{false};
};

// A property of a message object, or nothing.
struct Property {
  Property(JSCValue* object, const char* name)
      : value(jsc_value_object_get_property(object, name)) {}
  ~Property() {
    if (value != nullptr) g_object_unref(value);
  }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  bool is_string() const { return value != nullptr && jsc_value_is_string(value); }
  std::string text() const {
    char* t = jsc_value_to_string(value);
    std::string out = t != nullptr ? t : "";
    g_free(t);
    return out;
  }
  JSCValue* value;
};

// The call id of a message: an integer that a double holds exactly.
std::optional<std::int64_t> call_id(JSCValue* message) {
  Property id(message, "id");
  if (id.value == nullptr || !jsc_value_is_number(id.value)) return std::nullopt;
  const double d = jsc_value_to_double(id.value);
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

}  // namespace

void forget_calls(WindowRecord& w) { w.calls = PageCalls{}; }

bool GtkShell::local_content(WindowRecord& w) const {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (uri == nullptr) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kOrigin) + "/";
  return u.substr(0, prefix.size()) == prefix;
}

void GtkShell::on_call(WindowRecord& w, JSCValue* message) {
  // A message without a call id is no call of the page API: there is nobody
  // to answer.
  if (message == nullptr || !jsc_value_is_object(message)) return;
  const auto call = call_id(message);
  if (!call) return;

  auto pending = std::make_shared<PendingCall>(weak_from_this(), w.id, w.recovery.page, *call);
  ++w.calls.unanswered;
  std::function<void(commands::Answer)> reply = [pending](commands::Answer a) {
    pending->send(std::move(a));
  };
  try {
    Property cmd(message, "cmd");
    if (!cmd.is_string()) {
      reply(commands::Answer::failure("the call names no command"));
      return;
    }
    const std::string name = cmd.text();
    Property args(message, "args");
    Property bytes(message, "bytes");
    std::optional<std::string> args_text;
    std::optional<std::string> bytes_text;
    if (args.is_string()) args_text = args.text();
    if (bytes.is_string()) bytes_text = bytes.text();
    handle_call(w, name, args_text ? &*args_text : nullptr, bytes_text ? &*bytes_text : nullptr,
                reply);
  } catch (const std::exception& e) {
    reply(commands::Answer::failure(std::string("the call could not be handled: ") + e.what()));
  } catch (...) {
    reply(commands::Answer::failure("the call could not be handled"));
  }
}

void GtkShell::handle_call(WindowRecord& w, const std::string& name, const std::string* args_text,
                           const std::string* bytes_text,
                           std::function<void(commands::Answer)> reply) {
  const auto content =
      local_content(w) ? platform::ContentKind::local : platform::ContentKind::remote;
  const platform::AccessDecision decision = config_.policy.check(name, content, w.label);
  if (!decision.allowed) {
    reply(commands::Answer::failure(decision.refusal));
    return;
  }

  // The arguments: JSON text, read with a depth limit. A call whose
  // arguments cannot be read is rejected, like any other bad argument.
  auto read = [&](const std::string* text) -> Result<json> {
    if (text == nullptr) return json::object();
    auto parsed = shell::parse_page_json(*text);
    if (!parsed) {
      return Error{"invalid args for command " + text::quoted_input(name) + ": " + parsed.error()};
    }
    return parsed;
  };

  if (name.find('|') != std::string::npos) {
    auto args = read(args_text);
    if (!args) {
      reply(commands::Answer::failure(args.error()));
      return;
    }
    run_shell_operation(*this, w, name, args.value(), decision, reply);
    return;
  }

  commands::Invocation inv;
  inv.name = name;
  if (bytes_text != nullptr) {
    auto list = read(bytes_text);
    if (!list || !list.value().is_array()) {
      reply(commands::Answer::failure(!list ? list.error()
                                            : "invalid args for command " +
                                                  text::quoted_input(name) + ": bytes expected"));
      return;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(list.value().size());
    for (const auto& b : list.value()) {
      bytes.push_back(b.is_number_unsigned() ? static_cast<std::uint8_t>(b.get<unsigned>()) : 0);
    }
    inv.payload = std::move(bytes);
  } else {
    auto args = read(args_text);
    if (!args) {
      reply(commands::Answer::failure(args.error()));
      return;
    }
    inv.payload = std::move(args).value();
  }
  inv.app = handle;
  inv.answer = reply;
  const bool handled = command_handler && command_handler(std::move(inv));
  if (!handled) reply(commands::Answer::failure(commands::unknown_command_text(name)));
}

}  // namespace qm::gtk

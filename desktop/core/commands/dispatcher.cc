#include "core/commands/dispatcher.h"

#include "base/runtime/runtime.h"
#include "core/commands/answering.h"
#include "core/commands/handlers.h"
#include "core/commands/window_switch.h"

#include <array>
#include <exception>
#include <memory>
#include <utility>

namespace qm::commands {
namespace {

struct Command {
  std::string_view name;
  // Null for the window switch, which the dispatcher answers itself, and
  // for a command that answers the call itself (`respond`).
  Handler run;
  Responder respond = nullptr;
  // The page ties events to its calls (Answer::in_turn).
  bool in_turn = false;
};

// Grouped by name length; within one length, compared in this order.
constexpr std::array kCommands{
    Command{"open_folder", run_open_folder},
    Command{"init_sidecar", run_init_sidecar},
    Command{"kill_sidecar", run_kill_sidecar},
    Command{"credential_get", run_credential_get},
    Command{"credential_set", run_credential_set},
    Command{"execute_sidecar", nullptr, run_execute_sidecar, true},
    Command{"fetch_user_email", run_fetch_user_email},
    Command{"check_file_exists", run_check_file_exists},
    Command{"credential_delete", run_credential_delete},
    Command{"scan_for_pst_files", run_scan_for_pst_files},
    Command{"start_oauth_server", run_start_oauth_server},
    Command{"exchange_oauth_token", run_exchange_oauth_token},
    Command{"scan_paths_for_pst_files", run_scan_paths_for_pst_files},
    Command{"transition_to_main_window", nullptr},
};

// Selects by length first, then compares the whole name byte for byte.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

// One command call: runs the body and answers once, also when the body
// throws.
runtime::Task<void> run_command(runtime::Task<Answer> task, AnswerOnce answer) {
  try {
    Answer result = co_await std::move(task);
    answer(std::move(result));
  } catch (const std::exception& e) {
    answer(Answer::failure(e.what()));
  } catch (...) {
    answer(Answer::failure("the command failed"));
  }
}

// A command that answers itself: a failure that ends it unanswered is
// answered when its answer function goes.
runtime::Task<void> run_responder(runtime::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

bool dispatch_command(Invocation inv) {
  const Command* command = find_command(inv.name);
  if (command == nullptr) return false;
  std::shared_ptr<runtime::Runtime> rt = inv.app.runtime;
  if (command->in_turn) {
    // Every answer of the call, a rejection of its arguments included.
    inv.answer = [send = std::move(inv.answer)](Answer a) {
      a.in_turn = true;
      send(std::move(a));
    };
  }

  if (command->run == nullptr && command->respond == nullptr) {
    // The window switch: answered at once, before any window has changed,
    // and then started.
    AnswerOnce(std::move(inv.answer))(Answer::success(nullptr));
    if (rt) rt->spawn(transition_to_main_window(inv.app));
    return true;
  }

  if (!rt) {
    AnswerOnce(std::move(inv.answer))(Answer::failure("the command runtime is not running"));
    return true;
  }
  // The handler is called here, on the caller's thread: a command whose
  // order matters (the engine's) takes its place in line before any task
  // thread runs it.
  AnswerOnce answer(std::move(inv.answer));
  try {
    ArgumentReader args(std::move(inv.name), std::move(inv.payload));
    if (command->respond != nullptr) {
      rt->spawn(
          run_responder(command->respond(std::move(inv.app), std::move(args), std::move(answer))));
      return true;
    }
    auto body = command->run(std::move(inv.app), std::move(args));
    auto task = run_command(std::move(body), std::move(answer));
    rt->spawn(std::move(task));
  } catch (const std::exception& e) {
    answer(Answer::failure(e.what()));
  } catch (...) {
    answer(Answer::failure("the command failed"));
  }
  return true;
}

}  // namespace qm::commands

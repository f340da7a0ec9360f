// The window shell on GTK 3 and WebKitGTK: windows from the configuration,
// one web view each, pages served from the compiled-in assets under the
// program's own URI scheme, the command bridge and events to the pages.
// Everything that touches GTK runs on the event-loop thread; the WindowShell
// calls may come from any thread and are queued to it in order.
//
// What the shell sends to a page (events and the answers to its calls) goes
// through one ordered queue per page, and each turn of the event loop hands
// everything queued to the page in one script evaluation, in order; while a
// page still runs its last batch, the next one gathers.
#pragma once

#include "core/app.h"
#include "core/commands/invocation.h"
#include "platform/linux/gtk/shell_builder.h"
#include "platform/linux/gtk/window_record.h"
#include "platform/shell/file_scope.h"
#include "platform/shell/page_outbox.h"
#include "platform/shell_config.h"
#include "platform/window_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace qm::gtk {

// The answer to call `call` made ready for a page's outbox: its script text
// and, when long, its parts. Takes time in proportion to the answer's
// length; may run on any thread.
shell::PreparedAnswer prepared_answer(std::int64_t call, const commands::Answer& a);
// Where that answer goes among what waits for the page.
shell::AnswerPlace answer_place(const commands::Answer& a);

// The scheme and host of the pages' origin.
inline constexpr char kScheme[] = "quillmere";
inline constexpr char kOrigin[] = "quillmere://localhost";

// What the shell tells an observer (the test build's control hook).
class ShellObserver {
 public:
  virtual ~ShellObserver() = default;
  virtual void window_event(const std::string& label, const std::string& what) = 0;
};

class GtkShell : public platform::WindowShell, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell();
  ~GtkShell() override;

  // platform::WindowShell
  std::optional<std::string> emit_all(const std::string& event,
                                      const nlohmann::json& payload) override;
  std::optional<std::string> emit_all_texts(const std::string& event,
                                            std::span<const std::string> texts) override;
  std::shared_ptr<platform::Window> window(std::string_view label) override;
  // Room while what waits in the queue to the event loop and in the fullest
  // page's outbox stays below shell::kOutboxBytes.
  bool has_room() override;
  void when_room(std::function<void()> ready) override;

  // Queues `fn` to run on the event-loop thread, after everything queued
  // before it.
  void post(std::function<void()> fn);
  // Event-loop thread: runs what was posted, then flushes every page's queue.
  void drain();
  // Event-loop thread: takes the size of the pages' outboxes, after
  // `delivered` bytes of the queue have gone to them, and calls whoever
  // waits for room when there is room.
  void update_room(std::size_t delivered = 0);

  // --- used by the builder ---
  AppHandle handle;
  CommandHandler command_handler;
  SetupHook setup_hook;
  std::set<std::string> areas;  // operation areas of the registered plugins
  Status run(platform::ShellConfig config);

  // --- event-loop thread only ---
  WindowRecord* find_window(std::uint64_t id);
  WindowRecord* find_window(const std::string& label);
  const platform::ShellConfig& config() const { return config_; }
  shell::FileScope& file_scope() { return scope_; }
  // The folder of the file last chosen in a save dialog in this run.
  const std::string& last_save_folder() const { return last_save_folder_; }
  void set_last_save_folder(std::string folder) { last_save_folder_ = std::move(folder); }
  void set_observer(ShellObserver* o) { observer_ = o; }
  void set_console_to_stdout(bool on) { console_to_stdout_ = on; }

  // Queues an event for one window's page, when it listens to it.
  void deliver(WindowRecord& w, const std::string& event, const nlohmann::json& payload);
  // Queues the answer to call `call` of the page in window `window_id`.
  void answer(std::uint64_t window_id, std::int64_t call, const commands::Answer& a);
  // Queues an answer made ready on any thread (prepared_answer), in its
  // place (answer_place).
  void answer_prepared(std::uint64_t window_id, shell::PreparedAnswer a, shell::AnswerPlace place);
  // Hands a window's queue to its page unless a batch is still running there.
  void flush(WindowRecord& w);
  void notify(const std::string& label, const std::string& what);
  // Opens a link activated in a link frame of window `w` in the system
  // browser, when it is one that goes there and the opener admits it, unless
  // the same activation opened it already.
  void open_frame_link(WindowRecord& w, const std::string& uri);

  void show_window(std::uint64_t id);
  void focus_window(std::uint64_t id);
  void close_window(std::uint64_t id);

 private:
  friend class ShellSignals;

  Status create_window(const platform::WindowDefinition& def);
  void on_call(WindowRecord& w, JSCValue* message);
  void handle_call(WindowRecord& w, const std::string& name, const std::string* args,
                   const std::string* bytes, std::function<void(commands::Answer)> reply);
  void on_destroyed(std::uint64_t id);
  void enqueue_events(WindowRecord& w, const std::string& event, const std::string& payloads);
  bool local_content(WindowRecord& w) const;

  platform::ShellConfig config_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::uint64_t, std::unique_ptr<WindowRecord>> windows_;
  std::uint64_t next_window_id_ = 1;
  shell::FileScope scope_;
  std::string last_save_folder_;
  ShellObserver* observer_ = nullptr;
  bool console_to_stdout_ = false;
  bool running_ = false;

  // A run of events of one name for every page that listens to it: their
  // payloads as script text, comma-separated (events that follow each other
  // with the same name share one run).
  struct EventRun {
    std::string event;
    std::string payloads;
  };
  // One entry of the queue to the event-loop thread: work to run, or a run
  // of events.
  using Posted = std::variant<std::function<void()>, EventRun>;
  void schedule_drain();  // with mu_ held
  // Queues comma-separated payloads of one event for the pages (mu_ held).
  void queue_payloads_locked(const std::string& event, const std::string& payloads);

  std::mutex mu_;  // guards the members below
  std::map<std::string, std::shared_ptr<platform::Window>, std::less<>> handles_;
  std::deque<Posted> queue_;
  std::size_t queued_bytes_ = 0;  // of the events' payloads in `queue_`
  std::size_t page_bytes_ = 0;    // in the fullest page's outbox
  std::vector<std::function<void()>> room_waiters_;
  bool room_locked() const;
  bool drain_scheduled_ = false;
  bool loop_ended_ = false;
};

// Runs one of the shell's own operations ("<area>|<operation>") for window
// `w`, after the access policy has admitted it. Answers through `reply`.
void run_shell_operation(GtkShell& shell, WindowRecord& w, const std::string& op,
                         const nlohmann::json& args, const platform::AccessDecision& decision,
                         std::function<void(commands::Answer)> reply);

// Serves one request of the program's URI scheme from the asset table.
void serve_asset(const platform::PageAssets& assets, WebKitURISchemeRequest* request);

// The folder that keeps the web views' data: $QM_DATA_DIR, else
// $XDG_DATA_HOME/quillmere, else ~/.local/share/quillmere.
std::string web_data_folder();

// Opens `target` with the desktop's default handler, as
// shell::link_for_handler gives it (a mail link without fields it may not
// carry).
commands::Answer launch_default_handler(const std::string& target);

}  // namespace qm::gtk

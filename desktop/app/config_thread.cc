#include "app/config_thread.h"

#include "platform/linux/system_error_text.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <string>

namespace qm::app {

namespace {

struct Job {
  std::function<config::AppContext()> build;
  std::optional<config::AppContext> context;
  std::string failure;
};

void* config_thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->context = job->build();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

Result<config::AppContext> build_context_on_config_thread(
    const std::function<config::AppContext()>& build) {
  Job job;
  job.build = build ? build : [] { return config::buildAppContext(config::compiled_assets()); };

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, config_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return Error{"unable to create thread with 8MiB stack: " +
                 platform::posix::errno_description(rc)};
  }
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    return Error{"creating the generated application context failed: " + job.failure};
  }
  return std::move(*job.context);
}

}  // namespace qm::app

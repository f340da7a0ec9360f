// The application handle: what the shell hands to the setup hook and to every
// command task. Cheap to copy; a task keeps its copy for as long as it runs.
#pragma once

#include <memory>

namespace qm {
namespace runtime {
class Runtime;
}
namespace engine {
struct AppState;
}
namespace platform {
class WindowShell;
class ProcessLauncher;
class TcpListener;
class HttpClient;
class Opener;
class CredentialStore;
class FolderProbe;
}  // namespace platform

struct AppHandle {
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<engine::AppState> state;
  std::shared_ptr<platform::WindowShell> shell;
  std::shared_ptr<platform::ProcessLauncher> processes;  // child processes
  std::shared_ptr<platform::TcpListener> listener;       // loopback listener
  std::shared_ptr<platform::HttpClient> http;
  std::shared_ptr<platform::Opener> opener;  // file manager and default handlers
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::FolderProbe> folders;  // folder identities for the scans
};

}  // namespace qm

// The command tasks that the dispatcher starts: each reads its arguments in
// the order of the command table, runs the command's body and gives the
// answer. The first argument that cannot be read ends the call.
#pragma once

#include "base/runtime/runtime.h"
#include "core/app.h"
#include "core/commands/answering.h"
#include "core/commands/arguments.h"
#include "core/commands/invocation.h"

namespace qm::commands {

using Handler = runtime::Task<Answer> (*)(AppHandle app, ArgumentReader args);
// A command that answers the call itself, at the moment its body chooses,
// rather than when its task ends.
using Responder = runtime::Task<void> (*)(AppHandle app, ArgumentReader args, AnswerOnce answer);

// Engine.
runtime::Task<Answer> run_init_sidecar(AppHandle app, ArgumentReader args);
runtime::Task<Answer> run_kill_sidecar(AppHandle app, ArgumentReader args);
// Answers while it still holds the engine's output (see engine/bridge.h).
runtime::Task<void> run_execute_sidecar(AppHandle app, ArgumentReader args, AnswerOnce answer);

// Local files.
runtime::Task<Answer> run_scan_for_pst_files(AppHandle app, ArgumentReader args);
runtime::Task<Answer> run_scan_paths_for_pst_files(AppHandle app, ArgumentReader args);
runtime::Task<Answer> run_check_file_exists(AppHandle app, ArgumentReader args);
runtime::Task<Answer> run_open_folder(AppHandle app, ArgumentReader args);

// Mail-service sign-in.
runtime::Task<Answer> run_start_oauth_server(AppHandle app, ArgumentReader args);
runtime::Task<Answer> run_exchange_oauth_token(AppHandle app, ArgumentReader args);
runtime::Task<Answer> run_fetch_user_email(AppHandle app, ArgumentReader args);

// Credential store.
runtime::Task<Answer> run_credential_get(AppHandle app, ArgumentReader args);
runtime::Task<Answer> run_credential_set(AppHandle app, ArgumentReader args);
runtime::Task<Answer> run_credential_delete(AppHandle app, ArgumentReader args);

}  // namespace qm::commands

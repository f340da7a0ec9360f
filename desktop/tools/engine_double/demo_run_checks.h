// What the demo engine checks in a run's request before it works, so that
// a wrong request shows: the format and split options of an export, the
// dates and time zone, and the sign-in fields of each migration target.
// The sign-in can also be made to fail on purpose (see README.md).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace engine_double {

// "" when the export may run; else why not.
std::string export_request_problem(const nlohmann::json& request, const nlohmann::json& query);
// "" when the migration may run; else why not.
std::string migration_request_problem(const nlohmann::json& request, const nlohmann::json& query);
// The options a run honours, as one status line.
std::string export_summary(const nlohmann::json& request, const nlohmann::json& query);
std::string migration_summary(const nlohmann::json& request, const nlohmann::json& query);

}  // namespace engine_double

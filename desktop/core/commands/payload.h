// The arguments of one call as a page sent them: named values as JSON, or a
// raw bytes payload.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <variant>
#include <vector>

namespace qm::commands {

using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

}  // namespace qm::commands

// Reads a command's named arguments out of the page's payload, with the
// rejection texts the pages see when a key is missing or ill-typed.
#pragma once

#include "base/result.h"
#include "core/commands/invocation.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::commands {

using Payload = decltype(Invocation::payload);

class ArgumentReader {
 public:
  ArgumentReader(std::string command, Payload payload)
      : command_(std::move(command)), payload_(std::move(payload)) {}

  // Any JSON value, null included.
  Result<nlohmann::json> any(std::string_view key) const;
  Result<std::string> string(std::string_view key) const;
  // An integer from 0 to 65535.
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::vector<std::string>> strings(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  // The value of `key`, or the rejection for a missing key or a bytes payload.
  Result<const nlohmann::json*> lookup(std::string_view key) const;
  Error reject(std::string_view key, std::string_view detail) const;

  std::string command_;
  Payload payload_;
};

// How the JSON reader names a value in a mismatch: `integer `5``,
// `string "abc"`, `null`, `sequence`, `map` and so on.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace qm::commands

// Reads a command's named arguments out of the page's payload, with the
// rejection texts the pages see when a key is missing or ill-typed. The
// program's commands and the window shell's own operations read theirs
// through it alike.
#pragma once

#include "base/result.h"
#include "core/commands/payload.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::commands {

class ArgumentReader {
 public:
  ArgumentReader(std::string command, Payload payload)
      : command_(std::move(command)), payload_(std::move(payload)) {}

  // The required reads: a missing key is rejected, and so is a value of
  // another type.
  // Any JSON value, null included.
  Result<nlohmann::json> any(std::string_view key) const;
  Result<std::string> string(std::string_view key) const;
  // An integer from 0 to 65535.
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::vector<std::string>> strings(std::string_view key) const;

  // The optional reads: nothing when the key is missing or null; a value of
  // another type is rejected as the required reads reject it.
  // Any JSON value; null when the key is missing.
  Result<nlohmann::json> optional_any(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_strings(std::string_view key) const;
  // A sequence of maps, each read by a reader of its own whose rejections
  // name the item (`key[2].name`); none when the key is missing or null.
  Result<std::vector<ArgumentReader>> optional_maps(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  // The reader of item `index` of sequence `key`.
  ArgumentReader(const ArgumentReader& outer, std::string_view key, std::size_t index,
                 const nlohmann::json& item);

  // The value of `key`, or null when it is missing; the rejection for a
  // bytes payload.
  Result<const nlohmann::json*> find(std::string_view key) const;
  // The value of `key`, or the rejection for a missing key or a bytes
  // payload.
  Result<const nlohmann::json*> lookup(std::string_view key) const;
  // Value `v` of `key` as the read of its type takes it.
  Result<std::string> string_of(std::string_view key, const nlohmann::json& v) const;
  Result<bool> bool_of(std::string_view key, const nlohmann::json& v) const;
  Result<std::vector<std::string>> strings_of(std::string_view key, const nlohmann::json& v) const;
  template <class T>
  using Read = Result<T> (ArgumentReader::*)(std::string_view, const nlohmann::json&) const;
  template <class T>
  Result<T> required(std::string_view key, Read<T> read) const;
  template <class T>
  Result<std::optional<T>> optional(std::string_view key, Read<T> read) const;
  Error reject(std::string_view key, std::string_view detail) const;

  std::string command_;
  Payload payload_;
  // Put before each key in a rejection: the item a reader of an item reads.
  std::string prefix_;
};

// How the JSON reader names a value in a mismatch: `integer `5``,
// `string "abc"`, `null`, `sequence`, `map` and so on.
std::string describe_json_value(const nlohmann::json& value);

// The rejection for an unknown command name.
std::string unknown_command_text(std::string_view name);

}  // namespace qm::commands

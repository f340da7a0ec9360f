#include "core/commands/arguments.h"

#include "core/text/quoted_input.h"

#include <limits>
#include <variant>

namespace qm::commands {
namespace {

using nlohmann::json;

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
  return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

constexpr std::string_view kString = "a string";
constexpr std::string_view kSequence = "a sequence";
constexpr std::string_view kU16 = "u16";

}  // namespace

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string: {
      const auto& whole = value.get_ref<const std::string&>();
      const json head = std::string(text::input_head(whole));
      return "string " + head.dump(-1, ' ', false, json::error_handler_t::replace) +
             text::input_cut_note(whole);
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

Error ArgumentReader::reject(std::string_view key, std::string_view detail) const {
  std::string text = "invalid args `";
  text.append(key);
  text.append("` for command `");
  text.append(command_);
  text.append("`: ");
  text.append(detail);
  return Error{std::move(text)};
}

Result<const json*> ArgumentReader::lookup(std::string_view key) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) {
    return reject(key, "command " + command_ + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }
  const json& args = std::get<json>(payload_);
  if (args.is_object()) {
    const auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  return reject(key, "command " + command_ + " missing required key " + std::string(key));
}

Result<json> ArgumentReader::any(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  return *found.value();
}

Result<std::string> ArgumentReader::string(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const json& v = *found.value();
  if (!v.is_string()) return reject(key, invalid_type(v, kString));
  return v.get<std::string>();
}

Result<std::uint16_t> ArgumentReader::u16(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const json& v = *found.value();
  constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > kMax) return reject(key, invalid_value(v, kU16));
    return static_cast<std::uint16_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || n > kMax) return reject(key, invalid_value(v, kU16));
    return static_cast<std::uint16_t>(n);
  }
  return reject(key, invalid_type(v, kU16));
}

Result<std::vector<std::string>> ArgumentReader::strings(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const json& v = *found.value();
  if (!v.is_array()) return reject(key, invalid_type(v, kSequence));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const json& item : v) {
    if (!item.is_string()) return reject(key, invalid_type(item, kString));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace qm::commands

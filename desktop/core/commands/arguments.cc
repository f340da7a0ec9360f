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

// An optional argument that is missing or null.
bool absent(const json* value) { return value == nullptr || value->is_null(); }

constexpr std::string_view kString = "a string";
constexpr std::string_view kBool = "a boolean";
constexpr std::string_view kSequence = "a sequence";
constexpr std::string_view kMap = "a map";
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

ArgumentReader::ArgumentReader(const ArgumentReader& outer, std::string_view key, std::size_t index,
                               const json& item)
    : command_(outer.command_),
      payload_(item),
      prefix_(outer.prefix_ + std::string(key) + "[" + std::to_string(index) + "].") {}

Error ArgumentReader::reject(std::string_view key, std::string_view detail) const {
  std::string text = "invalid args `";
  text.append(prefix_);
  text.append(key);
  text.append("` for command `");
  text.append(command_);
  text.append("`: ");
  text.append(detail);
  return Error{std::move(text)};
}

Result<const json*> ArgumentReader::find(std::string_view key) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) {
    return reject(key, "command " + command_ + " expected a value for key " + prefix_ +
                           std::string(key) + " but the IPC call used a bytes payload");
  }
  const json& args = std::get<json>(payload_);
  if (args.is_object()) {
    const auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  return static_cast<const json*>(nullptr);
}

Result<const json*> ArgumentReader::lookup(std::string_view key) const {
  auto found = find(key);
  if (!found || found.value() != nullptr) return found;
  return reject(key, "command " + command_ + " missing required key " + prefix_ + std::string(key));
}

template <class T>
Result<T> ArgumentReader::required(std::string_view key, Read<T> read) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  return (this->*read)(key, *found.value());
}

template <class T>
Result<std::optional<T>> ArgumentReader::optional(std::string_view key, Read<T> read) const {
  auto found = find(key);
  if (!found) return Error{found.error()};
  if (absent(found.value())) return std::optional<T>();
  auto value = (this->*read)(key, *found.value());
  if (!value) return Error{value.error()};
  return std::optional<T>(std::move(value).value());
}

Result<json> ArgumentReader::any(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  return *found.value();
}

Result<json> ArgumentReader::optional_any(std::string_view key) const {
  auto found = find(key);
  if (!found) return Error{found.error()};
  return absent(found.value()) ? json(nullptr) : *found.value();
}

Result<std::string> ArgumentReader::string_of(std::string_view key, const json& v) const {
  if (!v.is_string()) return reject(key, invalid_type(v, kString));
  return v.get<std::string>();
}

Result<bool> ArgumentReader::bool_of(std::string_view key, const json& v) const {
  if (!v.is_boolean()) return reject(key, invalid_type(v, kBool));
  return v.get<bool>();
}

Result<std::vector<std::string>> ArgumentReader::strings_of(std::string_view key,
                                                            const json& v) const {
  if (!v.is_array()) return reject(key, invalid_type(v, kSequence));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const json& item : v) {
    if (!item.is_string()) return reject(key, invalid_type(item, kString));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::string> ArgumentReader::string(std::string_view key) const {
  return required(key, &ArgumentReader::string_of);
}

Result<std::vector<std::string>> ArgumentReader::strings(std::string_view key) const {
  return required(key, &ArgumentReader::strings_of);
}

Result<std::optional<std::string>> ArgumentReader::optional_string(std::string_view key) const {
  return optional(key, &ArgumentReader::string_of);
}

Result<std::optional<bool>> ArgumentReader::optional_bool(std::string_view key) const {
  return optional(key, &ArgumentReader::bool_of);
}

Result<std::optional<std::vector<std::string>>> ArgumentReader::optional_strings(
    std::string_view key) const {
  return optional(key, &ArgumentReader::strings_of);
}

Result<std::vector<ArgumentReader>> ArgumentReader::optional_maps(std::string_view key) const {
  auto found = find(key);
  if (!found) return Error{found.error()};
  std::vector<ArgumentReader> out;
  if (absent(found.value())) return out;
  const json& v = *found.value();
  if (!v.is_array()) return reject(key, invalid_type(v, kSequence));
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_object()) return reject(key, invalid_type(v[i], kMap));
    out.push_back(ArgumentReader(*this, key, i, v[i]));
  }
  return out;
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

std::string unknown_command_text(std::string_view name) {
  return "Command " + text::shown_input(name) + " not found";
}

}  // namespace qm::commands

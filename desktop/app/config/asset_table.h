// The page assets compiled into the program: one Brotli stream per file, keyed
// by absolute path, unpacked whenever a page asks for it.
#pragma once

#include "base/result.h"
#include "platform/shell_config.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::config {

// One stored file: its compressed bytes and the size they unpack to.
struct AssetEntry {
  const char* path;
  const std::uint8_t* data;
  std::size_t compressed_size;
  std::size_t size;
};

using platform::Asset;

class AssetTable : public platform::PageAssets {
 public:
  AssetTable(std::span<const AssetEntry> entries, std::string content_security_policy,
             std::span<const std::uint8_t> window_icon_rgba = {});

  // The key that answers a request for `path`: the path itself, else with
  // ".html" appended, else with "/index.html" appended, else the main page.
  // A relative path counts as absolute. Nothing when not even the main page
  // is stored.
  std::optional<std::string> resolve(std::string_view path) const;

  // Looks the path up and unpacks the entry into a buffer of its own.
  Result<Asset> load(std::string_view path) const override;

  // The policy every page is served with (empty: none).
  const std::string& content_security_policy() const override { return csp_; }

  // The default window icon, 32 x 32 RGBA, rows top to bottom (may be empty).
  std::span<const std::uint8_t> window_icon_rgba() const { return icon_; }

  std::size_t size() const { return entries_.size(); }
  std::size_t compressed_bytes() const;
  std::size_t unpacked_bytes() const;

 private:
  std::map<std::string, AssetEntry, std::less<>> entries_;
  std::string csp_;
  std::span<const std::uint8_t> icon_;
};

// The content type a file is served with, from its name.
std::string content_type_for(std::string_view path);

// Unpacks one Brotli stream; `expected_size` is the size it must unpack to.
Result<std::vector<std::uint8_t>> brotli_unpack(std::span<const std::uint8_t> stream,
                                                std::size_t expected_size);

}  // namespace qm::config

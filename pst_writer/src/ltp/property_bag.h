#pragma once
// The properties of one object, by property tag, before they become a property context.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ltp/bytes.h"

namespace pst_writer {

class PropertyBag {
 public:
  /// Tags with their values, in ascending tag order.
  using Values = std::vector<std::pair<std::uint32_t, Bytes>>;
  using Views = std::vector<std::pair<std::uint32_t, ByteView>>;

  /// The value becomes the number's 4 bytes, little-endian.
  void setInt32(std::uint32_t tag, std::uint32_t value);
  /// The value becomes the number's 8 bytes, little-endian (a FILETIME, say).
  void setInt64(std::uint32_t tag, std::uint64_t value);
  /// The value becomes a copy of the bytes, whatever their length (zero included).
  void setBytes(std::uint32_t tag, ByteView bytes);
  /// The same, taking the buffer over instead of copying it.
  void setBytes(std::uint32_t tag, Bytes&& bytes);
  /// Like setBytes, but without the copy: the bag keeps a view of the caller's bytes, which must
  /// stay alive and unchanged while the bag, or a heap built from it, is in use. For large values
  /// that the caller holds anyway, such as an attachment's bytes.
  void setBytesView(std::uint32_t tag, ByteView bytes);
  /// The value becomes utf8ToUtf16(text); a PtypString8 tag is stored as its PtypString form.
  void setString(std::uint32_t tag, std::string_view utf8);

  /// Each setter replaces the whole value of its tag, and also drops a value held under the same
  /// property ID with another type: a context holds each property ID once.

  /// The value of `tag` when the bag holds a copy of it, or null (also for a viewed value).
  const Bytes* find(std::uint32_t tag) const;
  bool contains(std::uint32_t tag) const;
  std::size_t size() const { return values_.size() + views_.size(); }
  bool empty() const { return values_.empty() && views_.empty(); }
  /// Every tag whose value the bag holds a copy of, with the value, in ascending tag order.
  const Values& values() const { return values_; }
  /// Moves the copied values out, leaving the bag with its views only.
  Values releaseValues() { return std::exchange(values_, {}); }
  /// Every tag set by setBytesView, with its view, in ascending tag order.
  const Views& views() const { return views_; }

 private:
  void set(std::uint32_t tag, Bytes value);
  Values values_;
  Views views_;
};

}  // namespace pst_writer

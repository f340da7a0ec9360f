#pragma once
// The properties of one object, by property tag, before they become a property context.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ltp/bytes.h"

namespace pst_writer {

class PropertyBag {
 public:
  /// An empty bag. Its storage comes from and goes back to this thread's shelves
  /// (reused_buffers.h).
  PropertyBag() = default;
  ~PropertyBag();
  PropertyBag(const PropertyBag&) = default;
  PropertyBag& operator=(const PropertyBag&) = default;
  PropertyBag(PropertyBag&&) noexcept = default;
  PropertyBag& operator=(PropertyBag&&) noexcept = default;

  /// One value as a context takes it: its tag, its bytes, and whether they are the caller's bytes
  /// (set by setBytesView) rather than the bag's copy.
  struct Value {
    std::uint32_t tag = 0;
    ByteView bytes;
    bool viewed = false;
  };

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

  /// A copy of the value of `tag` when the bag holds a copy of it, or nothing (also for a viewed
  /// value).
  std::optional<Bytes> find(std::uint32_t tag) const;
  bool contains(std::uint32_t tag) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  /// The i-th value in ascending tag order (i below size()); its bytes stay valid until the bag
  /// changes.
  Value value(std::size_t i) const;
  /// The i-th value's own buffer, moved out, when the bag keeps the value in a buffer of its own
  /// (a large copied value); nothing otherwise. The value itself is then empty.
  std::optional<Bytes> takeBuffer(std::size_t i);

 private:
  // Where a value's bytes lie: a range of store_ (small copies), one of
  // buffers_ (large copies and buffers taken over) or the caller's bytes.
  enum class Place : std::uint8_t { stored, buffer, viewed };
  struct Entry {
    std::uint32_t tag = 0;
    Place place = Place::stored;
    std::size_t offset = 0;  // in store_, or the index in buffers_
    std::size_t size = 0;
    const std::uint8_t* view = nullptr;
  };
  // Drops every value of tag's property ID and places a new entry for tag,
  // returning it for the caller to fill in.
  Entry& put(std::uint32_t tag, Place place);
  // A small copy of size bytes at the end of store_, its bytes not yet written.
  std::uint8_t* store(std::uint32_t tag, std::size_t size);
  void setBuffer(std::uint32_t tag, Bytes&& bytes);

  std::vector<Entry> entries_;  // ascending tags, one per property ID
  // The small copies back to back; a value set again leaves its old bytes
  // unused here until the bag goes.
  Bytes store_;
  std::vector<Bytes> buffers_;
};

}  // namespace pst_writer

#pragma once
// The room of buffers that the objects made for every mail (heaps, property bags) give back when
// they are destroyed, kept per thread for the next object of their kind, so that writing a mail
// does not allocate that storage anew each time. A shelf keeps a few buffers and none larger than
// its limit, so what it holds stays small whatever was written.

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace pst_writer {

template <class T>
class BufferShelf {
 public:
  static constexpr std::size_t kKept = 8;
  static constexpr std::size_t kMostBytes = std::size_t{64} << 10;

  /// An empty vector with room for at least `room` elements: one given back before when there is
  /// one.
  static std::vector<T> take(std::size_t room) {
    std::vector<T> out;
    if (!shelfGone()) {
      Shelf& shelf = shelfOfThisThread();
      if (shelf.count > 0) out = std::move(shelf.kept[--shelf.count]);
    }
    if (out.capacity() < room) out.reserve(room);
    return out;
  }

  /// Keeps the room of `buffer` (emptied) for a later take; a buffer without room, or with more
  /// than kMostBytes, or one past the kKept kept already, is left as it is.
  static void give(std::vector<T>& buffer) noexcept {
    if (buffer.capacity() == 0 || buffer.capacity() > kMostBytes / sizeof(T) || shelfGone()) {
      return;
    }
    Shelf& shelf = shelfOfThisThread();
    if (shelf.count == kKept) return;
    buffer.clear();
    shelf.kept[shelf.count++] = std::move(buffer);
  }

 private:
  struct Shelf {
    std::array<std::vector<T>, kKept> kept;
    std::size_t count = 0;
    Shelf() = default;
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;
    // An object destroyed after the thread's shelf (one a static object
    // holds at the program's exit) finds it gone and keeps its own buffers.
    ~Shelf() { shelfGone() = true; }
  };
  // Set when this thread's shelf has been destroyed; a flag that needs no
  // destruction, so it can be read at any time.
  static bool& shelfGone() noexcept {
    thread_local bool gone = false;
    return gone;
  }
  static Shelf& shelfOfThisThread() noexcept {
    thread_local Shelf shelf;
    return shelf;
  }
};

}  // namespace pst_writer

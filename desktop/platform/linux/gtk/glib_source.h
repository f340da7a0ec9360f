// Ownership of a GLib main-loop source by its id: the source is removed when
// its owner goes or takes another, unless the source ended by itself first
// (its callback returned G_SOURCE_REMOVE and said so with ended()).
#pragma once

#include <glib.h>

namespace qm::gtk {

class GlibSource {
 public:
  GlibSource() = default;
  GlibSource(const GlibSource&) = delete;
  GlibSource& operator=(const GlibSource&) = delete;
  ~GlibSource() { reset(); }

  explicit operator bool() const { return id_ != 0; }

  // Removes the source held, if any, and holds `id` (0: none).
  void reset(guint id = 0) {
    if (id_ != 0) g_source_remove(id_);
    id_ = id;
  }
  // The source held ended by itself: it is forgotten, not removed.
  void ended() { id_ = 0; }

 private:
  guint id_ = 0;
};

}  // namespace qm::gtk

// What the shell keeps of one window, on the event-loop thread: its widgets,
// and one part for each feature that follows the window, declared in the
// feature's header and written by the feature's file alone.
#pragma once

#include "platform/linux/gtk/drop_handling.h"
#include "platform/linux/gtk/link_activation.h"
#include "platform/linux/gtk/page_calls.h"
#include "platform/linux/gtk/page_delivery.h"
#include "platform/linux/gtk/page_recovery.h"
#include "platform/linux/gtk/window_drag.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

namespace qm::gtk {

struct WindowRecord {
  std::uint64_t id = 0;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  PageRecovery recovery;  // the documents, and the reload after one ended
  PageDelivery delivery;  // the events and answers on their way to the page
  PageCalls calls;        // the page's calls not yet answered
  ButtonPress press;      // the last button press, for the drag and the links
  DropState drop;         // a drag of files over the window
  PageLinks links;        // the links of the frames that run no script
};

}  // namespace qm::gtk

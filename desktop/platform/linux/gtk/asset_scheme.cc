// The program's URI scheme: every page request is answered from the asset
// table, unpacked anew for each request.
#include "platform/linux/gtk/gtk_shell.h"

#include <cstdlib>
#include <string>

namespace qm::gtk {

namespace {

void fail(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void serve_asset(const platform::PageAssets& assets, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kOrigin) + "/";
  if (uri == nullptr || std::string_view(uri).substr(0, prefix.size()) != prefix) {
    fail(request, "unknown origin");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  char* decoded = g_uri_unescape_string(raw_path != nullptr ? raw_path : "/", nullptr);
  std::string path = decoded != nullptr ? decoded : "/";
  g_free(decoded);

  auto asset = assets.load(path);
  if (!asset) {
    fail(request, asset.error());
    return;
  }
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset.value().bytes));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  const auto size = static_cast<gint64>(g_bytes_get_size(data));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset.value().content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.value().content_type.c_str());
  if (!assets.content_security_policy().empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                assets.content_security_policy().c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::string web_data_folder() {
  if (const char* dir = std::getenv("QM_DATA_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::string(g_get_user_data_dir()) + "/quillmere";
}

}  // namespace qm::gtk

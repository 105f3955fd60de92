// The tolm:// scheme: the interface files embedded at build time (GResource), with the index.html
// fallback of a single-page application.
#include <gio/gio.h>

#include <string>

#include "bridge/interface_files.hpp"
#include "shell/shell.hpp"

extern "C" void tolm_ui_register_resource(void);

namespace tolm::desktop {

namespace {

constexpr const char* kPrefix = "/tolm/ui";

bool resource_exists(const std::string& path) {
  std::string full = kPrefix + path;
  gsize size = 0;
  guint32 flags = 0;
  return g_resources_get_info(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &size, &flags, nullptr);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  char* unescaped = g_uri_unescape_string(raw ? raw : "", nullptr);
  std::string path = unescaped ? unescaped : "";
  g_free(unescaped);
  auto file = resolve_interface_file(path, resource_exists);
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string full = kPrefix + *file;
  GBytes* bytes = g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "unreadable");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  std::string type(content_type_for(*file));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Security-Policy", kInterfaceContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

bool interface_files_present() {
  tolm_ui_register_resource();
  return resource_exists("/index.html");
}

void register_interface_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "tolm", on_scheme_request, nullptr, nullptr);
}

}  // namespace tolm::desktop

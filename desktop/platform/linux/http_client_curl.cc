#include "platform/linux/http_client_curl.h"

#include <curl/curl.h>

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace qm::platform {
namespace {

std::once_flag global_init_once;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header value may hold visible characters, blanks and tabs, and bytes
// of a multi-byte text; never CR, LF, NUL or other control characters.
bool is_valid_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::optional<std::string> check_headers(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) {
    if (h.name.empty()) return "A request header has an empty name";
    for (unsigned char c : h.name)
      if (!is_token_char(c))
        return "The request header name \"" + h.name +
               "\" holds a character a header name may not carry";
    if (!is_valid_value(h.value))
      return "The value of the request header \"" + h.name +
             "\" holds a character a header may not carry";
  }
  return std::nullopt;
}

// The body read so far, up to a bound.
struct BodySink {
  std::string* body;
  std::size_t limit;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (n > sink->limit - sink->body->size()) {
    sink->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body->append(data, n);
  return n;
}

// "90 s", or "1500 ms" for a limit that is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// "4 MiB", or the number of bytes for a bound that is no whole MiB.
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                           : std::to_string(bytes) + " bytes";
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The scheme of `url` in lower case, or the parser's complaint.
Result<std::string> scheme_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return Error{"Out of memory parsing the address"};
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK)
    return Error{"Not a usable address: \"" + url + "\" (" + curl_url_strerror(rc) + ")"};
  char* scheme = nullptr;
  rc = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  if (rc != CURLUE_OK)
    return Error{"Not a usable address: \"" + url + "\" (" + curl_url_strerror(rc) + ")"};
  std::string s(scheme);
  curl_free(scheme);
  return s;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpOptions options)
      : env_(std::move(options.environment)),
        limits_{options.connect_limit, options.stall_limit, options.stall_bytes,
                options.total_limit, options.max_body_bytes} {
    std::call_once(global_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!env_) env_ = process_environment();
    if (!options.extra_ca_file.empty()) load_ca_bundle(options.extra_ca_file);
    share_ = curl_share_init();
    if (share_) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlHttpClient::lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlock);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }

  ~CurlHttpClient() override {
    for (CURL* h : idle_) curl_easy_cleanup(h);
    if (share_) curl_share_cleanup(share_);
  }

  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<HttpResponse> send(const HttpRequest& request) override {
    if (!setup_error_.empty()) return Error{setup_error_};
    if (auto bad = check_headers(request.headers)) return Error{*bad};
    auto scheme = scheme_of(request.url);
    if (!scheme) return Error{scheme.error()};
    if (scheme.value() != "https" && scheme.value() != "http")
      return Error{"Unsupported address scheme \"" + scheme.value() + "\" in \"" + request.url +
                   "\""};

    CURL* h = take_handle();
    if (!h) return Error{"Cannot create an HTTP request handle"};
    auto result = perform(h, request, scheme.value());
    give_back(h);
    return result;
  }

 private:
  Result<HttpResponse> perform(CURL* h, const HttpRequest& request, const std::string& scheme) {
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    HttpResponse response;
    Slist headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) return false;
      (void)headers.release();
      headers.reset(next);
      return true;
    };
    for (const auto& hdr : request.headers)
      if (!add_header(hdr.name + ": " + hdr.value))
        return Error{"Out of memory building the request"};
    // No "Expect: 100-continue" round trip before a larger body.
    if (!add_header("Expect:")) return Error{"Out of memory building the request"};

    const ProxyChoice proxy = choose_proxy(scheme, env_);

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stall.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits_.stall_bytes);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
    // A length announced past the bound fails before the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.max_body));
    if (share_) curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!ca_bundle_.empty()) {
      curl_blob blob{ca_bundle_.data(), ca_bundle_.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    // The proxy is chosen here from the environment; the empty text makes
    // libcurl connect directly and read no variable of its own.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());

    if (request.method == "GET" && request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      if (request.method != "POST")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    BodySink sink{&response.body, limits_.max_body};
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

    const auto began = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(h);
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      return Error{http_too_large_text(limits_.max_body)};
    }
    if (rc == CURLE_OPERATION_TIMEDOUT &&
        std::chrono::steady_clock::now() - began >= limits_.total) {
      return Error{http_too_long_text(limits_.total)};
    }
    if (rc != CURLE_OK) {
      std::string text = curl_easy_strerror(rc);
      if (errbuf[0] != '\0') text += ": " + std::string(errbuf.data());
      return Error{text};
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
      response.content_type = content_type;
    return response;
  }

  // Trusts the system's authorities and those of `extra_file`.
  void load_ca_bundle(const std::string& extra_file) {
    auto extra = read_file(extra_file);
    if (!extra) {
      setup_error_ = "Cannot read the certificate authority file \"" + extra_file + "\"";
      return;
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && info->cainfo) {
      if (auto system = read_file(info->cainfo)) ca_bundle_ = std::move(*system) + "\n";
    }
    ca_bundle_ += *extra;
  }

  CURL* take_handle() {
    {
      std::lock_guard lk(pool_mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) {
    curl_easy_reset(h);
    std::lock_guard lk(pool_mu_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlHttpClient*>(user)->share_mu_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlHttpClient*>(user)->share_mu_[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  static constexpr std::size_t kMaxIdleHandles = 8;
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;

  EnvironmentLookup env_;
  struct Limits {
    std::chrono::milliseconds connect;
    std::chrono::seconds stall;
    long stall_bytes;
    std::chrono::milliseconds total;
    std::size_t max_body;
  } limits_;
  std::string ca_bundle_;
  std::string setup_error_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> share_mu_;
  std::mutex pool_mu_;
  std::vector<CURL*> idle_;
};

}  // namespace

std::string http_too_long_text(std::chrono::milliseconds limit) {
  return "The HTTP request took longer than " + duration_text(limit) + " and was ended";
}

std::string http_too_large_text(std::size_t limit) {
  return "The HTTP answer is larger than " + size_text(limit) + " and was not read";
}

std::shared_ptr<HttpClient> make_curl_http_client(CurlHttpOptions options) {
  return std::make_shared<CurlHttpClient>(std::move(options));
}

}  // namespace qm::platform

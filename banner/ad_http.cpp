/*
 * Runs blocking GETs on one curl handle that is kept for the life of the client. Get builds a
 * fresh header list from the stored Accept value and custom lines, resets the handle and sets its
 * options again, while two callbacks collect the body and poll for an abort. The stored headers
 * stay in force from call to call until the caller changes them.
 */
#include "banner/ad_http.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

namespace vantrel {

namespace {

// A request that makes no progress for this long is given up.
constexpr long kConnectTimeoutSeconds = 15;
// Applies to speeds below 1 byte per second, so a slow transfer that keeps moving has no overall
// time limit.
constexpr long kStallSeconds = 60;

// curl treats any result other than size * count as a write error and ends the transfer.
size_t AppendBody(char *data, size_t size, size_t count, void *body) {
  static_cast<QByteArray *>(body)->append(data, static_cast<qsizetype>(size * count));
  return size * count;
}

// A nonzero result makes curl_easy_perform fail, which Get reports as no value. An empty function
// never aborts.
int AskAbort(void *should_abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto &ask = *static_cast<std::function<bool()> *>(should_abort);
  return ask && ask() ? 1 : 0;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees a curl header list when it goes out of scope.
struct HeaderList {
  curl_slist *list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Add(const std::string &line) {
    // On failure curl returns null and leaves the old list intact, so list is replaced only on
    // success and the destructor can still free it.
    curl_slist *grown = curl_slist_append(list, line.c_str());
    if (grown != nullptr) {
      list = grown;
    }
    return grown != nullptr;
  }
};

} // namespace

AdHttpClient::AdHttpClient(std::function<bool()> should_abort)
    : curl_(nullptr), should_abort_(std::move(should_abort)) {
  InitCurlOnce();
  curl_ = curl_easy_init();
}

AdHttpClient::~AdHttpClient() { curl_easy_cleanup(static_cast<CURL *>(curl_)); }

void AdHttpClient::SetAccept(const std::string &accept) { accept_ = accept; }

void AdHttpClient::ClearCustomHeaders() { custom_headers_.clear(); }

void AdHttpClient::AddCustomHeader(const std::string &line) { custom_headers_.push_back(line); }

std::optional<QByteArray> AdHttpClient::Get(const std::string &url, bool not_modified_ok) {
  auto *curl = static_cast<CURL *>(curl_);
  if (curl == nullptr) {
    return std::nullopt;
  }
  HeaderList headers;
  if (!headers.Add("Accept: " + accept_)) {
    return std::nullopt;
  }
  for (const std::string &line : custom_headers_) {
    if (!headers.Add(line)) {
      return std::nullopt;
    }
  }
  QByteArray body;
  // The reset drops the pointers to the previous call's body and headers, which no longer exist,
  // but keeps open connections for reuse.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty string also overrides proxies named in environment variables.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // curl calls the progress function, and with it AskAbort, only when this option is 0.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AskAbort);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &should_abort_);
  if (curl_easy_perform(curl) != CURLE_OK) {
    return std::nullopt;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) {
    return body;
  }
  if (not_modified_ok && status == 304) {
    return QByteArray();
  }
  return std::nullopt;
}

} // namespace vantrel

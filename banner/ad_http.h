#pragma once
// The banner's HTTP client: blocking GETs over libcurl, HTTP and HTTPS only, without cookies,
// redirects, proxies or authentication.
#include <QByteArray>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class AdHttpClient {
public:
  // should_abort is asked while a transfer runs; true ends the transfer as a failure.
  explicit AdHttpClient(std::function<bool()> should_abort);
  ~AdHttpClient();
  AdHttpClient(const AdHttpClient &) = delete;
  AdHttpClient &operator=(const AdHttpClient &) = delete;

  // The "Accept" header of every following request.
  void SetAccept(const std::string &accept);
  // The extra header lines ("Name: value") of the following requests.
  void ClearCustomHeaders();
  void AddCustomHeader(const std::string &line);

  // The body of a GET answered with a 2xx status; with not_modified_ok a 304 also succeeds,
  // with an empty body. Nothing on any other status or a transfer failure.
  std::optional<QByteArray> Get(const std::string &url, bool not_modified_ok = false);

private:
  void *curl_;
  std::function<bool()> should_abort_;
  std::string accept_ = "*/*";
  std::vector<std::string> custom_headers_;
};

} // namespace vantrel

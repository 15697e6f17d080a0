#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/app_error.hpp"

namespace talvo::testing {

// Stands in for the default browser: records the address it is sent to, then loads it and
// follows redirects (to the sign-in listener) on its own thread, as a browser would.
class PlayingBrowser {
 public:
  ~PlayingBrowser() { finish(); }

  std::function<Result<void>(std::string_view)> opener() {
    return [this](std::string_view url) -> Result<void> {
      std::lock_guard lock(mutex_);
      opened_.emplace_back(url);
      worker_ = std::thread([this, address = std::string(url)] { visit(address); });
      return {};
    };
  }
  void finish() {
    if (worker_.joinable()) worker_.join();
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // The last page the browser showed.
  std::string page() {
    finish();
    return page_;
  }

  // "http://host:port/path?q" as origin and target.
  static std::pair<std::string, std::string> split(const std::string& url) {
    const auto path_at = url.find('/', url.find("//") + 2);
    return {url.substr(0, path_at), path_at == std::string::npos ? "/" : url.substr(path_at)};
  }

 private:
  void visit(std::string url) {
    for (int hop = 0; hop < 5; ++hop) {
      const auto [origin, target] = split(url);
      httplib::Client client(origin);
      client.set_read_timeout(30, 0);
      client.set_url_encode(false);  // a browser sends the address as it is
      auto res = client.Get(target);
      if (!res) return;
      if (res->status >= 300 && res->status < 400 && res->has_header("Location")) {
        url = res->get_header_value("Location");
        continue;
      }
      page_ = res->body;
      return;
    }
  }

  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::string page_;
  std::thread worker_;
};

}  // namespace talvo::testing

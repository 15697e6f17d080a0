#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "state/key_cache.hpp"
#include "platform/http_client.hpp"
#include "store/database.hpp"

namespace talvo {

// The one record of shared native state, built by the setup hook and handed to every command
// that takes it. data_dir, api_base and http_client never change after setup; db and
// key_cache change only under their own locks.
struct AppState {
  std::filesystem::path data_dir;
  std::string api_base;  // without a trailing '/'; empty when no service is configured
  std::shared_ptr<HttpClient> http_client;
  Database db;
  GuardedKeyCache key_cache;
};

}  // namespace talvo

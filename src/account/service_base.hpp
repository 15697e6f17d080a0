#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

// The base address of the maker's service for this run: config.json's api_url when it is a
// usable address, else the built-in one; never ends in '/'; empty means no service.
std::string load_api_base(const std::filesystem::path& data_dir);

// The same decision from the file's text (nullopt when there is no readable file).
std::string api_base_from_config(const std::optional<std::string>& config_text, std::string_view built_in);

// Whether an api_url may be used: https://host[:port], or http:// to this machine only.
bool is_acceptable_service_address(std::string_view url);

}  // namespace talvo

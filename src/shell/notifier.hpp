#pragma once
#include <string>

#include "base/app_error.hpp"

namespace talvo {

// Shows a system notification through the desktop's notification service.
Result<void> show_notification(const std::string& title, const std::string& body);

}  // namespace talvo

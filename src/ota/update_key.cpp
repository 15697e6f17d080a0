#include "ota/update_key.hpp"

#include "platform/test_seams.hpp"

namespace talvo {

std::string update_public_key() {
  if (auto key = seams::update_public_key()) return *key;
  return TALVO_UPDATE_PUBLIC_KEY;
}

}  // namespace talvo

#pragma once
#include "state/key_cache.hpp"

namespace talvo {

// Puts the provider-key cache back into the state the setup hook creates it in.
void reset_key_cache(GuardedKeyCache& guarded);

}  // namespace talvo

#pragma once
#include <string>

namespace talvo {

// The minisign public key (base64 of the key file's text) that live-update feeds and
// installers are checked with. A test build may take it from TALVO_TEST_UPDATE_PUBLIC_KEY so
// tests sign with a key pair made at run time; a shipped build uses only the built-in value.
std::string update_public_key();

}  // namespace talvo

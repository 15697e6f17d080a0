#pragma once
#include <webkit2/webkit2.h>

#include <string_view>

namespace talvo {

// Whether a page at this address may use the microphone: only the program's own page.
bool may_use_microphone(std::string_view page_uri);

// Turns on microphone capture and recording in the view and answers its permission requests:
// an audio-only capture asked by the program's own page is allowed, every other request of
// these kinds (camera, screen, another origin) is refused.
void enable_voice_input(WebKitWebView* view);

}  // namespace talvo

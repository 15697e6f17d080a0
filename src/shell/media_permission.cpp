/*
 * Grants a web view microphone capture for the app's own page and refuses the other capture
 * requests. enable_voice_input switches on the two settings recording needs and connects the
 * handler that answers WebKit's permission-request signal. That handler judges the view's current
 * address through may_use_microphone, so the decision follows the page shown when the request
 * arrives.
 */
#include "shell/media_permission.hpp"

#include "shell/app_scheme.hpp"

namespace talvo {

bool may_use_microphone(std::string_view page_uri) { return app_uri_path(page_uri).has_value(); }

namespace {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view);
    // A request is answered as a whole, so one for microphone and camera together is denied rather
    // than cut down to sound.
    const bool audio_only = webkit_user_media_permission_is_for_audio_device(media) &&
                            !webkit_user_media_permission_is_for_video_device(media) &&
                            !webkit_user_media_permission_is_for_display_device(media);
    if (audio_only && uri && may_use_microphone(uri)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  // Listing devices only tells the page which microphones exist; the same rule applies.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && may_use_microphone(uri)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  // Other kinds of request are left to WebKit's default handling.
  return FALSE;
}

// Walks the whole feature list, since features are looked up by identifier; an identifier this
// WebKit lacks changes nothing.
void enable_feature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

void enable_voice_input(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  enable_feature(settings, "MediaRecorder");
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace talvo

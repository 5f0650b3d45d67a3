// Settings of the web view that shows the page set.
#include "PageSettings.h"

#include <string>

WebKitSettings* NewPageSettings()
{
    WebKitSettings* settings = webkit_settings_new();
    // The pages read their sibling files (message bundles) with requests from file addresses.
    g_object_set(settings, "allow-file-access-from-file-urls", TRUE, nullptr);
    // The view reaches one row below the window's edge; composited drawing misplaces a
    // view clipped that way by the clipped height, plain drawing shows every row in place.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Pages keep their own pace while the window is hidden.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const std::string id = webkit_feature_get_identifier(feature);
        if (id == "HiddenPageDOMTimerThrottling" || id == "DOMTimersThrottling")
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
    return settings;
}

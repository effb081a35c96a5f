#include "update/UpdateCheck.h"

#include "settings/AppSettings.h"
#include "settings/Product.h"
#include "update/UpdateDescriptor.h"

namespace {

constexpr const char* kPrimaryAddress = "http://www.orvane.com/update/lumvex.xml";
constexpr const char* kFallbackAddress = "https://gitee.com/orvane/lumvex/raw/master/update/lumvex.xml";
constexpr const char* kHelpAddress = "http://www.orvane.com/help/lumvex.html";

}  // namespace

UpdateAddresses ConfiguredUpdateAddresses()
{
    return {g_settings.ReadString("update", "primary", kPrimaryAddress),
            g_settings.ReadString("update", "fallback", kFallbackAddress)};
}

std::string ConfiguredHelpAddress()
{
    return g_settings.ReadString("update", "help", kHelpAddress);
}

UpdateResult RunUpdateCheck(const UpdateAddresses& addresses, const HttpOptions& given)
{
    HttpOptions options = given;
    // The deadline is fixed once, before the first read, so both addresses share it: if the
    // primary takes 45 of the 60 seconds, the fallback has 15 left.
    if (options.deadline == std::chrono::steady_clock::time_point{}) {
        options.deadline = std::chrono::steady_clock::now() + kUpdateCheckBudget;
    }
    int read = ReadUpdateDescriptor(addresses.primary, UpdateInfo, options);
    if (read == 0) {
        read = ReadUpdateDescriptor(addresses.fallback, UpdateInfo, options);
    }
    if (read == 0) {
        return UR_FAILED;
    }
    return UpdateInfo.Copy().version == kVersionText ? UR_UP_TO_DATE : UR_NEWER;
}

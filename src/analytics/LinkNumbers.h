#pragma once
// The links a page can open, by the number the bridge sends and the analytics record names.
#include <cstdint>

namespace analytics {

inline constexpr int32_t kLinkFeedback = 1;
inline constexpr int32_t kLinkSupport = 2;
inline constexpr int32_t kLinkPrivacyPolicy = 3;
inline constexpr int32_t kLinkLicenseAgreement = 4;

}  // namespace analytics

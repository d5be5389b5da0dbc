// Whether this unit is built with AddressSanitizer: GCC says so by a macro, clang by a feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define SYLVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYLVANE_ADDRESS_SANITIZER 1
#endif
#endif

// The platform layer as compiled for Android (__ANDROID__ defined), linked
// against recording stand-ins for bionic's property calls and liblog.  It
// checks that the Android branch uses only what the NDK offers and keeps the
// contracts the rest of the library relies on.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "android_stubs.h"
#include "platform/platform.h"

namespace {

class AndroidPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        android_stub::ClearProperties();
        android_stub::ClearLogCalls();
    }
};

TEST_F(AndroidPlatform, PropertyGetReadsTheSystemPropertyStore) {
    struct Case {
        const char* what;
        const char* stored;  // null: property unset
        const char* fallback;
        std::string expected;
    };
    const std::string longValue(91, 'v');
    const std::string longFallback(120, 'd');
    const Case cases[] = {
        {"set value", "1", "0", "1"},
        {"unset, default", nullptr, "0", "0"},
        {"unset, no default", nullptr, nullptr, ""},
        {"empty value, default", "", "7", "7"},
        {"longest value", longValue.c_str(), "0", longValue},
        {"long default is cut", nullptr, longFallback.c_str(), std::string(91, 'd')},
    };
    const char* key = "persist.orva.imagecorrect.logs";
    for (const Case& c : cases) {
        android_stub::ClearProperties();
        if (c.stored != nullptr) android_stub::SetProperty(key, c.stored);
        char value[ORVA_PROP_VALUE_MAX];
        memset(value, 'x', sizeof(value));
        const int n = property_get(key, value, c.fallback);
        EXPECT_EQ(std::string(value), c.expected) << c.what;
        EXPECT_EQ(n, int(c.expected.size())) << c.what;
        // The key reaches the property store as it stands (no host-style
        // name mangling).
        ASSERT_FALSE(android_stub::PropertyReads().empty()) << c.what;
        EXPECT_EQ(android_stub::PropertyReads().back(), key) << c.what;
    }
}

TEST_F(AndroidPlatform, PropertyGetNeedsNoPrivatePlatformLibrary) {
    // The NDK has no libcutils: the platform layer itself must provide
    // property_get on top of __system_property_get, or an NDK build of the
    // shared library does not link.
    char value[ORVA_PROP_VALUE_MAX];
    property_get("persist.orva.imagecorrect.wbl", value, "");
    EXPECT_FALSE(android_stub::PrivatePropertyLibraryUsed())
        << "property_get is not defined by src/platform/platform.cpp for __ANDROID__";
}

TEST_F(AndroidPlatform, AssertFailedGoesToTheLogAssertion) {
    try {
        ORVA::AssertFailed("!(packedA!=__null)", "sgemm_nn", 375);
        FAIL() << "AssertFailed returned";
    } catch (const android_stub::AssertCall& call) {
        EXPECT_EQ(call.condition, "!(packedA!=__null)");
        EXPECT_EQ(call.tag, "Tavrel");
        EXPECT_EQ(call.text, "ORVA: ASSERT FAILED at sgemm_nn:375");
    }
}

TEST_F(AndroidPlatform, MemAllocHonoursTheAlignment) {
    for (uint32_t alignment : {32u, 128u}) {
        void* p = ORVA::MemAlloc(100, alignment, ORVA::MEM_OPTION_DEVICE, true);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        ORVA::MemFree(p, true);
    }
}

}  // namespace

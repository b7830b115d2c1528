// Host property store and the common allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

TEST(PropertyGet, ReadsUpperCasedEnvironmentName) {
    // The host lookup turns dots into underscores and letters into upper case. The final 1
    // replaces a value already in the environment.
    setenv("PERSIST_ORVA_IMAGECORRECT_WBL", "42", 1);
    char value[ORVA_PROP_VALUE_MAX];
    EXPECT_EQ(property_get("persist.orva.imagecorrect.wbl", value, "7"), 2);
    EXPECT_STREQ(value, "42");
    unsetenv("PERSIST_ORVA_IMAGECORRECT_WBL");
    EXPECT_EQ(property_get("persist.orva.imagecorrect.wbl", value, "7"), 1);
    EXPECT_STREQ(value, "7");
    EXPECT_EQ(property_get("persist.orva.imagecorrect.wbl", value, nullptr), 0);
    EXPECT_STREQ(value, "");
}

TEST(PropertyGet, LongValuesAreTruncatedToTheBuffer) {
    std::string longValue(500, 'z');
    setenv("ORVA_TEST_LONG", longValue.c_str(), 1);
    // The eight extra bytes act as a guard: the last legal index holds the terminator, so the 'q'
    // just after it must survive.
    char value[ORVA_PROP_VALUE_MAX + 8];
    std::memset(value, 'q', sizeof value);
    EXPECT_EQ(property_get("orva.test.long", value, ""), ORVA_PROP_VALUE_MAX - 1);
    EXPECT_EQ(std::strlen(value), size_t(ORVA_PROP_VALUE_MAX - 1));
    EXPECT_EQ(value[ORVA_PROP_VALUE_MAX], 'q');
    unsetenv("ORVA_TEST_LONG");
}

TEST(MemAlloc, HonoursAlignment) {
    for (uint32_t align : {1u, 16u, 32u, 64u, 256u}) {
        void* p = ORVA::MemAlloc(100, align, ORVA::MEM_OPTION_DEVICE, true);
        ASSERT_NE(p, nullptr);
        // Alignments below the pointer size are checked only for a non-null result.
        if (align >= sizeof(void*)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        }
        ORVA::MemFree(p, true);
    }
    // Freeing null must return without a crash.
    ORVA::MemFree(nullptr, true);
}

TEST(AssertFailed, StopsTheProcess) {
    // The death test runs the call in a child process, so the test program itself survives.
    EXPECT_DEATH(ORVA::AssertFailed("!(p!=__null)", "sgemm_nn", 375), "");
}

}  // namespace

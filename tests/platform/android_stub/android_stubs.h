// Recording stand-ins for bionic's property calls and liblog, for tests of
// the platform layer's Android branch on a host.
#ifndef ORVA_TEST_ANDROID_STUBS_H
#define ORVA_TEST_ANDROID_STUBS_H

#include <string>
#include <vector>

namespace android_stub {

// The property store that __system_property_get reads.
void SetProperty(const std::string& name, const std::string& value);
void ClearProperties();
// Names passed to __system_property_get since the last ClearProperties.
const std::vector<std::string>& PropertyReads();
// True when property_get was served by the stand-in for the platform's
// private property library instead of the platform layer itself.
bool PrivatePropertyLibraryUsed();

struct LogCall {
    int priority;
    std::string tag;
    std::string text;
};
const std::vector<LogCall>& LogCalls();
void ClearLogCalls();

// Thrown by __android_log_assert, which must not return.
struct AssertCall {
    std::string condition;
    std::string tag;
    std::string text;
};

}  // namespace android_stub

#endif  // ORVA_TEST_ANDROID_STUBS_H

// Definitions behind the stand-in <android/log.h> and <sys/system_properties.h>.
#include "android_stubs.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <map>

#include "android/log.h"
#include "sys/system_properties.h"

namespace android_stub {
namespace {

// A function-local static is built on first use, so a stub called while other files' globals are
// still being constructed finds a live container.
std::map<std::string, std::string>& Store() {
    static std::map<std::string, std::string> store;
    return store;
}
std::vector<std::string>& Reads() {
    static std::vector<std::string> reads;
    return reads;
}
std::vector<LogCall>& Calls() {
    static std::vector<LogCall> calls;
    return calls;
}
bool g_privateLibraryUsed = false;

// Cuts the text to 1023 characters plus the terminator, and turns a null format into an empty
// string. The call consumes ap, so a caller must not read arguments from it again.
std::string Format(const char* fmt, va_list ap) {
    if (fmt == nullptr) return std::string();
    char buffer[1024];
    vsnprintf(buffer, sizeof(buffer), fmt, ap);
    return buffer;
}

}  // namespace

void SetProperty(const std::string& name, const std::string& value) { Store()[name] = value; }
// Resets values, recorded names and the library flag together, so one property case cannot leak
// into the next. Recorded log calls stay until ClearLogCalls.
void ClearProperties() {
    Store().clear();
    Reads().clear();
    g_privateLibraryUsed = false;
}
const std::vector<std::string>& PropertyReads() { return Reads(); }
bool PrivatePropertyLibraryUsed() { return g_privateLibraryUsed; }
const std::vector<LogCall>& LogCalls() { return Calls(); }
void ClearLogCalls() { Calls().clear(); }

}  // namespace android_stub

using android_stub::Calls;
using android_stub::Reads;
using android_stub::Store;

extern "C" int __system_property_get(const char* name, char* value) {
    // Recorded before the lookup, so unset names count as reads too; a null name is stored as an
    // empty string.
    Reads().push_back(name != nullptr ? name : "");
    value[0] = '\0';
    if (name == nullptr) return 0;
    auto it = Store().find(name);
    if (it == Store().end()) return 0;
    size_t n = it->second.size();
    // Keeps room for the terminator: with the limit of 92, a stored value of 120 characters is cut
    // to 91, and 91 is returned.
    if (n > PROP_VALUE_MAX - 1) n = PROP_VALUE_MAX - 1;
    memcpy(value, it->second.data(), n);
    value[n] = '\0';
    return int(n);
}

extern "C" const prop_info* __system_property_find(const char*) { return nullptr; }

extern "C" void __system_property_read_callback(const prop_info*,
                                                void (*)(void*, const char*, const char*, uint32_t),
                                                void*) {}

// What a device build gets from the platform's private property library
// (libcutils), which the NDK does not offer.  Weak, so that a definition in
// the platform layer takes its place.
extern "C" __attribute__((weak)) int property_get(const char* key, char* value,
                                                  const char* default_value) {
    // Set only if the linker kept this weak definition, which is how a test learns whose
    // property_get it called.
    android_stub::g_privateLibraryUsed = true;
    int n = __system_property_get(key, value);
    // A property stored as an empty string also gives 0 here, so it takes the default just like an
    // unset one.
    if (n > 0) return n;
    if (default_value == nullptr) default_value = "";
    size_t len = strlen(default_value);
    if (len > PROP_VALUE_MAX - 1) len = PROP_VALUE_MAX - 1;
    memcpy(value, default_value, len);
    value[len] = '\0';
    return int(len);
}

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    // Null pointers become empty strings because building a std::string from null is undefined.
    Calls().push_back({prio, tag != nullptr ? tag : "", text != nullptr ? text : ""});
    return 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    Calls().push_back({prio, tag != nullptr ? tag : "", android_stub::Format(fmt, ap)});
    return 1;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = android_stub::Format(fmt, ap);
    va_end(ap);
    Calls().push_back({prio, tag != nullptr ? tag : "", text});
    return 1;
}

extern "C" void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = android_stub::Format(fmt, ap);
    va_end(ap);
    // Recorded before the throw, so the fatal entry remains after a test catches AssertCall.
    // Throwing keeps the promise not to return, yet lets the test go on.
    Calls().push_back({ANDROID_LOG_FATAL, tag != nullptr ? tag : "", text});
    throw android_stub::AssertCall{cond != nullptr ? cond : "", tag != nullptr ? tag : "", text};
}

/*
 * Ties the vantix library's set-up and shutdown to the life of a Context: the factory sets the
 * operation mode and then initialises its memory, and deletion shuts both down through the
 * destructor. The Utils helpers wrap device memory and copy out the version string.
 */
#include <android/log.h>
#include <string.h>

#include "orva/image_correction.h"
#include "platform/platform.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

// The only implementation of Context: remembers the caller's mode.
class ContextImpl : public Context {
public:
    explicit ContextImpl(OperationMode mode) : mode_(mode) {}
    ~ContextImpl() override {
        vtxMemDeInit();
        vtxCleanUp();
    }

private:
    [[maybe_unused]] int32_t mode_;  // kept as given; nothing reads it
};

const char kVersion[] = "1.4.0";

}  // namespace

Context::Context() = default;
Context::~Context() = default;

Context* Context::newInstance(OperationMode mode) {
    Context* context = new ContextImpl(mode);
    vtxSetOperationMode(3);
    vtxMemInit();
    return context;
}

Status Context::deleteInstance(Context* context) {
    delete context;
    return SUCCESS;
}

Utils::~Utils() = default;

void* Utils::AllocateDeviceMemory(uint32_t size) {
    return MemAlloc(size, 32, MEM_OPTION_DEVICE, true);
}

void Utils::FreeDeviceMemory(void* ptr) {
    if (ptr != nullptr) MemFree(ptr, true);
}

void Utils::GetVersion(char* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) {
        __android_log_print(ANDROID_LOG_ERROR, "ORVA",
                            "ORVA::Utils::GetVersion - Invalid Parameter");
        return;
    }
    // sizeof counts the terminating zero, so "1.4.0" needs 6 bytes: a length of 5 is refused and
    // the buffer stays untouched, rather than receiving a cut-off string.
    if (length < sizeof kVersion) {
        __android_log_print(ANDROID_LOG_ERROR, "ORVA",
                            "ORVA::Utils::GetVersion - Insufficient Buffer Length");
        return;
    }
    memcpy(buffer, kVersion, sizeof kVersion);
}

}  // namespace ORVA

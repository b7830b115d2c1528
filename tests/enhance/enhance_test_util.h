// Small fixtures shared by the enhancement tests.
#ifndef ORVA_TESTS_ENHANCE_TEST_UTIL_H
#define ORVA_TESTS_ENHANCE_TEST_UTIL_H

#include <stdint.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "image/avx512_kernels.h"
#include "image/image_buffer.h"
#include "orva/image_correction.h"

namespace enhance_test {

// RGB buffer whose pixel (x, y) is fill(x, y, rgb).
inline void FillRgb(ORVA::ImageBuffer& buf, int32_t w, int32_t h,
                    const std::function<void(int32_t, int32_t, uint8_t*)>& fill) {
    ORVA::AllocateBuffer3(buf, w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) fill(x, y, buf.rows[y] + 3 * x);
}

inline void Uniform(ORVA::ImageBuffer& buf, int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
    FillRgb(buf, w, h, [&](int32_t, int32_t, uint8_t* p) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
    });
}

// A light board with dark marker strokes and a gentle light gradient.
inline void Board(ORVA::ImageBuffer& buf, int32_t w, int32_t h) {
    FillRgb(buf, w, h, [&](int32_t x, int32_t y, uint8_t* p) {
        const int32_t base = 235 - (x * 20) / (w > 1 ? w : 1);
        const bool stroke =
            ((y / 7) % 9 == 3 && (x / 5) % 4 != 0) || ((x + y) % 97 < 3 && y > h / 2);
        const int32_t v = stroke ? 40 : base;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v);
        p[2] = static_cast<uint8_t>(stroke ? 120 : v + 3 > 255 ? 255 : v + 3);
    });
}

// Allows or refuses the AVX-512 kernels for the lifetime of the object (the
// other forms then run on a processor that has them).
struct ScopedAvx512Kernels {
    explicit ScopedAvx512Kernels(bool allow) { ORVA::AllowAvx512Kernels(allow); }
    ~ScopedAvx512Kernels() { ORVA::AllowAvx512Kernels(true); }
};

// Sets an environment-backed property for the lifetime of the object.
class ScopedProperty {
public:
    ScopedProperty(const char* envName, const char* value) : name_(envName) {
        const char* old = getenv(envName);
        if (old) {
            had_ = true;
            old_ = old;
        }
        if (value)
            setenv(envName, value, 1);
        else
            unsetenv(envName);
    }
    ~ScopedProperty() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace enhance_test

#endif  // ORVA_TESTS_ENHANCE_TEST_UTIL_H

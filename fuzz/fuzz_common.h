// Shared helpers of the fuzz targets: read values from the fuzzer's bytes and
// build Image records whose pixel blocks really are as large as the records
// claim (or, for records that break the documented rules, a small block).
#ifndef ORVA_FUZZ_COMMON_H
#define ORVA_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "api/object_internals.h"
#include "image/runtime_logger.h"
#include "orva/image_correction.h"

namespace orvafuzz {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint8_t U8() { return p_ < end_ ? *p_++ : 0; }
    uint8_t Peek() const { return p_ < end_ ? *p_ : 0; }
    uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
    uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
    int32_t I32() { return int32_t(U32()); }
    bool Bool() { return (U8() & 1) != 0; }
    // Value in [lo, hi].
    int32_t Range(int32_t lo, int32_t hi) {
        uint32_t span = uint32_t(hi - lo) + 1u;
        return span == 0 ? int32_t(U32()) : lo + int32_t(U32() % span);
    }
    size_t Remaining() const { return size_t(end_ - p_); }
    // Fills `out` with the remaining bytes, repeated.
    void Fill(uint8_t* out, size_t n) {
        size_t avail = Remaining();
        for (size_t i = 0; i < n; ++i) out[i] = avail ? p_[i % avail] : uint8_t(i * 131u);
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// An Image with its own block.  `honest` records hold a block of exactly the
// size their fields describe; the others carry sizes or pitches that break the
// rules (negative, smaller than a row, unknown formats, byte counts beyond
// 32 bits) over a small block, which the library must refuse without reading.
struct FuzzImage {
    ORVA::Image image{};
    std::vector<uint8_t> block;
};

inline uint64_t BytesFor(int32_t format, int32_t w, int32_t h, int32_t s0, int32_t s1) {
    if (w <= 0 || h <= 0 || s0 <= 0) return 0;
    uint64_t n = uint64_t(s0) * uint64_t(h);
    if (format == ORVA::FORMAT_NV21) n += uint64_t(s1 > 0 ? s1 : 0) * uint64_t(h / 2);
    return n;
}

inline int32_t BytesPerPixel(int32_t format) {
    switch (format) {
        case ORVA::FORMAT_RGB888: return 3;
        case ORVA::FORMAT_RGBA8888: return 4;
        default: return 1;
    }
}

// Largest block a fuzzed record gets (larger honest records only slow the
// fuzzer down).
constexpr uint64_t kMaxHonestBytes = uint64_t(8) << 20;

// Bytes the debug image dump reads for the layouts known only to it (2, 3,
// 6, 7), which it takes at their word; 0 for any other format and for
// negative heights or pitches.
inline uint64_t DumpOnlyBytes(const ORVA::Image& im) {
    if (im.nHeight <= 0 || im.nStrides[0] < 0 || im.nStrides[1] < 0 || im.nStrides[2] < 0) return 0;
    const uint64_t h = uint64_t(im.nHeight);
    uint64_t n = 0;
    switch (im.sFormat) {
        case ORVA::FORMAT_RESERVED_2:
            n = uint64_t(im.nStrides[0]) * h +
                (uint32_t(im.nHeight) * uint32_t(im.nStrides[1])) / 2u;
            break;
        case ORVA::FORMAT_RESERVED_3:
        case ORVA::FORMAT_RESERVED_6:
        case ORVA::FORMAT_RESERVED_7:
            n = (uint64_t(im.nStrides[0]) + uint64_t(im.nStrides[1]) + uint64_t(im.nStrides[2])) *
                h;
            break;
        default: return 0;
    }
    return n > uint64_t(INT32_MAX) ? 0 : n;  // beyond 2^31 - 1 bytes nothing is read
}

// Bytes a record claims when it satisfies the layout rules the library
// checks; 0 when the library must refuse it on its fields alone.  Records of
// the dump-only layouts claim what the dump reads.
inline uint64_t ClaimedBytes(const ORVA::Image& im) {
    const int32_t f = im.sFormat;
    if (f != ORVA::FORMAT_GRAY && f != ORVA::FORMAT_NV21 && f != ORVA::FORMAT_RGB888 &&
        f != ORVA::FORMAT_RGBA8888)
        return DumpOnlyBytes(im);
    if (im.nWidth <= 0 || im.nHeight <= 0 || im.nStrides[0] <= 0) return 0;
    if (uint64_t(im.nStrides[0]) < uint64_t(im.nWidth) * uint64_t(BytesPerPixel(f))) return 0;
    uint64_t n = uint64_t(im.nStrides[0]) * uint64_t(im.nHeight);
    if (f == ORVA::FORMAT_NV21 && im.nHeight >= 2) {
        if (im.nStrides[1] < im.nWidth) return 0;
        n += uint64_t(im.nStrides[1]) * uint64_t(im.nHeight / 2);
    }
    return n > uint64_t(INT32_MAX) ? 0 : n;
}

inline void MakeImage(Reader& r, FuzzImage& out, int32_t maxSide, bool allowLies) {
    const bool lie = allowLies && (r.U8() % 8 == 0);
    ORVA::Image& im = out.image;
    im = ORVA::Image{};
    static const int32_t kFormats[] = {ORVA::FORMAT_GRAY, ORVA::FORMAT_NV21, ORVA::FORMAT_RGB888,
                                       ORVA::FORMAT_RGBA8888};
    if (!lie) {
        im.sFormat = kFormats[r.U8() % 4];
        im.nWidth = r.Range(1, maxSide);
        im.nHeight = r.Range(1, maxSide);
        int32_t row = im.nWidth * BytesPerPixel(im.sFormat);
        im.nStrides[0] = row + r.Range(0, 3) * (r.Bool() ? 1 : 8);
        im.nStrides[1] = im.sFormat == ORVA::FORMAT_NV21 ? im.nWidth + r.Range(0, 9) : 0;
        im.nStride = im.nStrides[0];
        im.nChannels = 3;
        uint64_t n = BytesFor(im.sFormat, im.nWidth, im.nHeight, im.nStrides[0], im.nStrides[1]);
        out.block.resize(size_t(n));
        r.Fill(out.block.data(), out.block.size());
        im.pData = out.block.data();
        im.nReserved[0] = r.I32();
        return;
    }
    // A record that breaks the rules, over a small block.
    im.sFormat = r.Range(-2, 9);
    im.nWidth = r.Bool() ? r.I32() : r.Range(-4, 64);
    im.nHeight = r.Bool() ? r.I32() : r.Range(-4, 64);
    im.nStrides[0] = r.Bool() ? r.I32() : r.Range(-8, 8);
    im.nStrides[1] = r.Bool() ? r.I32() : r.Range(-8, 8);
    im.nStrides[2] = r.I32();
    im.nStride = r.I32();
    im.nChannels = r.I32();
    // Fields drawn at random can still form a record that follows every rule
    // the library checks (known format, positive sizes, pitches covering a
    // row, at most 2^31 - 1 bytes), or a dump-only layout that the debug
    // dump reads at its word.  Such a record is only honest with a block as
    // large as it claims: give it one when that is small, otherwise spoil it.
    size_t bytes = 16;
    const uint64_t claimed = ClaimedBytes(im);
    if (claimed != 0) {
        if (claimed <= kMaxHonestBytes) {
            bytes = size_t(claimed);
        } else if (DumpOnlyBytes(im) != 0) {
            im.sFormat = 8;  // a layout nothing knows
        } else {
            im.nStrides[0] = -1 - (im.nStrides[0] & 7);
        }
    }
    out.block.resize(bytes);
    r.Fill(out.block.data(), out.block.size());
    im.pData = r.U8() % 5 == 0 ? nullptr : out.block.data();
}

// An output image for `format` (RGB888 or NV21) with a block as large as the
// record claims; its size comes from the bytes, not from what the operation
// will need, so that mismatches are exercised.
inline void MakeOutput(Reader& r, FuzzImage& out, int32_t format, int32_t w, int32_t h) {
    ORVA::Image& im = out.image;
    im = ORVA::Image{};
    im.sFormat = format;
    im.nWidth = w;
    im.nHeight = h;
    int32_t row = w * BytesPerPixel(format);
    im.nStrides[0] = row + r.Range(0, 8);
    im.nStrides[1] = format == ORVA::FORMAT_NV21 ? w + r.Range(0, 8) : 0;
    im.nStride = im.nStrides[0];
    im.nChannels = 3;
    uint64_t n = BytesFor(format, w, h, im.nStrides[0], im.nStrides[1]);
    out.block.assign(size_t(n), 0xCD);
    im.pData = n ? out.block.data() : nullptr;
}

inline void MakeRegion(Reader& r, ORVA::RegionCandidate& c, int32_t w, int32_t h) {
    c.nReserved = r.I32();
    const bool wild = r.U8() % 6 == 0;
    for (int i = 0; i < 4; ++i) {
        c.corners[2 * i] = wild ? r.I32() : r.Range(-w / 2, w + w / 2);
        c.corners[2 * i + 1] = wild ? r.I32() : r.Range(-h / 2, h + h / 2);
    }
    uint32_t bits = r.U32();
    memcpy(&c.cost, &bits, 4);
}

// One library context and two objects per process, built lazily: `object`
// as an application has it (logging off), and `logged`, whose runtime logger
// is switched on and writes into a private temporary folder, so that the
// logging of every operation (the raw image dump included) is fuzzed too.
struct Library {
    ORVA::Context* context;
    ORVA::ImageCorrection* object;
    ORVA::ImageCorrection* logged;
    static Library& Get() {
        static Library lib = [] {
            Library l;
            l.context = ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT);
            l.object = ORVA::ImageCorrection::newInstance(l.context, ORVA::IMAGE_MODE_DEFAULT);
            l.object->Init();
            l.logged = ORVA::ImageCorrection::newInstance(l.context, ORVA::IMAGE_MODE_DEFAULT);
            l.logged->Init();
            static char dir[] = "/tmp/orva-fuzz-log-XXXXXX";
            ORVA::RuntimeLogger* logger = ORVA::ObjectInternals::Logger(*l.logged);
            if (mkdtemp(dir) != nullptr && logger != nullptr) {
                logger->imagePath = std::string(dir) + "/image";
                logger->logPath = std::string(dir) + "/log";
                logger->enabled = true;
                atexit([] {
                    const std::string d(dir);
                    remove((d + "/image").c_str());
                    remove((d + "/log").c_str());
                    remove(dir);
                });
            }
            return l;
        }();
        return lib;
    }
    // The object for one input: the logged one for a quarter of the inputs,
    // chosen by their length so that the bytes decode the same either way.
    static ORVA::ImageCorrection* For(size_t inputSize) {
        return inputSize % 4 == 3 ? Get().logged : Get().object;
    }
};

}  // namespace orvafuzz

#endif  // ORVA_FUZZ_COMMON_H

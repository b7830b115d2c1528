#include "detect/components.h"

#include <string.h>

#include "image/disjoint_set.h"
#include "image/image_buffer.h"

namespace ORVA {

namespace {

// Joins the sets of two provisional labels (0 = none) when both are set.
inline void Join(int32_t* set, int32_t a, int32_t b) {
    if (a == 0 || b == 0 || a == b) return;
    const int32_t ra = FindRoot(set, a);
    const int32_t rb = FindRoot(set, b);
    if (ra != rb) UniteRoots(set, ra, rb);
}

}  // namespace

Status LabelComponents(const uint8_t* data, int32_t height, int32_t width, int32_t stride,
                       uint8_t value, std::vector<ConnectedComponent>& components) {
    if (height <= 0 || width <= 0 || data == nullptr) {
        components.clear();
        return SUCCESS;
    }
    // Padded planes: a zero row on top, a zero column on each side and, for
    // an odd height, a zero row at the bottom, so that rows go in pairs.
    const int64_t rows = static_cast<int64_t>(height) + (height % 2) + 1;
    const int64_t cols = static_cast<int64_t>(width) + 2;
    const int64_t byteStride = ((static_cast<int64_t>(width) + 9) / 8) * 8;
    const int64_t labelStrideBytes = ((4 * cols + 7) / 8) * 8;
    const int64_t labelCount = (rows * cols) / 4;
    if (rows * byteStride > INT32_MAX || rows * labelStrideBytes > INT32_MAX ||
        labelCount * 4 > INT32_MAX)
        return ERROR_NO_MEMORY;

    // Blocks of the call, released on every path.
    const AlignedBlock maskBlock(static_cast<size_t>(rows * byteStride), 128);
    const AlignedBlock labelBlock(static_cast<size_t>(rows * labelStrideBytes), 128);
    const AlignedBlock setBlock(static_cast<size_t>(labelCount * 4), 128);
    const AlignedBlock finalBlock(static_cast<size_t>(labelCount * 4), 128);
    if (!maskBlock || !labelBlock || !setBlock || !finalBlock) return ERROR_NO_MEMORY;

    uint8_t* mask = maskBlock.as<uint8_t>();
    int32_t* labels = labelBlock.as<int32_t>();
    int32_t* set = setBlock.as<int32_t>();
    int32_t* finalOf = finalBlock.as<int32_t>();
    const int64_t ls = labelStrideBytes / 4;  // label stride in elements
    memset(mask, 0, static_cast<size_t>(rows * byteStride));
    memset(labels, 0, static_cast<size_t>(rows * labelStrideBytes));
    memset(set, 0xFF, static_cast<size_t>(labelCount * 4));
    memset(finalOf, 0xFF, static_cast<size_t>(labelCount * 4));

    // The padded copy holds 1 for foreground and 0 elsewhere, so the padding
    // stays background even when `value` is 0.
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* in = data + static_cast<int64_t>(r) * stride;
        uint8_t* out = mask + (r + 1) * byteStride + 1;
        for (int32_t c = 0; c < width; ++c) out[c] = (in[c] == value) ? 1 : 0;
    }

    // First scan: provisional labels over row pairs.  Visible neighbours of
    // the upper pixel u = (r, c): a, b, e' of the row above (columns c-1, c,
    // c+1) and d, l of the column to the left (rows r, r+1); of the lower
    // pixel: d, l and u.
    int32_t next = 1;
    for (int64_t r = 1; r < rows; r += 2) {
        const uint8_t* mu = mask + r * byteStride;
        const uint8_t* ml = mu + byteStride;
        int32_t* la = labels + (r - 1) * ls;  // row above the pair
        int32_t* lu = labels + r * ls;
        int32_t* ll = lu + ls;
        for (int64_t c = 1; c <= width; ++c) {
            if (mu[c]) {
                const int32_t d = lu[c - 1];
                const int32_t b = la[c];
                int32_t label;
                if (d) {
                    // d touches a, b and l, which were joined to it before.
                    label = d;
                    Join(set, label, la[c + 1]);
                } else if (b) {
                    // b touches a and the pixel above-right; l is apart.
                    label = b;
                    Join(set, label, ll[c - 1]);
                } else {
                    // a, above-right and l do not touch each other.
                    const int32_t a = la[c - 1];
                    const int32_t e = la[c + 1];
                    const int32_t l = ll[c - 1];
                    label = a ? a : (e ? e : l);
                    if (label == 0) {
                        label = next++;
                    } else {
                        Join(set, label, e);
                        Join(set, label, l);
                    }
                }
                lu[c] = label;
            }
            if (ml[c]) {
                // The upper pixel of the column already joined the left
                // column's pixels; the two left pixels touch each other.
                int32_t label = lu[c];
                if (!label) label = lu[c - 1];
                if (!label) label = ll[c - 1];
                if (!label) label = next++;
                ll[c] = label;
            }
        }
    }

    // Resolution: final numbers in the order of each set's first label.
    int32_t n = 0;
    for (int32_t k = 1; k < next; ++k) {
        const int32_t root = FindRoot(set, k);
        if (finalOf[root] < 0) finalOf[root] = ++n;
        finalOf[k] = finalOf[root];
    }

    std::vector<ConnectedComponent> result(static_cast<size_t>(n));
    for (ConnectedComponent& comp : result) comp.pixels.reserve(500);

    // Second scan: collect the pixels in raster order.
    for (int32_t y = 0; y < height; ++y) {
        const int32_t* lrow = labels + (y + 1) * ls + 1;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t label = lrow[x];
            if (!label) continue;
            ConnectedComponent& comp = result[static_cast<size_t>(finalOf[label] - 1)];
            comp.pixels.push_back(Point{x, y});
            ++comp.count;
            if (x < comp.minX) comp.minX = x;
            if (y < comp.minY) comp.minY = y;
            if (x > comp.maxX) comp.maxX = x;
            if (y > comp.maxY) comp.maxY = y;
        }
    }
    components.swap(result);
    return SUCCESS;
}

}  // namespace ORVA

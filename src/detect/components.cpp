#include "detect/components.h"

#include <string.h>

#include <algorithm>
#include <new>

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

void ComponentLabels::FillComponents(const std::vector<ComponentBox>& boxes,
                                     const std::vector<char>& marked, uint8_t* data,
                                     int32_t stride, uint8_t fill) {
    // Rows holding a marked component, and the marks of the provisional
    // labels, which the label plane holds.
    int32_t first = height_, last = -1;
    for (size_t k = 0; k < boxes.size(); ++k) {
        if (!marked[k + 1]) continue;
        first = std::min(first, boxes[k].minY);
        last = std::max(last, boxes[k].maxY);
    }
    if (last < first) return;
    markedLabels_.assign(static_cast<size_t>(provisional_), 0);
    for (int32_t k = 1; k < provisional_; ++k)
        markedLabels_[static_cast<size_t>(k)] = marked[static_cast<size_t>(final_[k])];
    for (int32_t y = first; y <= last; ++y) {
        const int32_t* row = labels_.data() + (y + 1) * labelStride_ + 1;
        uint8_t* out = data + static_cast<int64_t>(y) * stride;
        int32_t x = 0;
        for (; x + 4 <= width_; x += 4) {
            // Mostly background: four labels tested at once.
            if ((row[x] | row[x + 1] | row[x + 2] | row[x + 3]) == 0) continue;
            for (int32_t i = x; i < x + 4; ++i)
                if (markedLabels_[static_cast<size_t>(row[i])]) out[i] = fill;
        }
        for (; x < width_; ++x)
            if (markedLabels_[static_cast<size_t>(row[x])]) out[x] = fill;
    }
}

namespace {

// Adds pixel (x, y) to a provisional label's box.
inline void AddPixel(ComponentBox& box, int32_t x, int32_t y) {
    ++box.count;
    box.minX = std::min(box.minX, x);
    box.minY = std::min(box.minY, y);
    box.maxX = std::max(box.maxX, x);
    box.maxY = std::max(box.maxY, y);
}

}  // namespace

Status LabelComponentBoxes(const uint8_t* data, int32_t height, int32_t width, int32_t stride,
                           uint8_t value, ComponentLabels& work, std::vector<ComponentBox>& boxes) {
    if (height <= 0 || width <= 0 || data == nullptr) {
        boxes.clear();
        work.width_ = work.height_ = work.provisional_ = 0;
        return SUCCESS;
    }
    // Padded label plane: a zero row on top, a zero column on each side and,
    // for an odd height, a zero row at the bottom, so that rows go in pairs.
    // Every label of it is written below (0 for background), the padding
    // included, so a kept plane needs no clearing.
    const int64_t rows = static_cast<int64_t>(height) + (height % 2) + 1;
    const int64_t cols = static_cast<int64_t>(width) + 2;
    const int64_t labelStrideBytes = ((4 * cols + 7) / 8) * 8;
    const int64_t labelCount = (rows * cols) / 4;
    if (rows * labelStrideBytes > INT32_MAX || labelCount * 4 > INT32_MAX)
        return ERROR_NO_MEMORY;
    const int64_t ls = labelStrideBytes / 4;  // label stride in elements
    try {
        if (work.labels_.size() < static_cast<size_t>(rows * ls))
            work.labels_.resize(static_cast<size_t>(rows * ls));
        if (work.set_.size() < static_cast<size_t>(labelCount))
            work.set_.resize(static_cast<size_t>(labelCount));
        if (work.final_.size() < static_cast<size_t>(labelCount))
            work.final_.resize(static_cast<size_t>(labelCount));
        if (work.provisionalBoxes_.size() < static_cast<size_t>(labelCount))
            work.provisionalBoxes_.resize(static_cast<size_t>(labelCount));
    } catch (const std::bad_alloc&) {
        return ERROR_NO_MEMORY;
    }
    work.labelStride_ = ls;
    work.width_ = width;
    work.height_ = height;

    int32_t* labels = work.labels_.data();
    int32_t* set = work.set_.data();
    int32_t* finalOf = work.final_.data();
    ComponentBox* provisionalBoxes = work.provisionalBoxes_.data();
    memset(labels, 0, static_cast<size_t>(cols) * sizeof(int32_t));
    for (int64_t r = 1; r < rows; ++r) {
        labels[r * ls] = 0;
        labels[r * ls + cols - 1] = 0;
    }

    // First scan: provisional labels over row pairs.  Visible neighbours of
    // the upper pixel u = (r, c): a, b, e' of the row above (columns c-1, c,
    // c+1) and d, l of the column to the left (rows r, r+1); of the lower
    // pixel: d, l and u.  A new label starts as a root of its own with an
    // empty box; each pixel joins the box of its provisional label.  Pixels
    // outside the image (the row below an odd height) are background.
    int32_t next = 1;
    auto newLabel = [&]() {
        const int32_t label = next++;
        set[label] = -1;
        provisionalBoxes[label] = ComponentBox{};
        return label;
    };
    for (int64_t r = 1; r < rows; r += 2) {
        const int32_t yu = static_cast<int32_t>(r - 1);
        const bool lower = yu + 1 < height;
        const uint8_t* iu = data + static_cast<int64_t>(yu) * stride;
        const uint8_t* il = lower ? iu + stride : nullptr;
        int32_t* la = labels + (r - 1) * ls;  // row above the pair
        int32_t* lu = labels + r * ls;
        int32_t* ll = lu + ls;
        for (int64_t c = 1; c <= width; ++c) {
            int32_t upper = 0;
            if (iu[c - 1] == value) {
                const int32_t d = lu[c - 1];
                const int32_t b = la[c];
                if (d) {
                    // d touches a, b and l, which were joined to it before.
                    upper = d;
                    Join(set, upper, la[c + 1]);
                } else if (b) {
                    // b touches a and the pixel above-right; l is apart.
                    upper = b;
                    Join(set, upper, ll[c - 1]);
                } else {
                    // a, above-right and l do not touch each other.
                    const int32_t a = la[c - 1];
                    const int32_t e = la[c + 1];
                    const int32_t l = ll[c - 1];
                    upper = a ? a : (e ? e : l);
                    if (upper == 0) {
                        upper = newLabel();
                    } else {
                        Join(set, upper, e);
                        Join(set, upper, l);
                    }
                }
                AddPixel(provisionalBoxes[upper], static_cast<int32_t>(c - 1), yu);
            }
            lu[c] = upper;
            int32_t below = 0;
            if (lower && il[c - 1] == value) {
                // The upper pixel of the column already joined the left
                // column's pixels; the two left pixels touch each other.
                below = upper;
                if (!below) below = lu[c - 1];
                if (!below) below = ll[c - 1];
                if (!below) below = newLabel();
                AddPixel(provisionalBoxes[below], static_cast<int32_t>(c - 1), yu + 1);
            }
            ll[c] = below;
        }
    }

    // Resolution: final numbers in the order of each set's first label; each
    // component's box joins the boxes of its provisional labels (whole-number
    // counts and bounds, the same in any order).
    for (int32_t k = 0; k < next; ++k) finalOf[k] = -1;
    int32_t n = 0;
    for (int32_t k = 1; k < next; ++k) {
        const int32_t root = FindRoot(set, k);
        if (finalOf[root] < 0) finalOf[root] = ++n;
        finalOf[k] = finalOf[root];
    }
    finalOf[0] = 0;
    work.provisional_ = next;

    boxes.assign(static_cast<size_t>(n), ComponentBox{});
    for (int32_t k = 1; k < next; ++k) {
        const ComponentBox& p = provisionalBoxes[k];
        ComponentBox& box = boxes[static_cast<size_t>(finalOf[k] - 1)];
        box.count += p.count;
        box.minX = std::min(box.minX, p.minX);
        box.minY = std::min(box.minY, p.minY);
        box.maxX = std::max(box.maxX, p.maxX);
        box.maxY = std::max(box.maxY, p.maxY);
    }
    return SUCCESS;
}

}  // namespace ORVA

#include "moire/moire_analysis.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "image/image_buffer.h"
#include "moire/spectrum_workspace.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

// Status of a primitive that failed: an exhausted heap stays a memory
// failure, anything else (degenerate sizes) is `otherwise`.
Status PrimitiveFailure(int32_t vtxStatus, Status otherwise) {
    return vtxStatus == VTX_ERROR_NO_MEMORY ? ERROR_NO_MEMORY : otherwise;
}

}  // namespace

int32_t RequiredSpotCount(int32_t width, int32_t height, float density) {
    // The pixel count is formed in 64 bits so that no size can overflow it;
    // for every image the analysis accepts it equals the 32-bit count.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    return static_cast<int32_t>(static_cast<float>(pixels) * density + 0.5f);
}

MoireParameters DetectionParameters(int32_t width, int32_t height) {
    const int32_t longer = std::max(width, height);
    MoireParameters p;
    p.threshold = 170.0f;
    p.marker = kSpectrumMarker;
    if (longer <= 2048) {
        p.ratio = 0.25f;
        p.margin = 5;
        p.required = RequiredSpotCount(width, height, 0.0002f);
    } else {
        p.ratio = 0.2f;
        p.margin = 10;
        p.required = RequiredSpotCount(width, height, 0.0003f);
    }
    return p;
}

namespace {

void ClearCorners(RegionCandidate* region) {
    if (region == nullptr) return;
    for (int32_t& v : region->corners) v = 0;
}

void SetRectangle(int32_t* corners, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    corners[0] = left;
    corners[1] = top;
    corners[2] = right;
    corners[3] = top;
    corners[4] = right;
    corners[5] = bottom;
    corners[6] = left;
    corners[7] = bottom;
}

// Region search of the single layout: the inverse transform of the spotted
// frequencies only (every entry whose centred display position is not marked
// counts as zero) in a working plane of its own, since the spectrum stays as
// it is for a later de-moiré; the pattern image and the box-filtered plane
// go over that working plane.
Status SingleRegion(const SpectrumWorkspace& ws, int32_t width, int32_t height,
                    RegionCandidate* region) {
    const size_t patternBytes = static_cast<size_t>(ws.byteStride) * ws.H2;
    AlignedBlock work(std::max(static_cast<size_t>(ws.spectrumStrideBytes) * ws.H2, 2 * patternBytes),
                      16);
    if (!work) return ERROR_NO_MEMORY;
    uint8_t* pattern = work.as<uint8_t>();
    const int32_t vtx = vtxIFFTPackedMaskedIntof32(
        ws.spectrum, ws.W2, ws.H2, ws.spectrumStrideBytes, ws.marks, ws.marksStride, 1,
        work.as<float>(), ws.spectrumStrideBytes, pattern, ws.byteStride);
    if (vtx != VTX_SUCCESS) return PrimitiveFailure(vtx, ERROR_INVALID_PARAM);
    // The pattern takes the first byteStride x H2 bytes, as many more follow.
    return RegionFromPattern(pattern, ws.byteStride, width, height, region,
                             pattern + patternBytes, ws.byteStride);
}

// Region search of the tiled layout.  A tile takes part when it holds at
// least its share of the required spots (the required count scaled by the
// part of the image the tile covers), or, when no tile does, the tile with the
// most spots.  Each such tile is searched on its own part of the image (the
// padding beyond the image's right and bottom edges left out), its rectangle
// moved by the tile's origin into image coordinates, and the rectangles are
// combined corner by corner into their bounding box.
Status TiledRegion(SpectrumWorkspace& ws, const int32_t* counts, const MoireParameters& params,
                   int32_t width, int32_t height, RegionCandidate* region) {
    const double area = static_cast<double>(width) * height;
    std::vector<int32_t> chosen;
    int32_t strongest = 0;
    for (int32_t i = 0; i < ws.tileCount; ++i) {
        const SpectrumTile& t = ws.tiles[i];
        const int32_t tw = std::min(kTileSize, width - t.x0);
        const int32_t th = std::min(kTileSize, height - t.y0);
        const double share = params.required * (static_cast<double>(tw) * th) / area;
        if (counts[i] > 0 && counts[i] >= share) chosen.push_back(i);
        if (counts[i] > counts[strongest]) strongest = i;
    }
    if (chosen.empty()) chosen.push_back(strongest);

    int32_t combined[8] = {0};
    bool first = true;
    Status status = SUCCESS;
    for (int32_t i : chosen) {
        SpectrumTile& t = ws.tiles[i];
        const int32_t tw = std::min(kTileSize, width - t.x0);
        const int32_t th = std::min(kTileSize, height - t.y0);
        // A kept spectrum is transformed back in the working block, where
        // the pattern image goes, and stays for a filter; any other is made
        // again in the working block and transformed back where it lies, the
        // pattern image over its own memory.
        uint8_t* pattern = reinterpret_cast<uint8_t*>(ws.spectrum);
        int32_t vtx;
        if (t.spectrum != nullptr) {
            vtx = vtxIFFTPackedMaskedIntof32(
                t.spectrum, kTileSize, kTileSize, ws.spectrumStrideBytes, t.marks, t.marksStride, 1,
                ws.spectrum, ws.spectrumStrideBytes, pattern, kTileSize);
        } else if (TileSpectrum(ws, i) == VTX_ERROR_NO_MEMORY) {
            status = ERROR_NO_MEMORY;
            break;
        } else {
            vtx = vtxIFFTPackedMaskedInPlacef32(ws.spectrum, kTileSize, kTileSize,
                                                ws.spectrumStrideBytes, t.marks, t.marksStride, 1,
                                                pattern, kTileSize);
        }
        if (vtx != VTX_SUCCESS) {
            status = PrimitiveFailure(vtx, ERROR_INVALID_PARAM);
            break;
        }
        RegionCandidate local{};
        status = RegionFromPattern(pattern, kTileSize, tw, th, &local,
                                   pattern + static_cast<size_t>(kTileSize) * kTileSize, kTileSize);
        if (status != SUCCESS) break;
        int32_t c[8];
        for (int32_t k = 0; k < 8; k += 2) {
            c[k] = local.corners[k] + t.x0;
            c[k + 1] = local.corners[k + 1] + t.y0;
        }
        if (first) {
            std::copy(c, c + 8, combined);
            first = false;
        } else {
            // Top-left x and y, top-right y and bottom-left x shrink to the
            // minimum; top-right x, bottom-right x and y and bottom-left y
            // grow to the maximum.
            combined[0] = std::min(combined[0], c[0]);
            combined[1] = std::min(combined[1], c[1]);
            combined[2] = std::max(combined[2], c[2]);
            combined[3] = std::min(combined[3], c[3]);
            combined[4] = std::max(combined[4], c[4]);
            combined[5] = std::max(combined[5], c[5]);
            combined[6] = std::min(combined[6], c[6]);
            combined[7] = std::max(combined[7], c[7]);
        }
    }
    if (status != SUCCESS) return status;
    std::copy(combined, combined + 8, region->corners);
    return SUCCESS;
}

}  // namespace

Status RegionFromPattern(uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                         RegionCandidate* region, uint8_t* scratch, int32_t scratchStride) {
    uint8_t lo = 255, hi = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            lo = std::min(lo, row[x]);
            hi = std::max(hi, row[x]);
        }
    }
    const int32_t mid = hi / 2;
    // A constant pattern image has no range to stretch: everything maps to 0.
    const float s = hi > lo ? 48.0f / static_cast<float>(hi - lo) : 0.0f;
    ImageBuffer b;
    if (scratch == nullptr) {
        if (!AllocateBuffer1(b, width, height)) return ERROR_NO_MEMORY;
        scratch = b.data();
        scratchStride = b.stride;
    }
    // Each pixel is replaced by its mapped value where it lies.
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t v = row[x];
            row[x] = v > mid ? 32 : static_cast<uint8_t>(static_cast<float>(v - lo) * s);
        }
    }
    const int32_t vtx = vtxBoxFilter3x3u8(pixels, width, height, stride, scratch, scratchStride);
    if (vtx != VTX_SUCCESS) return PrimitiveFailure(vtx, ERROR_INVALID_PARAM);
    return FindMoireRectangle(scratch, width, height, scratchStride, region);
}

namespace {

// The single analysis with the luma's transform into the workspace spectrum
// given as transform(spectrum, strideBytes, W2, H2) (a primitive's status).
template <class Transform>
Status AnalyseSingleWith(Transform&& transform, int32_t width, int32_t height,
                         const MoireParameters& params, SpectrumWorkspace*& handle,
                         uint8_t* isMoire, RegionCandidate* region, int32_t* spotCount) {
    // A failure before the spectrum is complete leaves no workspace behind:
    // a later filter pass must not take a half-built one for a finished
    // analysis.
    Status status = CreateSingleWorkspace(handle, height, width);
    if (status != SUCCESS) {
        ReleaseWorkspace(&handle);
        return status;
    }
    SpectrumWorkspace& ws = *handle;
    if (ws.H2 > kMaxSingleSide || ws.W2 > kMaxSingleSide) {
        *isMoire = 0;
        status = ERROR_UNSUPPORTED;
    } else if (ws.H2 == 0 || ws.W2 == 0) {
        status = ERROR_INVALID_PARAM;  // a one-pixel side has nothing to transform
    } else {
        const int32_t vtx = transform(ws.spectrum, ws.spectrumStrideBytes, ws.W2, ws.H2);
        if (vtx != VTX_SUCCESS) status = PrimitiveFailure(vtx, ERROR_INVALID_PARAM);
    }
    if (status != SUCCESS) {
        ReleaseWorkspace(&handle);
        return status;
    }
    const int32_t count =
        CountSpectrumPeaks(ws.spectrum, ws.H2, ws.W2, ws.spectrumStrideFloats, ws.marks,
                           ws.marksStride, params.threshold, params.margin, params.ratio);
    ws.analysed = 1;
    if (spotCount != nullptr) *spotCount = count;
    if (count >= params.required) {
        *isMoire = 1;
        if (region != nullptr) return SingleRegion(ws, width, height, region);
    } else {
        *isMoire = 0;
        ClearCorners(region);
    }
    return SUCCESS;
}

}  // namespace

Status AnalyseSingle(const uint8_t* luma, int32_t width, int32_t height, int32_t stride,
                     const MoireParameters& params, SpectrumWorkspace*& handle, uint8_t* isMoire,
                     RegionCandidate* region, int32_t* spotCount) {
    // The luma zero-padded to W2 x H2, read where it lies.
    return AnalyseSingleWith(
        [&](float* spectrum, int32_t strideBytes, int32_t W2, int32_t H2) {
            return vtxFFTPackedPaddedu8(luma, width, height, stride, W2, H2, spectrum,
                                        strideBytes);
        },
        width, height, params, handle, isMoire, region, spotCount);
}

Status AnalyseSingleRows(vtxSourceRows rows, void* context, int32_t width, int32_t height,
                         const MoireParameters& params, SpectrumWorkspace*& handle,
                         uint8_t* isMoire, RegionCandidate* region, int32_t* spotCount) {
    return AnalyseSingleWith(
        [&](float* spectrum, int32_t strideBytes, int32_t W2, int32_t H2) {
            return vtxFFTPackedPaddedRowsu8(rows, context, width, height, W2, H2, spectrum,
                                            strideBytes);
        },
        width, height, params, handle, isMoire, region, spotCount);
}

Status AnalyseTiled(const uint8_t* luma, int32_t width, int32_t height, int32_t stride,
                    const MoireParameters& params, SpectrumWorkspace*& handle, uint8_t* isMoire,
                    RegionCandidate* region, int32_t* spotCount) {
    Status status = CreateTiledWorkspace(handle, height, width);
    if (status != SUCCESS) {
        ReleaseWorkspace(&handle);
        return status;
    }
    SpectrumWorkspace& ws = *handle;
    // The workspace keeps the luma: each tile's spectrum is made from it
    // when needed (here, by the region search and by a following filter).
    if (luma != ws.luma) {
        for (int32_t y = 0; y < height; ++y)
            memcpy(ws.luma + static_cast<ptrdiff_t>(y) * ws.lumaStride,
                   luma + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(width));
    }
    int32_t counts[kMaxTiles] = {0};
    for (int32_t i = 0; i < ws.tileCount; ++i) {
        SpectrumTile& t = ws.tiles[i];
        const int32_t vtx = TileSpectrum(ws, i);
        if (vtx == VTX_ERROR_NO_MEMORY) {
            // An exhausted heap is reported, not taken for an empty tile.
            ReleaseWorkspace(&handle);
            return ERROR_NO_MEMORY;
        }
        if (vtx != VTX_SUCCESS) {
            // No spectrum for this tile: it counts nothing, and a later
            // filter pass finds nothing marked in it.
            memset(t.marks, 0, static_cast<size_t>(t.marksStride) * kTileSize);
            continue;
        }
        counts[i] = CountSpectrumPeaks(TileSpectrumBlock(ws, i), kTileSize, kTileSize,
                                       ws.spectrumStrideFloats, t.marks, t.marksStride,
                                       params.threshold, params.margin, params.ratio);
    }
    ws.analysed = 1;
    int64_t total = 0;
    for (int32_t i = 0; i < ws.tileCount; ++i) total += counts[i];
    if (spotCount != nullptr) *spotCount = static_cast<int32_t>(total);
    if (total >= params.required) {
        *isMoire = 1;
        if (region != nullptr) return TiledRegion(ws, counts, params, width, height, region);
    } else {
        *isMoire = 0;
        ClearCorners(region);
    }
    return SUCCESS;
}

Status AnalyseLuma(const uint8_t* luma, int32_t width, int32_t height, int32_t stride,
                   const MoireParameters& params, SpectrumWorkspace*& handle, uint8_t* isMoire,
                   RegionCandidate* region, int32_t* spotCount) {
    if (height > kMaxSingleSide || width > kMaxSingleSide)
        return AnalyseTiled(luma, width, height, stride, params, handle, isMoire, region,
                            spotCount);
    return AnalyseSingle(luma, width, height, stride, params, handle, isMoire, region, spotCount);
}

Status FindMoireRectangle(const uint8_t* B, int32_t width, int32_t height, int32_t stride,
                          RegionCandidate* region) {
    const int32_t w = width, h = height;
    if (region == nullptr || w <= 0 || h <= 0) return ERROR_INVALID_PARAM;
    int32_t left = 0, top = 0, right = w - 1, bottom = h - 1;
    const int32_t minH = static_cast<int32_t>(h * 0.5f + 0.5f);
    int32_t t = std::min(static_cast<int32_t>(h * 0.005f + 0.5f), 8);
    if (t < 1) t = 1;

    // Column-wise running sums of B - 1 are only read at rows top - 1 (top a
    // multiple of t) and bottom (minH plus a multiple of t), so only those
    // rows are kept.
    std::vector<int32_t> slot(static_cast<size_t>(h), -1);
    int32_t kept = 0;
    for (int32_t y = t - 1; y < h; y += t)
        if (slot[y] < 0) slot[y] = kept++;
    for (int32_t y = minH; y < h; y += t)
        if (slot[y] < 0) slot[y] = kept++;

    const size_t rowBytes = static_cast<size_t>(w) * sizeof(int32_t);
    int32_t* sums = static_cast<int32_t*>(AlignedAlloc(rowBytes * (kept > 0 ? kept : 1), 16));
    int32_t* scratch = static_cast<int32_t*>(AlignedAlloc(rowBytes * 2, 16));
    if (sums == nullptr || scratch == nullptr) {
        AlignedFree(sums);
        AlignedFree(scratch);
        return ERROR_NO_MEMORY;
    }
    int32_t* running = scratch;
    int32_t* column = scratch + w;
    memset(running, 0, rowBytes);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = B + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < w; ++x) running[x] += static_cast<int32_t>(row[x]) - 1;
        if (slot[y] >= 0) memcpy(sums + static_cast<size_t>(slot[y]) * w, running, rowBytes);
    }

    int32_t best = -2147483647;
    for (int32_t y0 = 0; y0 < h; y0 += t) {
        const int32_t* above = y0 > 0 ? sums + static_cast<size_t>(slot[y0 - 1]) * w : nullptr;
        for (int32_t y1 = y0 + minH; y1 < h; y1 += t) {
            const int32_t* below = sums + static_cast<size_t>(slot[y1]) * w;
            for (int32_t x = 0; x < w; ++x) column[x] = below[x] - (above ? above[x] : 0);
            // Maximum-sum run of columns; the first column reaching the
            // largest run wins.
            int32_t run = column[0], start = 0;
            int32_t bestRun = run, bestEnd = 0, bestStart = 0;
            for (int32_t x = 1; x < w; ++x) {
                if (run > 0) {
                    run += column[x];
                } else {
                    run = column[x];
                    start = x;
                }
                if (run > bestRun) {
                    bestRun = run;
                    bestEnd = x;
                    bestStart = start;
                }
            }
            if (bestRun > best) {
                best = bestRun;
                left = bestStart;
                right = bestEnd;
                top = y0;
                bottom = y1;
            }
        }
    }
    AlignedFree(sums);
    AlignedFree(scratch);

    // Too flat or too tall: a square of the longer side, centred on the
    // rectangle and clipped to the image.
    const int32_t rw = std::abs(right - left), rh = std::abs(bottom - top);
    const float aspect = static_cast<float>(rh) / static_cast<float>(rw);
    if (aspect < 0.6f || aspect > 1.6666666f) {
        const int32_t side = std::max(rw, rh);
        const int32_t half = static_cast<int32_t>(side * 0.5f);
        const int32_t cx = static_cast<int32_t>((left + right) * 0.5f + 0.5f);
        const int32_t cy = static_cast<int32_t>((top + bottom) * 0.5f + 0.5f);
        left = std::max(cx - half, 0);
        right = std::min(cx + half, w - 1);
        top = std::max(cy - half, 0);
        bottom = std::min(cy + half, h - 1);
    }
    SetRectangle(region->corners, left, top, right, bottom);
    return SUCCESS;
}

}  // namespace ORVA

#include "detect/colour_edges.h"

#include "detect/edge_map.h"
#include "vantix/vantix.h"

namespace ORVA {

void AddColourChannelEdges(DetectorState& detector, int32_t aperture, int32_t bins,
                           float fraction) {
    const ImageBuffer& colour = detector.colour;
    ImageBuffer& edges = detector.edges;
    if (colour.empty() || edges.empty()) return;
    const int32_t W = colour.width;
    const int32_t H = colour.height;
    if (edges.width != W || edges.height != H) return;

    ImageBuffer channel;
    if (!AllocateBuffer1(channel, W, H)) return;
    // The channel's own planes; its edge map is built exactly as the grey one.
    DetectorState scratch;
    if (!AllocateBuffer1(scratch.blurred, W, H)) return;
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t* src = colour.rows[y] + c;
            uint8_t* dst = channel.rows[y];
            for (int32_t x = 0; x < W; ++x) dst[x] = src[3 * x];
        }
        vtxFilterGaussian3x3u8_v2(channel.data(), W, H, channel.stride, scratch.blurred.data(),
                                  scratch.blurred.stride, 1);
        BuildEdgeMap(scratch, aperture, bins, fraction);
        if (scratch.edges.empty()) continue;
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t* src = scratch.edges.rows[y];
            uint8_t* dst = edges.rows[y];
            for (int32_t x = 0; x < W; ++x) dst[x] |= src[x];
        }
    }
}

}  // namespace ORVA

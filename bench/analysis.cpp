// Line stage of the region detection on a 640 x 480 working image: the
// contrast-preserving grey conversion, the adaptive edge map, the blob
// removal, the Hough segments and their grouping.
//
// The picture is the procedural page-on-desk scene of the detection tests.
// ORVA_BENCH_PPM=path.ppm (binary P6, any size; reduced to 640 pixels on its
// longer side by the area resize) measures a photo instead.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "detect/contrast_grey.h"
#include "detect/detector_state.h"
#include "detect/edge_map.h"
#include "detect/geometry.h"
#include "detect/line_segments.h"
#include "detect/pipeline.h"
#include "detect/region_search.h"
#include "image/image_buffer.h"
#include "image/image_resize.h"
#include "support/synthetic_scene.h"
#include "vantix/vantix.h"

namespace {

// Reads a binary PPM into packed RGB; false when the file is not one.
bool ReadPpm(const char* path, orva_test::RgbPicture& pic) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char magic[3] = {0};
    int w = 0, h = 0, maxval = 0;
    const bool ok = fscanf(f, "%2s %d %d %d", magic, &w, &h, &maxval) == 4 &&
                    strcmp(magic, "P6") == 0 && w > 0 && h > 0 && maxval == 255 && fgetc(f) != EOF;
    if (ok) {
        pic.width = w;
        pic.height = h;
        pic.pixels.resize(static_cast<size_t>(w) * h * 3);
    }
    const bool read = ok && fread(pic.pixels.data(), 1, pic.pixels.size(), f) == pic.pixels.size();
    fclose(f);
    return read;
}

// The working colour image, shared by all benchmarks of the program.
const ORVA::ImageBuffer& WorkingColour() {
    static ORVA::ImageBuffer colour = [] {
        orva_test::RgbPicture pic;
        const char* path = getenv("ORVA_BENCH_PPM");
        if (!path || !ReadPpm(path, pic)) {
            if (path) fprintf(stderr, "ORVA_BENCH_PPM: cannot read %s, using the scene\n", path);
            orva_test::SceneSpec spec;  // 640 x 480
            pic = orva_test::RenderScene(spec);
        }
        ORVA::ImageBuffer full;
        ORVA::AllocateBuffer3(full, pic.width, pic.height);
        for (int32_t y = 0; y < pic.height; ++y)
            memcpy(full.rows[y], pic.row(y), static_cast<size_t>(pic.width) * 3);
        // The region search's reduction to the working size.
        ORVA::Image image{};
        image.nWidth = pic.width;
        image.nHeight = pic.height;
        image.nStride = image.nStrides[0] = full.stride;
        image.sFormat = ORVA::FORMAT_RGB888;
        image.nChannels = 3;
        image.pData = full.data();
        ORVA::DetectorState reducer;
        if (ORVA::MakeWorkingImage(reducer, image, ORVA::Rect{0, 0, pic.width, pic.height}) !=
            ORVA::SUCCESS)
            fprintf(stderr, "the working image cannot be made\n");
        return std::move(reducer.colour);
    }();
    return colour;
}

// A detector state prepared up to the given stage.
enum Stage { kGrey, kEdges, kBlobs, kHough };

void Prepare(ORVA::DetectorState& d, Stage upTo) {
    const ORVA::ImageBuffer& colour = WorkingColour();
    const int32_t W = colour.width, H = colour.height;
    ORVA::AllocateBuffer3(d.colour, W, H);
    memcpy(d.colour.data(), colour.data(), static_cast<size_t>(colour.stride) * H);
    ORVA::ResetRandomSequence(d.uniformCursor);
    ORVA::ToContrastGrey(d.colour, d.grey, d.uniformCursor);
    ORVA::BlurGrey(d);
    if (upTo == kGrey) return;
    ORVA::BuildEdges(d);
    if (upTo == kEdges) return;
    ORVA::RemoveSmallBlobs(d);
    if (upTo == kBlobs) return;
    ORVA::FindLineSegments(d);
}

void BM_ContrastGrey(benchmark::State& state) {
    ORVA::DetectorState d;
    Prepare(d, kGrey);
    for (auto _ : state) {
        ORVA::ResetRandomSequence(d.uniformCursor);
        ORVA::ToContrastGrey(d.colour, d.grey, d.uniformCursor);
        benchmark::DoNotOptimize(d.grey.data());
    }
}

void BM_EdgeMap(benchmark::State& state) {
    ORVA::DetectorState d;
    Prepare(d, kGrey);
    for (auto _ : state) {
        ORVA::BuildEdges(d);
        benchmark::DoNotOptimize(d.edges.data());
    }
}

// Each run starts from the edge map before removal; restoring it is timed
// apart (BM_EdgeMapCopy) so that it can be subtracted.
void BM_RemoveSmallBlobs(benchmark::State& state) {
    ORVA::DetectorState d;
    Prepare(d, kEdges);
    const size_t bytes = static_cast<size_t>(d.edges.stride) * d.edges.height;
    std::vector<uint8_t> before(d.edges.data(), d.edges.data() + bytes);
    for (auto _ : state) {
        memcpy(d.edges.data(), before.data(), bytes);
        ORVA::RemoveSmallBlobs(d);
        benchmark::DoNotOptimize(d.edges.data());
    }
}

void BM_EdgeMapCopy(benchmark::State& state) {
    ORVA::DetectorState d;
    Prepare(d, kEdges);
    const size_t bytes = static_cast<size_t>(d.edges.stride) * d.edges.height;
    std::vector<uint8_t> before(d.edges.data(), d.edges.data() + bytes);
    for (auto _ : state) {
        memcpy(d.edges.data(), before.data(), bytes);
        benchmark::DoNotOptimize(d.edges.data());
        benchmark::ClobberMemory();
    }
}

void BM_HoughSegments(benchmark::State& state) {
    ORVA::DetectorState d;
    Prepare(d, kBlobs);
    for (auto _ : state) {
        ORVA::FindLineSegments(d);
        benchmark::DoNotOptimize(d.segments.data());
    }
    state.counters["segments"] = static_cast<double>(d.segments.size());
}

void BM_GroupLineSegments(benchmark::State& state) {
    ORVA::DetectorState d;
    Prepare(d, kHough);
    std::vector<ORVA::LineSegment> lines;
    for (auto _ : state) {
        ORVA::GroupLines(d, lines);
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["lines"] = static_cast<double>(lines.size());
}

void BM_HoughAndGrouping(benchmark::State& state) {
    ORVA::DetectorState d;
    Prepare(d, kBlobs);
    std::vector<ORVA::LineSegment> lines;
    for (auto _ : state) {
        ORVA::FindLineSegments(d);
        ORVA::GroupLines(d, lines);
        benchmark::DoNotOptimize(lines.data());
    }
}

#define ORVA_STAGE_BENCH(fn) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)

ORVA_STAGE_BENCH(BM_ContrastGrey);
ORVA_STAGE_BENCH(BM_EdgeMap);
ORVA_STAGE_BENCH(BM_RemoveSmallBlobs);
ORVA_STAGE_BENCH(BM_EdgeMapCopy);
ORVA_STAGE_BENCH(BM_HoughSegments);
ORVA_STAGE_BENCH(BM_GroupLineSegments);
ORVA_STAGE_BENCH(BM_HoughAndGrouping);

}  // namespace

/*
 * Decides which quadrilateral hypotheses are reported as candidates. A linear score is computed
 * for each hypothesis; on demand the linear features are extended with rank, shape and
 * side-contrast values, which a learned scorer can turn into a replacement score. An acceptance
 * flag and overlap suppression then thin the list, and the whole image is reported when nothing is
 * left. Side measurements are cached within one feature build, since many hypotheses share sides.
 */
#include "detect/quad/robust_select.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

namespace ORVA {

namespace {

// Distance of the colour bands from the side, in pixels.
constexpr float kBandOffset = 3.0f;

// Rounds halves upwards, also below zero: 2.5 gives 3 and -2.5 gives -2. A plain cast would turn
// -0.7 into 0 and let a point outside the image pass as inside.
inline int32_t RoundToInt(float v) { return static_cast<int32_t>(floorf(v + 0.5f)); }

inline float Length(Point a, Point b) {
    const float dx = static_cast<float>(b.x - a.x);
    const float dy = static_cast<float>(b.y - a.y);
    return sqrtf(dx * dx + dy * dy);
}

// Both end points in order, then a flag for the half-plane in which the inside lies. The exact
// inside point is left out, because the measurement uses it just to orient the normal.
struct SideKey {
    std::array<int32_t, 5> v;
    bool operator==(const SideKey& o) const { return v == o.v; }
};
struct SideKeyHash {
    size_t operator()(const SideKey& k) const {
        uint64_t h = 1469598103934665603ull;
        for (int32_t x : k.v) h = (h ^ static_cast<uint32_t>(x)) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

}  // namespace

// Walks along a-b and compares the colour three pixels inside with that three pixels outside at
// evenly spaced points. A missing colour image or coinciding end points return the
// default-constructed result.
SideAppearance MeasureSideAppearance(const DetectorState& detector, Point a, Point b, float insideX,
                                     float insideY) {
    SideAppearance r;
    const ImageBuffer& colour = detector.colour;
    const ImageBuffer& edges = detector.edges;
    const float len = Length(a, b);
    if (colour.empty() || !(len > 0.0f)) return r;
    const int32_t W = colour.width;
    const int32_t H = colour.height;
    // The edge map is read with colour coordinates, so it must have the same size; otherwise no
    // sample counts as supported.
    const bool haveEdges = !edges.empty() && edges.width == W && edges.height == H;
    const float dx = static_cast<float>(b.x - a.x);
    const float dy = static_cast<float>(b.y - a.y);
    // Unit normal towards the inside point.
    float nx = -dy / len;
    float ny = dx / len;
    const float mx = static_cast<float>(a.x) + 0.5f * dx;
    const float my = static_cast<float>(a.y) + 0.5f * dy;
    // A negative dot product means the normal points away from the inside. For a = (0,0), b =
    // (100,0) it starts as (0,1); an inside point (50,-20) gives -20 and flips it to (0,-1).
    if ((insideX - mx) * nx + (insideY - my) * ny < 0.0f) {
        nx = -nx;
        ny = -ny;
    }
    // About one sample per two pixels, held between 8 and 64: lengths 10, 60 and 500 give 8, 30
    // and 64.
    int32_t n = static_cast<int32_t>(len * 0.5f);
    n = std::min(std::max(n, 8), 64);
    r.total = n;
    int64_t contrast = 0, brightness = 0;
    int32_t supported = 0;
    for (int32_t k = 0; k < n; ++k) {
        // Samples sit at the centres of n equal parts: with n = 8, t runs from 0.0625 to 0.9375,
        // so the corners themselves are not sampled.
        const float t = (static_cast<float>(k) + 0.5f) / static_cast<float>(n);
        const float px = static_cast<float>(a.x) + t * dx;
        const float py = static_cast<float>(a.y) + t * dy;
        const int32_t ix = RoundToInt(px + kBandOffset * nx);
        const int32_t iy = RoundToInt(py + kBandOffset * ny);
        const int32_t ox = RoundToInt(px - kBandOffset * nx);
        const int32_t oy = RoundToInt(py - kBandOffset * ny);
        // A sample needs both of its points inside the image. Skipped ones still count in total,
        // so samples / total later tells how much of the side could be seen.
        if (ix < 0 || iy < 0 || ox < 0 || oy < 0 || ix >= W || ox >= W || iy >= H || oy >= H)
            continue;
        ++r.samples;
        const uint8_t* pi = colour.rows[iy] + 3 * ix;
        const uint8_t* po = colour.rows[oy] + 3 * ox;
        for (int c = 0; c < 3; ++c) {
            // Contrast adds magnitudes while brightness keeps the sign, positive where the inside
            // is brighter. Channel differences of 30, -30 and 0 add 60 to contrast and nothing to
            // brightness.
            contrast += abs(static_cast<int32_t>(pi[c]) - static_cast<int32_t>(po[c]));
            brightness += static_cast<int32_t>(pi[c]) - static_cast<int32_t>(po[c]);
        }
        if (haveEdges) {
            // Support looks at the side itself, not at the bands: an edge pixel in the 3 x 3
            // neighbourhood, clipped to the image, is enough and tolerates a shift of one pixel.
            const int32_t cx = RoundToInt(px);
            const int32_t cy = RoundToInt(py);
            bool hit = false;
            for (int32_t y = std::max(cy - 1, 0); y <= std::min(cy + 1, H - 1) && !hit; ++y)
                for (int32_t x = std::max(cx - 1, 0); x <= std::min(cx + 1, W - 1); ++x)
                    if (edges.rows[y][x] != 0) {
                        hit = true;
                        break;
                    }
            if (hit) ++supported;
        }
    }
    if (r.samples > 0) {
        const float s = static_cast<float>(r.samples);
        // 765 is three channels times 255, which brings contrast into 0 to 1 and brightness into
        // -1 to 1.
        r.contrast = static_cast<float>(contrast) / (765.0f * s);
        r.brightness = static_cast<float>(brightness) / (765.0f * s);
        r.support = static_cast<float>(supported) / s;
    }
    return r;
}

// Writes one row of kOutlineFeatureCount values per hypothesis. The scorer receives them as a
// plain array, so positions carry the meaning: the literal indices from 66 to 87 rely on the
// linear features ending at 65. linearFeatures and linearScores need an entry for each hypothesis.
void BuildOutlineFeatures(const DetectorState& detector, const std::vector<QuadHypothesis>& hyps,
                          const std::vector<std::array<float, kFeatureCount>>& linearFeatures,
                          const std::vector<float>& linearScores, std::vector<float>& out) {
    const size_t n = hyps.size();
    out.assign(n * kOutlineFeatureCount, 0.0f);
    if (n == 0) return;
    // Rank of each linear score: decreasing score, equal scores by index.
    std::vector<int32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        if (linearScores[a] != linearScores[b]) return linearScores[a] > linearScores[b];
        // Breaking ties by index gives a strict order, so equal scores rank the same way on each
        // run.
        return a < b;
    });
    std::vector<int32_t> rank(n);
    // Inverts the order: order = {2, 0, 1} gives hypothesis 2 rank 0, hypothesis 0 rank 1 and
    // hypothesis 1 rank 2.
    for (size_t r = 0; r < n; ++r) rank[order[r]] = static_cast<int32_t>(r);
    const float best = linearScores[order[0]];
    const float area =
        static_cast<float>(detector.colour.width) * static_cast<float>(detector.colour.height);
    std::unordered_map<SideKey, SideAppearance, SideKeyHash> cache;

    for (size_t i = 0; i < n; ++i) {
        const QuadHypothesis& h = hyps[i];
        float* f = out.data() + i * kOutlineFeatureCount;
        // Undefined distances (degenerate bands) enter the model as -1.
        for (int k = 0; k < kFeatureCount; ++k) {
            const float v = linearFeatures[i][k];
            f[k] = std::isfinite(v) ? v : -1.0f;
        }
        f[66] = linearScores[i];
        f[67] = linearScores[i] - best;
        f[68] = static_cast<float>(std::min(rank[i], 255));
        f[69] = static_cast<float>(rank[i]) / static_cast<float>(n);
        f[70] = static_cast<float>(h.borderLineCount);

        const Point* c = h.corners;
        float twiceArea = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const Point& p = c[k];
            const Point& q = c[(k + 1) % 4];
            // Converted to float before multiplying, so large coordinates cannot overflow an
            // integer product.
            twiceArea += static_cast<float>(p.x) * static_cast<float>(q.y) -
                         static_cast<float>(q.x) * static_cast<float>(p.y);
        }
        f[71] = area > 0.0f ? fabsf(twiceArea) * 0.5f / area : 0.0f;
        float L[4];
        for (int k = 0; k < 4; ++k) L[k] = Length(c[k], c[(k + 1) % 4]);
        const float lmin = std::min(std::min(L[0], L[1]), std::min(L[2], L[3]));
        const float lmax = std::max(std::max(L[0], L[1]), std::max(L[2], L[3]));
        f[72] = lmax > 0.0f ? lmin / lmax : 0.0f;
        const float r02 =
            std::max(L[0], L[2]) > 0.0f ? std::min(L[0], L[2]) / std::max(L[0], L[2]) : 0.0f;
        const float r13 =
            std::max(L[1], L[3]) > 0.0f ? std::min(L[1], L[3]) / std::max(L[1], L[3]) : 0.0f;
        // The worse of the two opposite pairs: 1 means both pairs match in length, and one
        // collapsed side pulls the value to 0.
        f[73] = std::min(r02, r13);
        const float pa = L[0] + L[2];
        const float pb = L[1] + L[3];
        // Compares the two opposite pairs with each other: a 200 x 100 rectangle gives 0.5.
        f[74] = std::max(pa, pb) > 0.0f ? std::min(pa, pb) / std::max(pa, pb) : 0.0f;

        const float cx = static_cast<float>(c[0].x + c[1].x + c[2].x + c[3].x) * 0.25f;
        const float cy = static_cast<float>(c[0].y + c[1].y + c[2].y + c[3].y) * 0.25f;
        float contrast[4], support[4];
        float brightness = 0.0f;
        int32_t samples = 0, total = 0;
        for (int k = 0; k < 4; ++k) {
            const Point a = c[k];
            const Point b = c[(k + 1) % 4];
            // The same side seen from the same half-plane measures the same.
            const float side = static_cast<float>(b.x - a.x) * (cy - static_cast<float>(a.y)) -
                               static_cast<float>(b.y - a.y) * (cx - static_cast<float>(a.x));
            // The end points are kept in order, so a side walked the other way is measured
            // separately.
            const SideKey key{{a.x, a.y, b.x, b.y, side >= 0.0f ? 1 : 0}};
            auto it = cache.find(key);
            if (it == cache.end())
                it = cache.emplace(key, MeasureSideAppearance(detector, a, b, cx, cy)).first;
            const SideAppearance& s = it->second;
            contrast[k] = s.contrast;
            support[k] = s.support;
            brightness += s.brightness;
            samples += s.samples;
            total += s.total;
        }
        // Sorting removes the dependence on which corner comes first. Supports 0.9, 0.2, 0.8, 0.7
        // always land as 0.2, 0.7, 0.8, 0.9, with the weakest side at f[80].
        std::sort(contrast, contrast + 4);
        std::sort(support, support + 4);
        for (int k = 0; k < 4; ++k) {
            f[75 + k] = contrast[k];
            f[80 + k] = support[k];
        }
        f[79] = (contrast[0] + contrast[1] + contrast[2] + contrast[3]) * 0.25f;
        f[84] = (support[0] + support[1] + support[2] + support[3]) * 0.25f;
        f[85] = brightness * 0.25f;
        f[86] = total > 0 ? static_cast<float>(samples) / static_cast<float>(total) : 0.0f;
        f[87] = static_cast<float>(std::min<size_t>(n, 4095));
    }
}

// Appends to `out` without clearing it: entries already there count towards maxCandidates and
// prevent the whole-image fallback at the end, though not the one for an empty hypothesis list.
void SelectRobustCandidates(const DetectorState& detector, const std::vector<QuadHypothesis>& hyps,
                            const DetectionParameters& params, int32_t maxCandidates,
                            std::vector<QuadCandidate>& out, uint8_t& usedWholeImage,
                            std::vector<float>* features) {
    const size_t n = hyps.size();
    std::vector<std::array<float, 10>> cross(n);
    std::vector<std::array<float, kFeatureCount>> linear(n);
    std::vector<float> linearScores(n);
    for (size_t i = 0; i < n; ++i) {
        cross[i] = CrossSideDistances(hyps[i]);
        linear[i] = BuildFeatureVector(hyps[i], cross[i], SameKindDistances(hyps[i]));
        linearScores[i] = ScoreFeatures(linear[i]);
    }
    const bool learned = params.scorer == CandidateScorer::kLearned;
    std::vector<float> local;
    // A caller that passes `features` gets the table under either scorer; otherwise a local buffer
    // is used and filled just for the learned one.
    std::vector<float>& outline = features ? *features : local;
    if (learned || features) BuildOutlineFeatures(detector, hyps, linear, linearScores, outline);

    std::vector<float> scores(n);
    std::vector<char> accepted(n);
    if (learned) LearnedScores(outline.data(), static_cast<int32_t>(n), scores.data());
    for (size_t i = 0; i < n; ++i) {
        if (learned) {
            float s = scores[i];
            // Replaces NaN and infinities with a finite, clearly refused score, so later
            // comparisons of scores stay well defined.
            if (!std::isfinite(s)) s = -1000.0f;
            scores[i] = s;
            accepted[i] = s >= 0.0f;
        } else {
            scores[i] = linearScores[i];
            accepted[i] = PassesAcceptanceGates(hyps[i], cross[i], linearScores[i]);
        }
    }
    if (n == 0) {
        out.push_back(WholeImageCandidate(detector));
        usedWholeImage = 1;
        return;
    }
    usedWholeImage = 0;
    // With gatesBeforeSuppression set, refused hypotheses are left out here and cannot displace an
    // accepted one. Without it they take part in the suppression, may remove an overlapping
    // accepted outline, and are themselves dropped in the loop below.
    std::vector<std::pair<float, int32_t>> pairs;
    pairs.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (!params.gatesBeforeSuppression || accepted[i])
            pairs.emplace_back(scores[i], static_cast<int32_t>(i));
    // A learned score below zero is refused by the gate; SuppressOverlaps
    // drops negative scores as well.
    const std::vector<int32_t> kept = SuppressOverlaps(hyps, pairs, 0.1f);
    for (int32_t p : kept) {
        if (static_cast<int32_t>(out.size()) >= maxCandidates) break;
        // `kept` holds positions in `pairs`, which differ from hypothesis indices once refused
        // entries were left out, so they are translated here.
        const int32_t i = pairs[p].second;
        if (!accepted[i]) continue;
        // An outline of the four image borders says only that nothing better
        // was found: it is reported as the whole-image fallback, as mode 0
        // reports it (a flat picture has no page outline).
        if (out.empty() && hyps[i].borderLineCount == 4) break;
        out.push_back(ToCandidate(hyps[i], scores[i]));
    }
    if (out.empty()) {
        out.push_back(WholeImageCandidate(detector));
        usedWholeImage = 1;
    }
}

}  // namespace ORVA

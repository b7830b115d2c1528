// Colour document enhancement: the value channel of HSV is equalised with a
// histogram of the pixels on horizontal edges, hue and saturation are kept.
#ifndef ORVA_COLOR_DOCUMENT_H
#define ORVA_COLOR_DOCUMENT_H

#include <stdint.h>

#include <vector>

#include "image/image_buffer.h"
#include "orva/image_correction.h"
#include "platform/status.h"

namespace ORVA {

// Enhances a 3-channel RGB buffer into `out` (reallocated to the input size
// when its size differs; it may be `rgb` itself).  Returns kPathDone, or
// kPathFailed when memory runs out (out is then left as it was).
[[nodiscard]] PathResult EnhanceColorDocument(const ImageBuffer& rgb, ImageBuffer& out);

// The same enhancement from a caller-style image straight into another of the
// same size (FORMAT_NV21 or FORMAT_RGB888; the source in any supported
// format), streamed two rows at a time without full-size working planes: the
// result equals converting the source to RGB888, EnhanceColorDocument and
// converting back.  Returns kPathDone, kPathFailed when memory runs out (the
// target may then be partly written), or kPathNotApplicable when the images
// do not qualify (invalid, different sizes, another target format, an NV21
// source of odd height); nothing is written then.
[[nodiscard]] PathResult EnhanceColorDocumentImage(const Image& source, Image& target);
// The same with the value levels of the source (256 floats, from a
// ColourValueStatistics fed its rows) known already: the first pass over the
// source is skipped.
[[nodiscard]] PathResult EnhanceColorDocumentImage(const Image& source, Image& target,
                                                   const float* levels);

// One row of packed RGB pixels through the enhancement (HSV, the value
// remapped, back to RGB) into dst, as EnhanceColorDocument computes each
// pixel.  `levels` holds, for every largest channel i, the remapped value as
// a level in 0 .. 1 (ColourValueLevels of the value map).  EnhanceColourRow
// takes sixteen, eight or four pixels at a time (AVX-512 with byte permutes or
// AVX2 when the processor has them, else SSE2; NEON) and equals the scalar row
// byte for byte.  src and dst must not overlap.
void ColourValueLevels(const uint8_t* map, float* levels);
void EnhanceColourRow(const uint8_t* src, int32_t w, const float* levels, uint8_t* dst);
void EnhanceColourRowScalar(const uint8_t* src, int32_t w, const float* levels, uint8_t* dst);
// Rows y and y + 1 of an NV21 image (y even, y + 1 below the height) through
// the enhancement into dst0 and dst1 (3 * width bytes each): equal to
// ConvertRowPairToRGB888 of the pair followed by EnhanceColourRow of each
// row.  With AVX-512 or NEON the pixels are formed in the lanes from luma
// and chroma; otherwise the pair is converted into `scratch` (6 * width
// bytes).
// Returns false when the conversion fails.
bool EnhanceNV21ColourRowPair(const Image& image, int32_t y, const float* levels, uint8_t* scratch,
                              uint8_t* dst0, uint8_t* dst1);
// The same rows of an NV21 source through the enhancement straight into
// rows y and y + 1 of an NV21 target of the same size (its luma rows and
// (Cr, Cb) row y / 2): equal to EnhanceNV21ColourRowPair followed by
// WriteRowPairFromRGB888.  The target may be the source itself.  Returns
// false, writing nothing, where the processor has no lane form of it (x86
// without AVX-512) or the width is odd.
bool EnhanceNV21RowPairIntoNV21(const Image& source, int32_t y, const float* levels, Image& target);
// Every row implementation this processor runs, the scalar one first (for
// the tests that compare them).
using ColourRowFunction = void (*)(const uint8_t* src, int32_t w, const float* levels,
                                   uint8_t* dst);
std::vector<ColourRowFunction> ColourRowImplementations();

// Value plane (largest of R, G, B) into `value`; hue (half-degrees, 0..179) and
// saturation (0..255) planes appended to hueSat in this order.  Returns false
// when memory runs out (nothing appended then).
bool RgbToHsvPlanes(const ImageBuffer& rgb, ImageBuffer& value, std::vector<FloatPlane>& hueSat);

// Equalisation table of the levels of `grey` at horizontal edges inside
// [x0, x1) x [y0, y1); returns the offset T of the mapping (lut[v] - T) or
// -1.0 with an empty table when there are too few edges.
float BuildEdgeEqualizationLut(const ImageBuffer& grey, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, int32_t maxLevel, int32_t edgeThreshold,
                               int32_t lowLevel, int32_t highLevel, std::vector<float>& lut);

// The same table built row by row: AccumulateEdgeRow adds the edges of one
// row (columns [xa, xb), xa >= 2; hist.Reset(maxLevel) beforehand), and
// FinishEdgeEqualization turns the sums into the table (in hist.lut) and
// returns T, exactly as BuildEdgeEqualizationLut over the same rows.  Edges
// are counted in integers (four histograms by column, fewer than 2^32 each).
struct EdgeHistogram {
    std::vector<float> lut;
    std::vector<uint32_t> counts;  // histogram k of level i at k * levels + i
    int32_t levels = 0;
    int64_t sumD = 0;
    int64_t count = 0;
    void Reset(int32_t maxLevel);
};
void AccumulateEdgeRow(const uint8_t* p, int32_t xa, int32_t xb, int32_t maxLevel,
                       int32_t edgeThreshold, EdgeHistogram& hist);
float FinishEdgeEqualization(EdgeHistogram& hist, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t maxLevel, int32_t lowLevel, int32_t highLevel);

// The first pass of the enhancement on rows that another reader makes: fed a
// width x height image's RGB888 rows in order (Begin, then AddRow for each),
// it gives the value levels of that image as EnhanceColorDocumentImage
// computes them from the image itself.
class ColourValueStatistics {
public:
    // False when memory runs out.
    bool Begin(int32_t width, int32_t height);
    // Row `y` (3 * width bytes): counted only when it is the next one.
    void AddRow(int32_t y, const uint8_t* rgb);
    // Fills levels[256] when every row has been added; false otherwise.
    bool Levels(float* levels);

private:
    std::vector<uint8_t> value_;
    int32_t width_ = 0, height_ = 0, next_ = -1;
    EdgeHistogram hist_;
};

// Recombines hue, saturation and value into packed RGB in `out` (reallocated to
// the value plane's size when its size differs).  Does nothing unless hueSat
// holds exactly two planes of the value plane's size.  Returns false when out
// cannot be allocated.
bool HsvPlanesToRgb(const std::vector<FloatPlane>& hueSat, const ImageBuffer& value,
                    ImageBuffer& out);

}  // namespace ORVA

#endif  // ORVA_COLOR_DOCUMENT_H

// Whiteboard analysis (uniform blocks and their grouping, the whiteboard
// verdict) and whiteboard enhancement (board colour, block backgrounds,
// tone mapping of every pixel).
#ifndef ORVA_WHITEBOARD_H
#define ORVA_WHITEBOARD_H

#include <stdint.h>

#include "enhance/whiteboard_state.h"
#include "image/image_buffer.h"
#include "image/image_resize.h"
#include "orva/image_correction.h"
#include "platform/status.h"

namespace ORVA {

// Analyses a 3-channel RGB buffer into the state; returns 1 when the image is
// judged a whiteboard, 0 otherwise (also when memory runs out).  The largest
// group's share of all blocks is stored in s.groupFraction and, when
// `fraction` is given, in *fraction.
int32_t AnalyzeWhiteboard(WhiteboardState& s, const ImageBuffer& rgb, float* fraction = nullptr);
// The same analysis of an image of any supported format, whose RGB888 rows
// are made as the analysis reads them (the same verdict and state as the
// analysis of its RGB888 conversion).
int32_t AnalyzeWhiteboardImage(WhiteboardState& s, const Image& image, float* fraction = nullptr);
// The same analysis of width x height rows handed out by `source` (null: no
// input, which releases the state's image data).
int32_t AnalyzeWhiteboardRows(WhiteboardState& s, ResizeRowSource* source, int32_t width,
                              int32_t height, float* fraction = nullptr);

// The first step of an analysis made ahead, on rows that another reader
// consumes too: the input reduced into a work image of its own, which
// AnalyzeWhiteboardReduction later hands to a state (or which is dropped,
// leaving every state as it was).
struct WhiteboardReduction {
    ImageBuffer work;
    int32_t width = 0;
    int32_t height = 0;
    bool made = false;  // false also when memory ran out
};
// Reduces the width x height rows of `source` (asked for as
// AnalyzeWhiteboardRows asks for them) into r; false when memory runs out.
bool ReduceForWhiteboard(WhiteboardReduction& r, ResizeRowSource& source, int32_t width,
                         int32_t height);
// The rest of the analysis on a reduction made by ReduceForWhiteboard (and
// taken from it): the verdict, state and fraction that AnalyzeWhiteboardRows
// gives for the same rows.
int32_t AnalyzeWhiteboardReduction(WhiteboardState& s, WhiteboardReduction& r,
                                   float* fraction = nullptr);

// Enhances a 3-channel RGB buffer into `out` (reallocated to the input size
// when its size differs), which may be `rgb` itself: the input is read only
// by the analysis, before any result is written.  Returns kPathDone, or
// kPathFailed when memory runs out.
[[nodiscard]] PathResult EnhanceWhiteboard(WhiteboardState& s, const ImageBuffer& rgb,
                                           ImageBuffer& out);

// The same enhancement of an image of any supported format (analysed from
// RGB888 rows made on the way, unless a fresh analysis of an image of its
// size is there) written straight into `target` (FORMAT_NV21 or
// FORMAT_RGB888, of the source's size, which may be the source itself) two
// rows at a time, as converting the EnhanceWhiteboard result of the source's
// RGB888 conversion would give.  kPathNotApplicable (nothing done) when the
// images do not qualify; kPathFailed when memory runs out, before anything is
// written.
[[nodiscard]] PathResult EnhanceWhiteboardImage(WhiteboardState& s, const Image& source,
                                                Image& target);

// Modal colour and background verdict of every whole block of s.workImage
// (blocks of s.blockSize, s.blockRows x s.blockCols of them) into s.blocks.
// `byComparison` false counts every block in full histograms (the reference
// form); true counts blocks whose channels span few bins by comparisons
// instead, with the same results.
void ComputeWhiteboardBlocks(WhiteboardState& s, bool byComparison);

// Groups the background blocks of s.blocks (s.blockRows x s.blockCols):
// neighbours within the grid's disc whose channels each differ by at most
// `level` join one group.  s.groupParent holds the forest (its roots by the
// union-by-rank rule of UniteRoots, in the order of the blocks and of their
// neighbours row by row), s.groupSize each root's group size.
void GroupWhiteboardBlocks(WhiteboardState& s, int32_t level);
// Radius r of that disc for a grid of rows x cols blocks: the whole part of
// the root of R2, the whole part of 0.2 x the longer side, at most 36.
int32_t WhiteboardGroupRadius(int32_t rows, int32_t cols);

// Board colour from the largest block group; every other block is marked
// not background.
void ChooseBoardColour(WhiteboardState& s);
// Background colour estimates for the blocks marked not background, from the
// nearest background blocks (at least minSamples of them when there are).
void FillBlockBackgrounds(WhiteboardState& s, int32_t minSamples);
// Tone-maps every pixel of dst (3 channels) from the same pixel of src (3
// channels, at least as large; may be dst itself) relative to its block's
// background colour.  The block grid must cover dst; otherwise nothing is
// written.
void MapWhiteboardPixels(const WhiteboardState& s, const ImageBuffer& src, ImageBuffer& dst);

// Working size of the analysis for an input of width x height at `scale`
// (never below 1 x 1).
void WhiteboardWorkingSize(int32_t width, int32_t height, float scale, int32_t& workWidth,
                           int32_t& workHeight);

// Colour tolerance of the block grouping for a value of the property
// "persist.orva.imagecorrect.wbl", and the property read itself.
int32_t WhiteboardLevelForValue(const char* value);
int32_t ReadWhiteboardLevel();

}  // namespace ORVA

#endif  // ORVA_WHITEBOARD_H

// FFT workspace of the moiré analysis, cached by the image-correction object
// between a detection and a following de-moiré of an image of the same size,
// and the spectral helpers shared by detection and filtering: the centred
// display image of a spectrum, the greedy count of its bright spots, and the
// two masks built from the painted spots.
#ifndef ORVA_SPECTRUM_WORKSPACE_H
#define ORVA_SPECTRUM_WORKSPACE_H

#include <stdint.h>

#include "orva/image_correction.h"

namespace ORVA {

// Value painted into the display over every counted spot.  The display
// conversion only produces whole numbers, so it never collides with real data.
constexpr float kSpectrumMarker = 0.5f;

// Geometry of the tiled layout: 2048 x 2048 tiles placed every 1984 pixels,
// so neighbouring tiles overlap by 64 pixels.
constexpr int32_t kTileSize = 2048;
constexpr int32_t kTileStep = 1984;
constexpr int32_t kTileOverlap = kTileSize - kTileStep;
constexpr int32_t kMaxTiles = 50;
// A tiled workspace keeps the spectra of its first tiles from the analysis
// for the region search and the filter (the others are made again when
// needed), as many as fit, with the luma, the marks and the working block, in
// the memory of the largest single layout's spectrum and marks (4096 x 4096:
// 66 MiB).
constexpr uint64_t kTiledWorkspaceBudget = 4ull * 4096 * 4096 + 4096ull * 4096 / 8;
// Largest side of the single (one power-of-two tile) layout.
constexpr int32_t kMaxSingleSide = 4096;

// The spectra are held in the toolkit's packed form of a real image's
// transform (vtxFFTPackedPaddedu8: one float per frequency, the rest follows
// by conjugate symmetry), half the memory of the complex plane, and the
// counted spots as a plane of marks instead of a float display: one bit per
// position, position x of a row at bit x & 7 of byte x / 8.
#define ORVA_PACKED_SPECTRUM 1
#define ORVA_MARK_BITS 1
// Tiled spectra are made one at a time (TileSpectrum) from the kept luma;
// the first tiles keep theirs within kTiledWorkspaceBudget.
#define ORVA_TILE_SPECTRUM 1
#define ORVA_KEPT_TILE_SPECTRA 1

// Bytes of a row of marks of `width` positions (a multiple of 8).
int32_t MarkRowBytes(int32_t width);

struct SpectrumTile {
    uint8_t* marks;  // 2048 x 2048 bits: set where a counted spot lies
    // The tile's own packed spectrum (2048 floats a row), made by the analysis
    // and used by the region search and the filter; null for the tiles whose
    // spectrum is made again in the workspace's block whenever it is needed.
    float* spectrum;
    int32_t marksStride;            // 256 bytes
    int32_t tileHeight, tileWidth;  // 2048, 2048
    int32_t x0;                     // 1984 * tile column
    int32_t y0;                     // 1984 * tile row
    int32_t overlapLeft;            // 64 except in the first tile column
    int32_t overlapTop;             // 64 except in the first tile row
};

struct SpectrumWorkspace {
    SpectrumTile tiles[kMaxTiles];  // tiled layout only
    int32_t tileCount;              // 0 in the single layout
    // Single layout: W2 x H2 floats, packed, row stride 4 * W2 bytes.  Tiled
    // layout: a working block of one 2048 x 2048 packed spectrum, which holds
    // the spectrum of a tile without a block of its own (TileSpectrum) made
    // again from the kept luma whenever it is needed, so that the tiles'
    // spectra are never all held at once, or a pattern or filtered tile.
    float* spectrum;
    // Single layout: W2 x H2 bits over the centred display, set where a
    // counted spot lies (the display itself is not kept: its values follow
    // from the spectrum).
    uint8_t* marks;
    // Tiled layout: the analysed luma, sourceWidth x sourceHeight bytes
    // (lumaStride = sourceWidth), room for lumaCapacity bytes.
    uint8_t* luma;
    int32_t lumaStride;
    uint32_t lumaCapacity;
    int32_t spectrumStrideFloats;
    int32_t spectrumStrideBytes;
    int32_t marksStride;
    int32_t sourceHeight, sourceWidth;  // size of the analysed image
    int32_t H2;                         // analysed height (power of two, or tile rows * 2048)
    int32_t W2;                         // analysed width (power of two, or tile columns * 2048)
    int32_t byteStride;                 // row stride of 8-bit images of width W2
    // 1 while the blocks hold the complete analysis of a sourceWidth x
    // sourceHeight image (spectrum or luma, and marks), which a following
    // de-moiré of that image may use; 0 once the filter has consumed it (the
    // blocks stay for the next analysis of the same layout).
    int32_t analysed;
};

// Single layout for a height x width image: the sizes rounded up to powers of
// two (a size of 1 becomes 0).  Replaces whatever the handle held, except a
// complete single workspace of the same transform size, which is kept with
// its blocks (their contents are stale until the next analysis writes them).
// The workspace holds no analysis afterwards (`analysed` 0).
// ERROR_NO_MEMORY when a buffer cannot be allocated (the partly built
// workspace stays in the handle).
[[nodiscard]] Status CreateSingleWorkspace(SpectrumWorkspace*& handle, int32_t height,
                                           int32_t width);
// Tiled layout: ERROR_UNSUPPORTED below 64 pixels in either direction (handle
// untouched), ERROR_INVALID_PARAM when (columns + 1) * (rows + 1) exceeds 50
// tiles, ERROR_NO_MEMORY when a buffer cannot be allocated.  A complete tiled
// workspace of the same tile grid is kept with its blocks, as above (the luma
// block grown when it is too small; its contents are kept).  The first tiles
// are given spectrum blocks of their own within kTiledWorkspaceBudget (and
// SetKeptTileSpectra) where memory allows; a tile without one has its
// spectrum made again when it is needed, with the same values.
[[nodiscard]] Status CreateTiledWorkspace(SpectrumWorkspace*& handle, int32_t height,
                                          int32_t width);
// The packed spectrum of tile i of a tiled workspace (the transform of its
// 2048 x 2048 window of the kept luma, zero-padded beyond the image) into
// TileSpectrumBlock(ws, i).  A failed transform leaves the spectrum all zero
// and returns the primitive's status (VTX_ERROR_NO_MEMORY for an exhausted
// heap).
int32_t TileSpectrum(SpectrumWorkspace& ws, int32_t i);
// Where tile i's spectrum is made: its own block, or ws.spectrum.
float* TileSpectrumBlock(const SpectrumWorkspace& ws, int32_t i);
// At most how many tiles of a tiled workspace made from now on keep their
// spectra (kMaxTiles by default: as many as the budget allows), for the tests
// that check that every count gives the same bytes.
void SetKeptTileSpectra(int32_t tiles);
// How many tiles of a tiled workspace of `tiles` tiles and `lumaBytes` of
// luma keep their spectra.
int32_t KeptTileSpectra(int32_t tiles, uint64_t lumaBytes);
// Releases *handle (when not null) and clears it.
void ReleaseWorkspace(SpectrumWorkspace** handle);

// Centred, frequency-weighted display of a packed spectrum (rows x cols,
// both even; only the frequencies of columns 0 .. cols/2 read), values
// 0 .. 255 with the zero frequency at (rows/2, cols/2) showing 128.
void ComputeDisplaySpectrum(const float* spectrum, int32_t rows, int32_t cols,
                            int32_t spectrumStrideFloats, float* display,
                            int32_t displayStrideFloats);
// Greedy count of bright spots outside a central disc; every counted spot is
// painted with `marker` over a disc of radius `margin`.
int32_t CountSpectralPeaks(float* display, int32_t rows, int32_t cols, int32_t displayStrideFloats,
                           float threshold, int32_t margin, float ratio, float marker);
// The count of CountSpectralPeaks over the display of a packed spectrum
// without the display plane: each row's values are computed when the count
// reaches it, and the painted spots go to `marks` (rows x cols bits, cleared
// first, set over every spot; marksStride bytes per row, at least
// (cols + 7) / 8).  The same count and the same painted positions.
int32_t CountSpectrumPeaks(const float* spectrum, int32_t rows, int32_t cols,
                           int32_t spectrumStrideFloats, uint8_t* marks, int32_t marksStride,
                           float threshold, int32_t margin, float ratio);
// Swaps the quadrants of a centred display (or of its marks) back in place so
// that position (r, c) matches frequency (r, c) of the spectrum.
void UnshiftDisplay(float* display, int32_t rows, int32_t cols, int32_t displayStrideFloats);
void UnshiftMarks(uint8_t* marks, int32_t rows, int32_t cols, int32_t marksStride);

}  // namespace ORVA

#endif  // ORVA_SPECTRUM_WORKSPACE_H

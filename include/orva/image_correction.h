// Public interface of the ORVA image-correction library.
//
// The library finds document outlines in camera frames, estimates the upright
// size of a chosen outline, warps it flat, enhances the page and detects moiré
// patterns.  All records are plain structures with a fixed layout; the caller
// owns every record and pixel block it passes.
#ifndef ORVA_IMAGE_CORRECTION_H
#define ORVA_IMAGE_CORRECTION_H

#include <stdint.h>

#if defined(_WIN32)
#define ORVA_API __declspec(dllexport)
#else
#define ORVA_API __attribute__((visibility("default")))
#endif

namespace ORVA {

// ---------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------
typedef uint32_t Status;

enum : uint32_t {
    SUCCESS = 0u,
    ERROR_INVALID_PARAM = 0xF0000001u,
    ERROR_NO_MEMORY = 0xF0000002u,
    ERROR_UNSUPPORTED = 0xF0000004u,
    ERROR_PROCESSING_FAILED = 0xF0400000u,
    ERROR_INIT_FAILED = 0xF0400001u,
};

// Extension: the name of a status code ("SUCCESS", "ERROR_INVALID_PARAM", ...;
// "UNKNOWN_STATUS" for any other value), for messages.  A static string.
ORVA_API const char* StatusName(Status status);

// ---------------------------------------------------------------------------
// Image formats (values of Image::sFormat)
// ---------------------------------------------------------------------------
enum ImageFormat : int32_t {
    FORMAT_GRAY = 0,        // one plane of 8-bit luma
    FORMAT_NV21 = 1,        // luma plane + half-height plane of (Cr, Cb) pairs
    FORMAT_RESERVED_2 = 2,  // two-plane layout known only to the image dump
    FORMAT_RESERVED_3 = 3,  // three-plane layout known only to the image dump
    FORMAT_RGB888 = 4,      // packed R, G, B
    FORMAT_RGBA8888 = 5,    // packed R, G, B, A
    FORMAT_RESERVED_6 = 6,  // three-plane layout known only to the image dump
    FORMAT_RESERVED_7 = 7,  // three-plane layout known only to the image dump
};

// ---------------------------------------------------------------------------
// Mode arguments
// ---------------------------------------------------------------------------
// Accepted by ImageCorrection::newInstance; every value gives the same object.
enum eImageMode : int32_t {
    IMAGE_MODE_DEFAULT = 0,
};

// Accepted by Context::newInstance and stored; not otherwise used.
enum OperationMode : int32_t {
    OPERATION_MODE_DEFAULT = 0,
};

// Values of the mode argument of ImageCorrection::EnhanceImage; any other
// value selects the automatic choice between whiteboard and colour document.
//
// Extensions (values 16, 17, 18): document clean-up.  The light falling on
// the paper is estimated and divided out, so the paper comes out white and
// even, without shadows or colour cast.  CLEAN_COLOR keeps the colours of
// print, stamps and figures; CLEAN_GREY gives the same page in grey (chroma
// neutral); BLACK_WHITE is an adaptive binarisation (0 or 255 in every
// channel, neutral chroma).  They take NV21 and RGB888 (and, like the other
// modes, grey and RGBA8888 through an RGB888 copy), any size, and need no
// Init.
enum : int32_t {
    ENHANCE_MODE_WHITEBOARD = 0,
    ENHANCE_MODE_AUTO = 1,
    ENHANCE_MODE_COLOR_DOCUMENT = 2,
    ENHANCE_MODE_DEMOIRE = 4,
    ENHANCE_MODE_CLEAN_COLOR = 16,  // extension
    ENHANCE_MODE_CLEAN_GREY = 17,   // extension
    ENHANCE_MODE_BLACK_WHITE = 18,  // extension
};

// Values of the mode argument of ImageCorrection::GetRegionCandidates; any
// other value is refused with ERROR_INVALID_PARAM.
enum : int32_t {
    REGION_MODE_STANDARD = 0,  // the fixed linear model
    // Extension: the robust detection (colour-channel edges, wider side ratios,
    // a learned ranking of the outlines); slower, better on low-contrast pages,
    // receipts, small cards and pages with a printed inner frame.
    REGION_MODE_ROBUST = 1,
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
struct Image {
    uint8_t* pData;        // first byte of the first plane; all planes in one block
    int32_t nWidth;        // width in pixels
    int32_t nHeight;       // rows of the first plane
    int32_t nStride;       // row pitch of the first plane (equals nStrides[0])
    int32_t nStrides[3];   // row pitch in bytes of planes 0, 1, 2
    int32_t nReserved[2];  // never read or written by the library
    int32_t sFormat;       // an ImageFormat value
    int32_t nChannels;     // colour channels; 3 in images the library allocates
};

struct Rect {
    int32_t nLocX;
    int32_t nLocY;
    int32_t nWidth;
    int32_t nHeight;
};

struct RegionCandidate {
    int32_t nReserved;   // never read or written by the library
    int32_t corners[8];  // x0, y0, x1, y1, x2, y2, x3, y3: top-left, top-right,
                         // bottom-right, bottom-left of the document
    float cost;          // ranking score of the candidate; higher is better
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(Image) == 44, "Image must be 44 bytes on 32-bit targets");
static_assert(sizeof(Rect) == 16, "Rect must be 16 bytes");
static_assert(sizeof(RegionCandidate) == 40, "RegionCandidate must be 40 bytes");
#endif
static_assert(sizeof(Rect) == 16, "Rect must be 16 bytes");
static_assert(sizeof(RegionCandidate) == 40, "RegionCandidate must be 40 bytes");

// ---------------------------------------------------------------------------
// Context: prepares the image-primitives layer; create it first, destroy it last.
// ---------------------------------------------------------------------------
class ORVA_API Context {
public:
    // Throws std::bad_alloc when memory runs out.
    static Context* newInstance(OperationMode mode);
    static Status deleteInstance(Context* context);
    virtual ~Context();

protected:
    Context();
};

// ---------------------------------------------------------------------------
// Utilities: pixel memory for caller images and the library version.
// ---------------------------------------------------------------------------
class ORVA_API Utils {
public:
    virtual ~Utils();
    // 32-byte-aligned block of the given size, or null.
    static void* AllocateDeviceMemory(uint32_t size);
    static void FreeDeviceMemory(void* ptr);
    // Writes "1.4.0" (needs at least 6 bytes) or logs an error.
    static void GetVersion(char* buffer, uint32_t length);
};

// ---------------------------------------------------------------------------
// Image correction: the operations.  Create through newInstance, call Init,
// use the operations from one thread at a time, delete with deleteInstance.
//
// Memory exhaustion: newInstance and Init throw std::bad_alloc (after a failed
// Init the object can be initialised again, de-initialised or deleted); no
// other member ever throws: the operations return ERROR_NO_MEMORY instead.
// ---------------------------------------------------------------------------
class ORVA_API ImageCorrection {
public:
    // Null for a null context; throws std::bad_alloc when memory runs out.
    static ImageCorrection* newInstance(Context* context, eImageMode mode);
    static Status deleteInstance(ImageCorrection* instance);

    // Builds the working state; throws std::bad_alloc when memory runs out.
    virtual Status Init() = 0;
    virtual Status DeInit() = 0;
    // Ranked document quadrilaterals inside roi, best first. mode is
    // REGION_MODE_STANDARD (0) or, as an extension, REGION_MODE_ROBUST (1).
    virtual Status GetRegionCandidates(Image* image, Rect roi, int32_t mode, int32_t maxCandidates,
                                       uint16_t* numCandidates, RegionCandidate* candidates) = 0;
    // Always returns ERROR_INVALID_PARAM.
    virtual Status ReservedOperation() = 0;
    // Upright output size of each region, estimated from the perspective.
    virtual Status GetRecitifiedImageDims(Image* image, uint32_t numOfRegions,
                                          RegionCandidate* pRegions, int32_t scaleMode,
                                          Rect* dims) = 0;
    // Warps each region onto the matching caller-allocated output image.
    virtual Status GetRectifiedImages(Image* image, uint32_t numOfRegions,
                                      RegionCandidate* pRegions, Image* outImages) = 0;
    // Enhanced copy of inImage in outImage (same format and size).
    virtual Status EnhanceImage(Image* inImage, int32_t reserved0, int32_t reserved1, int32_t mode,
                                Image* outImage) = 0;
    // *isMoire = 1 when the image shows a moiré pattern; region (optional)
    // receives the strongest area.
    virtual Status DetectMoirePattern(Image* image, uint8_t* isMoire, RegionCandidate* region) = 0;
    virtual ~ImageCorrection();

protected:
    ImageCorrection();
};

}  // namespace ORVA

// ---------------------------------------------------------------------------
// Exported numeric kernels.  Each is a writable function pointer holding the
// library's implementation; store another function to replace it.
// ---------------------------------------------------------------------------
typedef float (*vcvaComputeVectorDistancef32_t)(const float* a, const float* b, int32_t n);
typedef float (*vcvaDotProductf32_t)(const float* a, const float* b, int32_t n);
typedef void (*vcvaMultiplyMatrixVectorf32_t)(const float* A, const float* x, float* y,
                                              int32_t rows, int32_t cols);
typedef void (*vcvaNormalizeByMaximumu8_t)(const uint8_t* src, int32_t n, float* dst);
typedef uint32_t (*vcvaNormalizeGradients16_t)(const int16_t* gx, const int16_t* gy, int32_t width,
                                               int32_t height, uint32_t* work, uint8_t* dst);
typedef uint32_t (*vcvaIterateKMeansBinarizationu8_t)(const uint8_t* src, int32_t width,
                                                      int32_t height, int32_t stride,
                                                      int32_t invert, int32_t threshold,
                                                      uint8_t* dst, uint32_t* sumHigh,
                                                      uint32_t* countHigh, uint32_t* sumLow,
                                                      uint32_t* countLow);
typedef void (*vcvaMesh6x6u8_t)(const uint8_t* src, uint8_t* counts);
typedef void (*vcvaSgemm4x4f32_t)(int32_t K, float alpha, const float* A, int32_t lda,
                                  const float* B, int32_t ldb, float beta, float* R, int32_t ldr);
typedef int32_t (*vcvaSolveLDLf32_t)(float* A, const float* b, float* work, int32_t n, float* x);

extern ORVA_API vcvaComputeVectorDistancef32_t vcvaComputeVectorDistancef32_;
extern ORVA_API vcvaDotProductf32_t vcvaDotProductf32_;
extern ORVA_API vcvaIterateKMeansBinarizationu8_t vcvaIterateKMeansBinarizationu8_;
extern ORVA_API vcvaMesh6x6u8_t vcvaMesh6x6u8_;
extern ORVA_API vcvaMultiplyMatrixVectorf32_t vcvaMultiplyMatrixVectorf32_;
extern ORVA_API vcvaNormalizeByMaximumu8_t vcvaNormalizeByMaximumu8_;
extern ORVA_API vcvaNormalizeGradients16_t vcvaNormalizeGradients16_;
extern ORVA_API vcvaSgemm4x4f32_t vcvaSgemm4x4f32_;
extern ORVA_API vcvaSolveLDLf32_t vcvaSolveLDLf32_;

#endif  // ORVA_IMAGE_CORRECTION_H

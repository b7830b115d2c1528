// dump_outputs: runs every public operation of the library over a fixed set of
// inputs and writes every result to a folder, one file per output, so that two
// builds can be compared byte for byte (scripts/compare-outputs.sh).
//
//   dump_outputs [--extensions] OUTDIR INPUT...
//
// An INPUT is a photo path (decoded with its EXIF orientation) or the name of a
// rendered scene, "scene:NAME" ("scene:all" expands to every scene; "--list"
// prints their names).  For each input and camera format (NV21 and RGB888 for
// photos; GRAY and RGBA8888 too for scenes) the program writes:
//   candidates (whole frame and a centred region of interest) with costs as
//   exact hexadecimal floats, the upright sizes of the candidates, the warped
//   page of the best candidate, the page enhanced in modes 0, 2, 4 and
//   automatic, the moiré verdicts (with and without region) of the frame and
//   the page, and, when the program is built against the library's internal
//   headers, a digest of the moiré spectrum and display of frame and page.
//
// With --extensions the program also writes the candidates of the robust
// detection mode (1) and the page and frame in the clean-up modes 16, 17 and
// 18; both builds of a comparison must then have those modes.
//
// Only the public interface (and, optionally, the moiré analysis header) is
// used, so the program builds against the library of any revision.  Each input
// starts from a freshly initialised object, so results do not depend on which
// other inputs the same process handled.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "orva/image_correction.h"

#if defined(ORVA_DUMP_INTERNAL) && __has_include("moire/moire_analysis.h") && \
                                                 __has_include("moire/spectrum_workspace.h")
#include "moire/moire_analysis.h"
#include "moire/spectrum_workspace.h"
#define ORVA_DUMP_SPECTRUM 1
#ifdef ORVA_PACKED_SPECTRUM
#include "vantix/vantix.h"
#endif
#endif

#if __has_include("support/synthetic_scene.h")
#include "support/synthetic_scene.h"
#define ORVA_DUMP_SCENES 1
#endif
#if __has_include("support/moire_planes.h")
#include "support/moire_planes.h"
#define ORVA_DUMP_GRATINGS 1
#endif

using namespace ORVA;

namespace {

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------
std::string g_outDir;
bool g_extensions = false;  // --extensions
int g_written = 0;

bool WriteFile(const std::string& name, const void* data, size_t size) {
    const std::string path = g_outDir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "dump_outputs: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = (size == 0 || fwrite(data, 1, size, f) == size);
    fclose(f);
    ++g_written;
    return ok;
}

bool WriteText(const std::string& name, const std::string& text) {
    return WriteFile(name, text.data(), text.size());
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Exact text of a float: hexadecimal (bit pattern) and a readable decimal.
std::string FloatText(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    return Format("%08x (%.9g)", bits, static_cast<double>(v));
}

// 64-bit FNV-1a over a byte range, chained from `h`.
uint64_t Fnv(const void* data, size_t size, uint64_t h = 1469598103934665603ull) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------
struct Frame {
    Image image{};
    std::vector<uint8_t> storage;
    size_t bytes = 0;
};

const char* FormatName(int32_t format) {
    switch (format) {
        case FORMAT_GRAY: return "gray";
        case FORMAT_NV21: return "nv21";
        case FORMAT_RGB888: return "rgb";
        case FORMAT_RGBA8888: return "rgba";
        default: return "other";
    }
}

// Caller-style layout: pitch rounded up to 8 bytes, NV21 planes in one block.
void Allocate(Frame& f, int32_t width, int32_t height, int32_t format) {
    const int32_t bpp = format == FORMAT_RGB888 ? 3 : format == FORMAT_RGBA8888 ? 4 : 1;
    const int32_t pitch = (width * bpp + 7) & ~7;
    f.image = Image{};
    f.image.nWidth = width;
    f.image.nHeight = height;
    f.image.nStride = f.image.nStrides[0] = pitch;
    f.image.nStrides[1] = format == FORMAT_NV21 ? pitch : 0;
    f.image.sFormat = format;
    f.image.nChannels = format == FORMAT_GRAY ? 1 : format == FORMAT_RGBA8888 ? 4 : 3;
    f.bytes = static_cast<size_t>(pitch) * height +
              (format == FORMAT_NV21 ? static_cast<size_t>(pitch) * (height / 2) : 0);
    // A fixed non-zero fill: bytes an operation leaves unwritten compare too.
    f.storage.assign(f.bytes + 64, 0xA5);
    f.image.pData = f.storage.data();
}

uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// RGB (packed rows) -> frame of the given format, with the integer BT.601
// conversion of a camera (NV21: even sizes, chroma of each 2 x 2 block).
void FromRgb(const cv::Mat& rgb, int32_t format, Frame& f) {
    int32_t w = rgb.cols, h = rgb.rows;
    if (format == FORMAT_NV21) {
        w &= ~1;
        h &= ~1;
    }
    Allocate(f, w, h, format);
    const int32_t pitch = f.image.nStrides[0];
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = rgb.ptr<uint8_t>(y);
        uint8_t* d = f.image.pData + static_cast<size_t>(y) * pitch;
        for (int32_t x = 0; x < w; ++x) {
            const int r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
            switch (format) {
                case FORMAT_RGB888:
                    d[3 * x] = r;
                    d[3 * x + 1] = g;
                    d[3 * x + 2] = b;
                    break;
                case FORMAT_RGBA8888:
                    d[4 * x] = r;
                    d[4 * x + 1] = g;
                    d[4 * x + 2] = b;
                    d[4 * x + 3] = 255;
                    break;
                default: d[x] = Clamp8((77 * r + 150 * g + 29 * b + 128) >> 8); break;
            }
        }
    }
    if (format != FORMAT_NV21) return;
    uint8_t* vu = f.image.pData + static_cast<size_t>(pitch) * h;
    for (int32_t y = 0; y < h; y += 2) {
        uint8_t* d = vu + static_cast<size_t>(y / 2) * pitch;
        for (int32_t x = 0; x < w; x += 2) {
            int r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                const uint8_t* p = rgb.ptr<uint8_t>(y + k / 2) + 3 * (x + k % 2);
                r += p[0];
                g += p[1];
                b += p[2];
            }
            r = (r + 2) / 4;
            g = (g + 2) / 4;
            b = (b + 2) / 4;
            d[x] = Clamp8(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128);      // Cr
            d[x + 1] = Clamp8(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128);  // Cb
        }
    }
}

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------
struct Input {
    std::string name;  // file-name prefix of its outputs
    cv::Mat rgb;       // packed RGB
    bool allFormats = false;
};

std::string SafeName(const std::string& path) {
    std::string base = path.substr(path.find_last_of('/') + 1);
    for (char& c : base)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    return base;
}

struct Scene {
    const char* name;
    std::function<cv::Mat()> render;
};

#ifdef ORVA_DUMP_SCENES
cv::Mat RenderSpec(const orva_test::SceneSpec& spec) {
    orva_test::RgbPicture pic = orva_test::RenderScene(spec);
    cv::Mat m(pic.height, pic.width, CV_8UC3, pic.pixels.data());
    return m.clone();
}

orva_test::SceneSpec ScaledSpec(int32_t w, int32_t h, uint32_t seed, bool clutter) {
    orva_test::SceneSpec s;
    const double c[8] = {0.20, 0.16, 0.80, 0.20, 0.76, 0.88, 0.17, 0.83};
    s.width = w;
    s.height = h;
    for (int k = 0; k < 8; ++k) s.corners[k] = c[k] * (k % 2 ? h : w);
    s.seed = seed;
    s.clutter = clutter;
    return s;
}
#endif

std::vector<Scene> Scenes() {
    std::vector<Scene> list;
#ifdef ORVA_DUMP_SCENES
    list.push_back({"default", [] { return RenderSpec(orva_test::SceneSpec()); }});
    list.push_back({"golden", [] {
                        orva_test::SceneSpec s;
                        s.width = 1280;
                        s.height = 960;
                        const double c[8] = {262, 151, 1021, 236, 951, 861, 212, 781};
                        for (int k = 0; k < 8; ++k) s.corners[k] = c[k];
                        s.seed = 7;
                        return RenderSpec(s);
                    }});
    list.push_back({"plain", [] {
                        orva_test::SceneSpec s;
                        s.wood = false;
                        s.text = false;
                        s.seed = 3;
                        return RenderSpec(s);
                    }});
    list.push_back({"clutter", [] { return RenderSpec(ScaledSpec(1280, 960, 11, true)); }});
    list.push_back({"hd", [] { return RenderSpec(ScaledSpec(1920, 1080, 5, false)); }});
    list.push_back({"odd", [] { return RenderSpec(ScaledSpec(777, 555, 9, true)); }});
    list.push_back({"camera12mp", [] { return RenderSpec(ScaledSpec(4000, 3000, 21, true)); }});
#endif
#ifdef ORVA_DUMP_GRATINGS
    list.push_back(
        {"grating", [] {
             orva_test::TestImage t = orva_test::TestImage::Filled(FORMAT_GRAY, 1024, 768);
             orva_test::FillGradient(t.luma(), t.stride(), 1024, 768);
             orva_test::AddGrating(t.luma(), t.stride(), 200, 150, 800, 600, 3.1f, 27.0f, 40);
             orva_test::AddDotNoise(t.luma(), t.stride(), 0, 0, 300, 200, 12);
             cv::Mat grey(768, 1024, CV_8UC1, t.luma(), t.stride()), rgb;
             cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
             return rgb;
         }});
    // Wider than one transform: the tiled analysis (3 x 2 tiles), a grating
    // across a tile boundary.
    list.push_back(
        {"tiledgrating", [] {
             orva_test::TestImage t = orva_test::TestImage::Filled(FORMAT_GRAY, 4400, 2600);
             orva_test::FillGradient(t.luma(), t.stride(), 4400, 2600);
             orva_test::AddGrating(t.luma(), t.stride(), 1500, 300, 4300, 2500, 3.1f, 27.0f, 40);
             orva_test::AddGrating(t.luma(), t.stride(), 100, 200, 1900, 2400, 4.3f, 61.0f, 30);
             orva_test::AddDotNoise(t.luma(), t.stride(), 0, 0, 900, 700, 12);
             cv::Mat grey(2600, 4400, CV_8UC1, t.luma(), t.stride()), rgb;
             cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
             return rgb;
         }});
#endif
    list.push_back({"flat", [] { return cv::Mat(300, 400, CV_8UC3, cv::Scalar(200, 190, 180)); }});
    list.push_back({"tiny", [] {
                        cv::Mat m(6, 10, CV_8UC3);
                        for (int y = 0; y < m.rows; ++y)
                            for (int x = 0; x < m.cols; ++x)
                                m.at<cv::Vec3b>(y, x) =
                                    cv::Vec3b(x * 25, y * 40, (x * y * 7) & 255);
                        return m;
                    }});
    return list;
}

bool LoadInput(const std::string& arg, std::vector<Input>& inputs) {
    if (arg.rfind("scene:", 0) == 0) {
        const std::string want = arg.substr(6);
        bool found = false;
        for (const Scene& s : Scenes())
            if (want == "all" || want == s.name) {
                inputs.push_back({std::string("scene_") + s.name, s.render(), true});
                found = true;
            }
        if (!found) fprintf(stderr, "dump_outputs: no scene %s\n", want.c_str());
        return found;
    }
    cv::Mat bgr = cv::imread(arg, cv::IMREAD_COLOR);
    if (bgr.empty()) {
        fprintf(stderr, "dump_outputs: cannot decode %s\n", arg.c_str());
        return false;
    }
    Input in;
    in.name = SafeName(arg);
    cv::cvtColor(bgr, in.rgb, cv::COLOR_BGR2RGB);
    inputs.push_back(std::move(in));
    return true;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------
std::string CandidatesText(Status s, uint16_t n, const RegionCandidate* c) {
    std::string t = Format("status %08x\ncount %u\n", s, n);
    for (uint16_t i = 0; i < n; ++i) {
        t += Format("%u:", i);
        for (int k = 0; k < 8; ++k) t += Format(" %d", c[i].corners[k]);
        t += " cost " + FloatText(c[i].cost) + Format(" reserved %d\n", c[i].nReserved);
    }
    return t;
}

void DumpBytes(const std::string& name, Status s, const Frame& f) {
    WriteText(name + ".status", Format("status %08x\nsize %d x %d pitch %d %d\n", s, f.image.nWidth,
                                       f.image.nHeight, f.image.nStrides[0], f.image.nStrides[1]));
    WriteFile(name + ".bytes", f.storage.data(), f.storage.size());
}

void DumpMoire(ImageCorrection* ic, const std::string& name, Frame& f) {
    uint8_t verdict = 0xEE;
    RegionCandidate region{};
    region.nReserved = 0x5A5A;
    const Status s = ic->DetectMoirePattern(&f.image, &verdict, &region);
    std::string t = Format("status %08x\nmoire %u\nregion", s, verdict);
    for (int k = 0; k < 8; ++k) t += Format(" %d", region.corners[k]);
    t += " cost " + FloatText(region.cost) + Format(" reserved %d\n", region.nReserved);
    uint8_t bare = 0xEE;
    const Status s2 = ic->DetectMoirePattern(&f.image, &bare, nullptr);
    t += Format("without region: status %08x moire %u\n", s2, bare);
    WriteText(name + ".moire", t);

#ifdef ORVA_DUMP_SPECTRUM
    // The luma plane (first plane for NV21 and GRAY; a BT.601 grey otherwise).
    const int32_t w = f.image.nWidth, h = f.image.nHeight;
    std::vector<uint8_t> grey;
    const uint8_t* luma = f.image.pData;
    int32_t stride = f.image.nStrides[0];
    if (f.image.sFormat == FORMAT_RGB888 || f.image.sFormat == FORMAT_RGBA8888) {
        const int bpp = f.image.sFormat == FORMAT_RGB888 ? 3 : 4;
        grey.resize(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = f.image.pData + static_cast<size_t>(y) * stride + bpp * x;
                grey[static_cast<size_t>(y) * w + x] =
                    Clamp8((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
            }
        luma = grey.data();
        stride = w;
    }
    SpectrumWorkspace* ws = nullptr;
    uint8_t v = 0xEE;
    RegionCandidate r{};
    int32_t spots = -1;
    const Status sa =
        AnalyseLuma(luma, w, h, stride, DetectionParameters(w, h), ws, &v, &r, &spots);
    t = Format("status %08x moire %u spots %d\n", sa, v, spots);
    if (ws) {
#ifdef ORVA_PACKED_SPECTRUM
        // The workspace holds the packed spectrum and the marks of the
        // counted spots; the digests are taken of what an expanded spectrum
        // and the marked display hold: the complex values of columns
        // 0 .. cols/2, and the display with the marker painted over the marks.
        // Marks of one bit per position (ORVA_MARK_BITS) or one byte.
        auto Marked = [](const uint8_t* row, int32_t x) {
#ifdef ORVA_MARK_BITS
            return ((row[x / 8] >> (x % 8)) & 1) != 0;
#else
            return row[x] != 0;
#endif
        };
        auto digest = [&](const float* spectrum, int32_t sStride, const uint8_t* marks,
                          int32_t mStride, int32_t rows, int32_t cols) {
            uint64_t hs = 1469598103934665603ull, hd = hs;
            std::vector<float> line(2 * (cols / 2 + 1));
            for (int32_t y = 0; y < rows && spectrum; ++y) {
                for (int32_t l = 0; l <= cols / 2; ++l)
                    vtxPackedSpectrumValuef32(spectrum, cols, rows, 4 * sStride, y, l, &line[2 * l],
                                              &line[2 * l + 1]);
                hs = Fnv(line.data(), sizeof(float) * line.size(), hs);
            }
            if (spectrum && marks) {
                std::vector<float> display(static_cast<size_t>(rows) * cols);
                ComputeDisplaySpectrum(spectrum, rows, cols, sStride, display.data(), cols);
                for (int32_t y = 0; y < rows; ++y) {
                    float* d = display.data() + static_cast<size_t>(y) * cols;
                    for (int32_t x = 0; x < cols; ++x)
                        if (Marked(marks + static_cast<size_t>(y) * mStride, x))
                            d[x] = kSpectrumMarker;
                    hd = Fnv(d, sizeof(float) * cols, hd);
                }
            }
            return Format("%dx%d spectrum %016llx display %016llx\n", cols, rows,
                          static_cast<unsigned long long>(hs), static_cast<unsigned long long>(hd));
        };
#define ORVA_DUMP_MARKS(x) (x).marks, (x).marksStride
#else
        auto digest = [&](const float* spectrum, int32_t sStride, const float* display,
                          int32_t dStride, int32_t rows, int32_t cols) {
            uint64_t hs = 1469598103934665603ull, hd = hs;
            for (int32_t y = 0; y < rows && spectrum; ++y)
                hs = Fnv(spectrum + static_cast<size_t>(y) * sStride,
                         sizeof(float) * 2 * (cols / 2 + 1), hs);
            for (int32_t y = 0; y < rows && display; ++y)
                hd = Fnv(display + static_cast<size_t>(y) * dStride, sizeof(float) * cols, hd);
            return Format("%dx%d spectrum %016llx display %016llx\n", cols, rows,
                          static_cast<unsigned long long>(hs), static_cast<unsigned long long>(hd));
        };
#define ORVA_DUMP_MARKS(x) (x).display, (x).displayStrideFloats
#endif
        if (ws->tileCount == 0) {
            t += "single " + digest(ws->spectrum, ws->spectrumStrideFloats, ORVA_DUMP_MARKS(*ws),
                                    ws->H2, ws->W2);
        } else {
            for (int32_t i = 0; i < ws->tileCount; ++i) {
                const SpectrumTile& tile = ws->tiles[i];
#ifdef ORVA_TILE_SPECTRUM
                // Made again from the luma the workspace keeps (into the
                // tile's own block where it has one).
                (void)TileSpectrum(*ws, i);
#ifdef ORVA_KEPT_TILE_SPECTRA
                const float* spectrum = TileSpectrumBlock(*ws, i);
#else
                const float* spectrum = ws->spectrum;
#endif
                const int32_t spectrumStride = ws->spectrumStrideFloats;
#else
                const float* spectrum = tile.spectrum;
                const int32_t spectrumStride = tile.spectrumStrideFloats;
#endif
                t += Format("tile %d at %d,%d ", i, tile.x0, tile.y0) +
                     digest(spectrum, spectrumStride, ORVA_DUMP_MARKS(tile), tile.tileHeight,
                            tile.tileWidth);
            }
        }
#undef ORVA_DUMP_MARKS
    }
    ReleaseWorkspace(&ws);
    WriteText(name + ".spectrum", t);
#endif
}

void Enhance(ImageCorrection* ic, const std::string& name, Frame& in) {
    static const int32_t kModes[] = {0, 2, 4, 1};
    static const int32_t kExtensionModes[] = {0, 2, 4, 1, 16, 17, 18};
    const size_t count = g_extensions ? std::size(kExtensionModes) : std::size(kModes);
    for (size_t k = 0; k < count; ++k) {
        const int32_t mode = g_extensions ? kExtensionModes[k] : kModes[k];
        Frame out;
        Allocate(out, in.image.nWidth, in.image.nHeight, in.image.sFormat);
        const Status s = ic->EnhanceImage(&in.image, 0, 0, mode, &out.image);
        DumpBytes(name + Format(".enhance%d", mode), s, out);
    }
}

bool RunInput(const Input& in) {
    std::vector<int32_t> formats = {FORMAT_NV21, FORMAT_RGB888};
    if (in.allFormats) {
        formats.push_back(FORMAT_GRAY);
        formats.push_back(FORMAT_RGBA8888);
    }
    for (int32_t format : formats) {
        Context* ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
        ImageCorrection* ic = ctx ? ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT) : nullptr;
        if (!ic || ic->Init() != SUCCESS) {
            fprintf(stderr, "dump_outputs: cannot create the library object\n");
            return false;
        }
        const std::string base = in.name + "." + FormatName(format);
        Frame frame;
        FromRgb(in.rgb, format, frame);
        const int32_t w = frame.image.nWidth, h = frame.image.nHeight;
        WriteText(base + ".input", Format("%d x %d digest %016llx\n", w, h,
                                          static_cast<unsigned long long>(
                                              Fnv(frame.storage.data(), frame.storage.size()))));

        RegionCandidate found[8] = {};
        uint16_t n = 0;
        Status s = ic->GetRegionCandidates(&frame.image, Rect{0, 0, w, h}, 0, 8, &n, found);
        WriteText(base + ".candidates", CandidatesText(s, n, found));
        {
            RegionCandidate roiFound[8] = {};
            uint16_t m = 0;
            const Status sr = ic->GetRegionCandidates(
                &frame.image, Rect{w / 8, h / 10, w - w / 4, h - h / 5}, 0, 8, &m, roiFound);
            WriteText(base + ".candidates_roi", CandidatesText(sr, m, roiFound));
        }
        if (g_extensions) {
            RegionCandidate robust[8] = {};
            uint16_t m = 0;
            const Status sr =
                ic->GetRegionCandidates(&frame.image, Rect{0, 0, w, h}, 1, 8, &m, robust);
            WriteText(base + ".candidates_robust", CandidatesText(sr, m, robust));
        }

        // Without a candidate, a fixed inner quadrilateral stands in.
        RegionCandidate quad{};
        if (s == SUCCESS && n > 0) {
            quad = found[0];
        } else {
            const int32_t q[8] = {w / 10,    h / 8,     w - w / 7, h / 9,
                                  w - w / 8, h - h / 7, w / 9,     h - h / 10};
            memcpy(quad.corners, q, sizeof q);
        }
        Rect dims[8] = {};
        const uint32_t nd = std::max<uint32_t>(n, 1);
        s = ic->GetRecitifiedImageDims(&frame.image, nd, n > 0 ? found : &quad, 0, dims);
        std::string t = Format("status %08x\n", s);
        for (uint32_t i = 0; i < nd; ++i)
            t += Format("%u: %d %d %d %d\n", i, dims[i].nLocX, dims[i].nLocY, dims[i].nWidth,
                        dims[i].nHeight);
        WriteText(base + ".dims", t);

        DumpMoire(ic, base + ".frame", frame);
        if (!in.allFormats || format == FORMAT_NV21 || format == FORMAT_RGB888) {
            // The page in the frame's format (RGB888 for the others).
            const int32_t pageFormat = format == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888;
            if (s == SUCCESS && dims[0].nWidth > 0 && dims[0].nHeight > 0 &&
                static_cast<int64_t>(dims[0].nWidth) * dims[0].nHeight <= 64 * 1024 * 1024) {
                Frame page;
                Allocate(page, dims[0].nWidth, dims[0].nHeight, pageFormat);
                const Status sp = ic->GetRectifiedImages(&frame.image, 1, &quad, &page.image);
                DumpBytes(base + ".page", sp, page);
                if (sp == SUCCESS) {
                    Enhance(ic, base + ".page", page);
                    DumpMoire(ic, base + ".page", page);
                }
            }
        }
        // The whole frame enhanced, as an app does with a page it cropped itself.
        Enhance(ic, base + ".frame", frame);

        ImageCorrection::deleteInstance(ic);
        Context::deleteInstance(ctx);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--list") == 0) {
        for (const Scene& s : Scenes()) printf("scene:%s\n", s.name);
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr,
                "usage: dump_outputs [--extensions] OUTDIR INPUT... (photo paths or scene:NAME)\n"
                "       dump_outputs --list\n");
        return 2;
    }
    cv::setNumThreads(1);  // the decoding and conversions of this program
    int first = 1;
    if (strcmp(argv[1], "--extensions") == 0) {
        g_extensions = true;
        ++first;
    }
    if (argc < first + 2) {
        fprintf(stderr, "dump_outputs: no output folder or no input\n");
        return 2;
    }
    g_outDir = argv[first];
    mkdir(g_outDir.c_str(), 0755);
    int failures = 0;
    for (int i = first + 1; i < argc; ++i) {
        std::vector<Input> inputs;
        if (!LoadInput(argv[i], inputs)) {
            ++failures;
            continue;
        }
        for (const Input& in : inputs)
            if (!RunInput(in)) ++failures;
    }
    printf("%d outputs written\n", g_written);
    return failures ? 1 : 0;
}

// Stage ratios: every public operation at camera resolution against plain
// OpenCV doing comparable work in the same process, on one thread.
//
//   bench_stage_ratios [--rounds N] [--sizes 1920x1080,4000x3000] [--photo PATH]
//                      [--no-memory] [--tsv] [--only TEXT]
//
// For each frame size, one round runs every stage and its reference once, in a
// fixed interleaved order; the table shows the medians over the rounds (7 by
// default) and their ratio.  The frames are rendered pages on a cluttered,
// textured desk (or a photo, resized to each size).  Stages and references:
//
//   detect NV21        GetRegionCandidates  | cv::resize INTER_AREA of the luma to 640 px
//   rectify NV21/RGB   GetRectifiedImages   | cv::warpPerspective of the RGB frame, same size
//   enhance 2 / 0 / 1  EnhanceImage (page)  | cv::cvtColor NV21 -> RGB of the page
//   moire              DetectMoirePattern   | one real cv::dft of the luma padded to 2^k
//   de-moire           EnhanceImage mode 4 after a detection of the same frame | same
//   clean / grey / bw  EnhanceImage modes 16 / 17 / 18 (page, NV21 and RGB888)
//                                           | cv::cvtColor NV21 -> RGB of the page
//
// Then, unless --no-memory, the peak resident memory growth of each operation
// (with --only: of the chosen stages) and of a whole scan (detect, dims,
// rectify, automatic enhancement; not with --only), each
// measured in a forked child after its inputs exist (peak reset through
// /proc/self/clear_refs).  Only the public interface is used, so the program
// builds against the library of any revision.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#if __has_include(<opencv2/imgcodecs.hpp>)
#include <opencv2/imgcodecs.hpp>
#define STAGE_RATIOS_PHOTOS 1
#endif

#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "orva/image_correction.h"
#include "support/synthetic_scene.h"

using namespace ORVA;

namespace {

double NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Resident and peak resident memory of this process in KiB.
void ReadMemory(long& rssKb, long& peakKb) {
    rssKb = peakKb = 0;
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmRSS:", 6) == 0) rssKb = atol(line + 6);
        if (strncmp(line, "VmHWM:", 6) == 0) peakKb = atol(line + 6);
    }
    fclose(f);
}

bool ResetPeak() {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = fputs("5", f) >= 0;
    fclose(f);
    return ok;
}

// An image record with its own block (pitch rounded up to 8 bytes).
struct Frame {
    Image image{};
    std::vector<uint8_t> storage;
    void Allocate(int32_t w, int32_t h, int32_t format) {
        const int32_t bpp = format == FORMAT_RGB888 ? 3 : format == FORMAT_RGBA8888 ? 4 : 1;
        const int32_t pitch = (w * bpp + 7) & ~7;
        image = Image{};
        image.nWidth = w;
        image.nHeight = h;
        image.nStride = image.nStrides[0] = pitch;
        image.nStrides[1] = format == FORMAT_NV21 ? pitch : 0;
        image.sFormat = format;
        image.nChannels = format == FORMAT_GRAY ? 1 : 3;
        storage.assign(static_cast<size_t>(pitch) * h +
                           (format == FORMAT_NV21 ? static_cast<size_t>(pitch) * (h / 2) : 0),
                       0);
        image.pData = storage.data();
    }
    // The frame as an OpenCV matrix: the whole NV21 block (h * 3 / 2 rows) or
    // the packed pixels.
    cv::Mat Mat() {
        if (image.sFormat == FORMAT_NV21)
            return cv::Mat(image.nHeight * 3 / 2, image.nWidth, CV_8UC1, image.pData,
                           image.nStrides[0]);
        return cv::Mat(image.nHeight, image.nWidth,
                       image.sFormat == FORMAT_RGB888 ? CV_8UC3 : CV_8UC1, image.pData,
                       image.nStrides[0]);
    }
};

void FromRgb(const cv::Mat& rgb, int32_t format, Frame& f) {
    f.Allocate(rgb.cols & ~1, rgb.rows & ~1, format);
    const int32_t w = f.image.nWidth, h = f.image.nHeight;
    if (format == FORMAT_RGB888) {
        rgb(cv::Rect(0, 0, w, h)).copyTo(f.Mat());
        return;
    }
    cv::Mat i420;
    cv::cvtColor(rgb(cv::Rect(0, 0, w, h)), i420, cv::COLOR_RGB2YUV_I420);
    cv::Mat nv21 = f.Mat();
    i420.rowRange(0, h).copyTo(nv21.rowRange(0, h));
    const uint8_t* u = i420.ptr<uint8_t>(h);
    const uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    for (int32_t y = 0; y < h / 2; ++y) {
        uint8_t* d = nv21.ptr<uint8_t>(h + y);
        for (int32_t x = 0; x < w / 2; ++x) {
            d[2 * x] = v[static_cast<size_t>(y) * (w / 2) + x];
            d[2 * x + 1] = u[static_cast<size_t>(y) * (w / 2) + x];
        }
    }
}

cv::Mat RenderFrame(int32_t w, int32_t h, const std::string& photo) {
#ifdef STAGE_RATIOS_PHOTOS
    if (!photo.empty()) {
        cv::Mat bgr = cv::imread(photo, cv::IMREAD_COLOR), rgb, sized;
        if (bgr.empty()) {
            fprintf(stderr, "cannot read %s\n", photo.c_str());
            exit(2);
        }
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        cv::resize(rgb, sized, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        return sized;
    }
#else
    (void)photo;
#endif
    // A page of about 0.72 x 0.95 of the frame, slightly turned.
    orva_test::SceneSpec s;
    const double c[8] = {0.14, 0.03, 0.87, 0.05, 0.86, 0.97, 0.13, 0.96};
    s.width = w;
    s.height = h;
    for (int k = 0; k < 8; ++k) s.corners[k] = c[k] * (k % 2 ? h : w);
    s.seed = 5;
    s.clutter = true;
    orva_test::RgbPicture pic = orva_test::RenderScene(s);
    return cv::Mat(h, w, CV_8UC3, pic.pixels.data()).clone();
}

struct Setup {
    Context* ctx = nullptr;
    ImageCorrection* ic = nullptr;
    Frame nv21, rgb;
    RegionCandidate quad{};
    Rect dims{};
    Frame pageNv21, pageRgb, enhanced, enhancedRgb, warpedRef;
    cv::Mat frameRgb, H;
    // Outputs of the references and of the de-moiré stage, kept between rounds.
    cv::Mat small, converted, padded, spectrum;
    Frame demoired;

    bool Build(int32_t w, int32_t h, const std::string& photo) {
        frameRgb = RenderFrame(w, h, photo);
        FromRgb(frameRgb, FORMAT_NV21, nv21);
        FromRgb(frameRgb, FORMAT_RGB888, rgb);
        ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
        ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
        if (!ic || ic->Init() != SUCCESS) return false;
        uint16_t n = 0;
        RegionCandidate found[4];
        Rect whole{0, 0, nv21.image.nWidth, nv21.image.nHeight};
        if (ic->GetRegionCandidates(&nv21.image, whole, 0, 4, &n, found) != SUCCESS) return false;
        if (n > 0) {
            quad = found[0];
        } else {
            const int32_t W = nv21.image.nWidth, Hh = nv21.image.nHeight;
            const int32_t q[8] = {W / 7,     Hh / 30,      W - W / 8, Hh / 20,
                                  W - W / 7, Hh - Hh / 30, W / 8,     Hh - Hh / 25};
            memcpy(quad.corners, q, sizeof q);
        }
        if (ic->GetRecitifiedImageDims(&nv21.image, 1, &quad, 0, &dims) != SUCCESS) return false;
        pageNv21.Allocate(dims.nWidth, dims.nHeight, FORMAT_NV21);
        pageRgb.Allocate(dims.nWidth, dims.nHeight, FORMAT_RGB888);
        enhanced.Allocate(dims.nWidth, dims.nHeight, FORMAT_NV21);
        enhancedRgb.Allocate(dims.nWidth, dims.nHeight, FORMAT_RGB888);
        warpedRef.Allocate(dims.nWidth, dims.nHeight, FORMAT_RGB888);
        if (ic->GetRectifiedImages(&nv21.image, 1, &quad, &pageNv21.image) != SUCCESS ||
            ic->GetRectifiedImages(&rgb.image, 1, &quad, &pageRgb.image) != SUCCESS)
            return false;
        const cv::Point2f src[4] = {{float(quad.corners[0]), float(quad.corners[1])},
                                    {float(quad.corners[2]), float(quad.corners[3])},
                                    {float(quad.corners[4]), float(quad.corners[5])},
                                    {float(quad.corners[6]), float(quad.corners[7])}};
        const float dw = float(dims.nWidth - 1), dh = float(dims.nHeight - 1);
        const cv::Point2f dst[4] = {{0, 0}, {dw, 0}, {dw, dh}, {0, dh}};
        H = cv::getPerspectiveTransform(src, dst);
        return true;
    }
    // A new, initialised object in place of the current one (what the caller
    // of a memory measurement starts from).
    void FreshObject() {
        ImageCorrection::deleteInstance(ic);
        ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
        ic->Init();
    }
    ~Setup() {
        if (ic) ImageCorrection::deleteInstance(ic);
        if (ctx) Context::deleteInstance(ctx);
    }
};

int NextPow2(int v) {
    int p = 1;
    while (p < v) p <<= 1;
    return p;
}

struct Stage {
    std::string name;
    std::string reference;
    std::function<void()> run;  // the library call
    std::function<void()> ref;  // its OpenCV reference (may be empty)
    std::vector<double> t, tr;
};

std::vector<Stage> MakeStages(Setup& s) {
    std::vector<Stage> st;
    const int32_t W = s.nv21.image.nWidth, H = s.nv21.image.nHeight;
    auto detect = [&s, W, H] {
        RegionCandidate c[4];
        uint16_t n = 0;
        s.ic->GetRegionCandidates(&s.nv21.image, Rect{0, 0, W, H}, 0, 4, &n, c);
    };
    auto areaRef = [&s, W, H] {
        const double f = 640.0 / std::max(W, H);
        cv::resize(s.nv21.Mat().rowRange(0, H), s.small, cv::Size(cvRound(W * f), cvRound(H * f)),
                   0, 0, cv::INTER_AREA);
    };
    auto warpRef = [&s] {
        cv::Mat out = s.warpedRef.Mat();
        cv::warpPerspective(s.frameRgb, out, s.H, out.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar(255, 255, 255));
    };
    auto cvtRef = [&s] { cv::cvtColor(s.pageNv21.Mat(), s.converted, cv::COLOR_YUV2RGB_NV21); };
    auto enhance = [&s](int32_t mode) {
        return [&s, mode] { s.ic->EnhanceImage(&s.pageNv21.image, 0, 0, mode, &s.enhanced.image); };
    };
    s.padded = cv::Mat::zeros(NextPow2(H), NextPow2(W), CV_32F);
    auto dftRef = [&s, W, H] {
        s.nv21.Mat().rowRange(0, H).convertTo(s.padded(cv::Rect(0, 0, W, H)), CV_32F);
        cv::dft(s.padded, s.spectrum, 0);
    };
    st.push_back(
        {"GetRegionCandidates NV21", "resize INTER_AREA luma -> 640", detect, areaRef, {}, {}});
    st.push_back({"GetRectifiedImages NV21->NV21",
                  "warpPerspective RGB",
                  [&s] { s.ic->GetRectifiedImages(&s.nv21.image, 1, &s.quad, &s.pageNv21.image); },
                  warpRef,
                  {},
                  {}});
    st.push_back({"GetRectifiedImages RGB888",
                  "warpPerspective RGB",
                  [&s] { s.ic->GetRectifiedImages(&s.rgb.image, 1, &s.quad, &s.pageRgb.image); },
                  warpRef,
                  {},
                  {}});
    st.push_back(
        {"EnhanceImage colour NV21", "cvtColor NV21->RGB of the page", enhance(2), cvtRef, {}, {}});
    st.push_back({"EnhanceImage colour RGB888",
                  "cvtColor NV21->RGB of the page",
                  [&s] { s.ic->EnhanceImage(&s.pageRgb.image, 0, 0, 2, &s.enhancedRgb.image); },
                  cvtRef,
                  {},
                  {}});
    st.push_back({"EnhanceImage whiteboard NV21",
                  "cvtColor NV21->RGB of the page",
                  enhance(0),
                  cvtRef,
                  {},
                  {}});
    st.push_back({"EnhanceImage automatic NV21",
                  "cvtColor NV21->RGB of the page",
                  enhance(1),
                  cvtRef,
                  {},
                  {}});
    st.push_back({"DetectMoirePattern NV21",
                  "dft of the padded luma",
                  [&s] {
                      uint8_t m = 0;
                      RegionCandidate r;
                      s.ic->DetectMoirePattern(&s.nv21.image, &m, &r);
                  },
                  dftRef,
                  {},
                  {}});
    // Runs right after the detection above (same frame), as an app does.
    st.push_back({"EnhanceImage de-moire after detection",
                  "dft of the padded luma",
                  [&s] {
                      if (s.demoired.storage.empty())
                          s.demoired.Allocate(s.nv21.image.nWidth, s.nv21.image.nHeight,
                                              FORMAT_NV21);
                      s.ic->EnhanceImage(&s.nv21.image, 0, 0, 4, &s.demoired.image);
                  },
                  dftRef,
                  {},
                  {}});
    // The clean-up modes (values 16-18; a library without them runs the
    // automatic mode there).
    const std::pair<const char*, int32_t> cleanModes[] = {
        {"clean", 16}, {"clean grey", 17}, {"black-white", 18}};
    for (const auto& m : cleanModes) {
        const int32_t mode = m.second;
        st.push_back({std::string("EnhanceImage ") + m.first + " NV21",
                      "cvtColor NV21->RGB of the page",
                      enhance(mode),
                      cvtRef,
                      {},
                      {}});
        st.push_back(
            {std::string("EnhanceImage ") + m.first + " RGB888",
             "cvtColor NV21->RGB of the page",
             [&s, mode] { s.ic->EnhanceImage(&s.pageRgb.image, 0, 0, mode, &s.enhancedRgb.image); },
             cvtRef,
             {},
             {}});
    }
    return st;
}

// Peak resident growth (MiB) of `op` run in a forked child.
double PeakGrowthMb(const std::function<void()>& prepare, const std::function<void()>& op) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Every large block from the system, as in a fresh process: the
        // parent's freed heap cannot hide the child's needs.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        malloc_trim(0);
        prepare();
        // What the preparation freed (the previous object's blocks, which
        // the parent had made resident) goes back too: reused, it would
        // hide the operation's needs.
        malloc_trim(0);
        double growth = -1;
        if (ResetPeak()) {
            long rss0, peak0, rss1, peak1;
            ReadMemory(rss0, peak0);
            op();
            ReadMemory(rss1, peak1);
            growth = (peak1 - rss0) / 1024.0;
        }
        if (write(fds[1], &growth, sizeof growth) != sizeof growth) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double growth = -1;
    if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return growth;
}

std::string g_only;  // run only the stages whose name contains this text

void RunSize(int32_t w, int32_t h, int rounds, bool memory, bool tsv, const std::string& photo) {
    Setup s;
    if (!s.Build(w, h, photo)) {
        fprintf(stderr, "set-up failed at %dx%d\n", w, h);
        return;
    }
    std::vector<Stage> stages = MakeStages(s);
    if (!g_only.empty()) {
        std::vector<Stage> kept;
        for (Stage& st : stages)
            if (st.name.find(g_only) != std::string::npos) kept.push_back(st);
        stages.swap(kept);
    }
    // One warm-up round, then the measured ones.
    for (int r = -1; r < rounds; ++r) {
        for (Stage& st : stages) {
            const double t0 = NowMs();
            st.run();
            const double t1 = NowMs();
            if (st.ref) st.ref();
            const double t2 = NowMs();
            if (r >= 0) {
                st.t.push_back(t1 - t0);
                st.tr.push_back(t2 - t1);
            }
        }
    }
    printf("\n%d x %d frame, page %d x %d, median of %d interleaved rounds, one thread\n", w, h,
           s.dims.nWidth, s.dims.nHeight, rounds);
    if (tsv) {
        printf("stage\tms\treference\tref_ms\tratio\n");
    } else {
        printf("%-40s %9s   %-34s %9s %7s\n", "stage", "ms", "reference", "ms", "ratio");
    }
    for (Stage& st : stages) {
        const double a = Median(st.t), b = Median(st.tr);
        if (tsv)
            printf("%s\t%.2f\t%s\t%.2f\t%.2f\n", st.name.c_str(), a, st.reference.c_str(), b,
                   b > 0 ? a / b : 0);
        else
            printf("%-40s %9.2f   %-34s %9.2f %6.2fx\n", st.name.c_str(), a, st.reference.c_str(),
                   b, b > 0 ? a / b : 0);
    }
    if (!memory) return;
    printf("peak resident memory growth (MiB), each operation in a fresh child process:\n");
    const auto none = [] {};
    auto report = [&](const char* name, const std::function<void()>& prepare,
                      const std::function<void()>& op) {
        const double mb = PeakGrowthMb(
            [&] {
                s.FreshObject();
                prepare();
            },
            op);
        printf("  %-48s %8.1f\n", name, mb);
        fflush(stdout);
    };
    // The detection that a de-moiré follows (found by name: --only may have
    // left out other stages).
    std::function<void()> detection = none;
    for (Stage& st : stages)
        if (st.name.rfind("DetectMoirePattern", 0) == 0) detection = st.run;
    for (Stage& st : stages) {
        if (st.name.find("after detection") != std::string::npos) {
            report(st.name.c_str(), detection, st.run);
        } else {
            report(st.name.c_str(), none, st.run);
        }
    }
    if (!g_only.empty()) return;  // the whole scan only with every stage
    // A whole scan of the NV21 frame: the caller's page and output blocks are
    // allocated inside the measured span, as orva-scan does.
    report("whole scan (detect, dims, rectify, enhance auto)", none, [&s] {
        const int32_t W = s.nv21.image.nWidth, H = s.nv21.image.nHeight;
        RegionCandidate c[4];
        uint16_t n = 0;
        s.ic->GetRegionCandidates(&s.nv21.image, Rect{0, 0, W, H}, 0, 4, &n, c);
        Rect d{};
        s.ic->GetRecitifiedImageDims(&s.nv21.image, 1, n ? c : &s.quad, 0, &d);
        Frame page, out;
        page.Allocate(d.nWidth, d.nHeight, FORMAT_NV21);
        out.Allocate(d.nWidth, d.nHeight, FORMAT_NV21);
        s.ic->GetRectifiedImages(&s.nv21.image, 1, n ? c : &s.quad, &page.image);
        s.ic->EnhanceImage(&page.image, 0, 0, 1, &out.image);
    });
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    bool memory = true, tsv = false;
    std::string photo;
    std::vector<std::pair<int, int>> sizes = {{1920, 1080}, {4000, 3000}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, atoi(argv[++i]));
        } else if (a == "--no-memory") {
            memory = false;
        } else if (a == "--tsv") {
            tsv = true;
        } else if (a == "--only" && i + 1 < argc) {
            g_only = argv[++i];
        } else if (a == "--photo" && i + 1 < argc) {
            photo = argv[++i];
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::string list = argv[++i];
            size_t pos = 0;
            while (pos < list.size()) {
                size_t end = list.find(',', pos);
                if (end == std::string::npos) end = list.size();
                int w = 0, h = 0;
                if (sscanf(list.substr(pos, end - pos).c_str(), "%dx%d", &w, &h) == 2 && w > 1 &&
                    h > 1)
                    sizes.push_back({w, h});
                pos = end + 1;
            }
        } else {
            fprintf(stderr,
                    "usage: %s [--rounds N] [--sizes WxH,...] [--photo PATH] [--no-memory] "
                    "[--tsv] [--only TEXT]\n",
                    argv[0]);
            return 2;
        }
    }
    cv::setNumThreads(1);
    for (const auto& wh : sizes) RunSize(wh.first, wh.second, rounds, memory, tsv, photo);
    return 0;
}

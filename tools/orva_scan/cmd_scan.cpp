// orva-scan scan: the typical scan of one photo or of many.
//
//   orva-scan scan IMAGE -o PAGE.png [--enhance auto|whiteboard|color|demoire|none]
//                  [--overlay FOUND.png] [--format rgb|nv21] [--max N] [--json]
//   orva-scan scan DIR_OR_FILES... -o OUTDIR [--jobs N] [same options]
//
// Only the public interface is used: GetRegionCandidates, GetRecitifiedImageDims,
// GetRectifiedImages, DetectMoirePattern and EnhanceImage.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/candidates_json.h"
#include "common/toolkit.h"
#include "orva/image_correction.h"
#include "orva_scan/command.h"

namespace {

using orvatool::NowMs;

struct ScanOptions {
    std::string enhance = "auto";
    int32_t format = ORVA::FORMAT_NV21;
    int maxCandidates = 4;
    std::string overlayPath;  // single-photo mode only
};

struct ScanResult {
    std::string path;
    std::string pagePath;
    int imageWidth = 0, imageHeight = 0;
    ORVA::Status status = ORVA::SUCCESS;
    std::string error;       // message when the scan failed
    int exitCode = orvascan::EXIT_OK;
    std::vector<ORVA::RegionCandidate> candidates;
    int pageWidth = 0, pageHeight = 0;
    std::string enhanceUsed = "none";
    int moire = -1;  // -1 not asked, 0 / 1 verdict
    double tDecode = 0, tDetect = 0, tDims = 0, tRectify = 0, tEnhance = 0, tEncode = 0;
};

int32_t EnhanceModeValue(const std::string& name) {
    if (name == "whiteboard") return ORVA::ENHANCE_MODE_WHITEBOARD;
    if (name == "color") return ORVA::ENHANCE_MODE_COLOR_DOCUMENT;
    if (name == "demoire") return ORVA::ENHANCE_MODE_DEMOIRE;
    return ORVA::ENHANCE_MODE_AUTO;
}

ScanResult Fail(ScanResult r, int code, const std::string& message) {
    r.exitCode = code;
    r.error = message;
    return r;
}

// Runs the whole scan of one photo with one image-correction object.
ScanResult ScanOne(ORVA::ImageCorrection* ic, const std::string& path,
                   const std::string& pagePath, const ScanOptions& opt) {
    ScanResult r;
    r.path = path;
    r.pagePath = pagePath;
    double t0 = NowMs();
    cv::Mat rgb;
    std::string error;
    orvatool::OwnedImage frame;
    if (!orvatool::LoadFrame(path, opt.format, rgb, frame, error))
        return Fail(r, orvascan::EXIT_BAD_INPUT, error);
    r.imageWidth = frame.get()->nWidth;
    r.imageHeight = frame.get()->nHeight;
    r.tDecode = NowMs() - t0;

    // 1. Find the page.
    ORVA::Rect roi{0, 0, frame.get()->nWidth, frame.get()->nHeight};
    r.candidates.assign(size_t(std::max(1, opt.maxCandidates)), ORVA::RegionCandidate{});
    uint16_t n = 0;
    t0 = NowMs();
    r.status = ic->GetRegionCandidates(frame.get(), roi, 0, opt.maxCandidates, &n,
                                       r.candidates.data());
    r.tDetect = NowMs() - t0;
    r.candidates.resize(r.status == ORVA::SUCCESS ? n : 0);
    if (r.status != ORVA::SUCCESS)
        return Fail(r, orvascan::EXIT_FAILED_STAGE,
                    std::string("GetRegionCandidates: ") + orvatool::StatusName(r.status));
    if (n == 0) return Fail(r, orvascan::EXIT_FAILED_STAGE, "no page candidate found");

    // 2. Its upright size.
    ORVA::Rect dims{};
    t0 = NowMs();
    r.status = ic->GetRecitifiedImageDims(frame.get(), 1, &r.candidates[0], 0, &dims);
    r.tDims = NowMs() - t0;
    if (r.status != ORVA::SUCCESS)
        return Fail(r, orvascan::EXIT_FAILED_STAGE,
                    std::string("GetRecitifiedImageDims: ") + orvatool::StatusName(r.status));

    // 3. The flat page, in the frame's format (RGB for anything but NV21).
    const int32_t pageFormat =
        opt.format == ORVA::FORMAT_NV21 ? ORVA::FORMAT_NV21 : ORVA::FORMAT_RGB888;
    orvatool::DeviceImage flat;
    if (!flat.Allocate(dims.nWidth, dims.nHeight, pageFormat))
        return Fail(r, orvascan::EXIT_FAILED_STAGE, "cannot allocate the page image");
    t0 = NowMs();
    r.status = ic->GetRectifiedImages(frame.get(), 1, &r.candidates[0], &flat.image);
    r.tRectify = NowMs() - t0;
    if (r.status != ORVA::SUCCESS)
        return Fail(r, orvascan::EXIT_FAILED_STAGE,
                    std::string("GetRectifiedImages: ") + orvatool::StatusName(r.status));
    r.pageWidth = flat.image.nWidth;
    r.pageHeight = flat.image.nHeight;

    // 4. Enhancement, with the moiré test first where it decides the mode.
    const ORVA::Image* page = &flat.image;
    orvatool::DeviceImage enhanced;
    if (opt.enhance != "none") {
        int32_t mode = EnhanceModeValue(opt.enhance);
        t0 = NowMs();
        if (opt.enhance == "auto" || opt.enhance == "demoire") {
            uint8_t isMoire = 0;
            ORVA::Status ms = ic->DetectMoirePattern(&flat.image, &isMoire, nullptr);
            r.moire = ms == ORVA::SUCCESS ? int(isMoire != 0) : -1;
            if (opt.enhance == "auto" && r.moire == 1) mode = ORVA::ENHANCE_MODE_DEMOIRE;
        }
        if (!enhanced.Allocate(flat.image.nWidth, flat.image.nHeight, pageFormat))
            return Fail(r, orvascan::EXIT_FAILED_STAGE, "cannot allocate the enhanced image");
        r.status = ic->EnhanceImage(&flat.image, 0, 0, mode, &enhanced.image);
        r.tEnhance = NowMs() - t0;
        if (r.status != ORVA::SUCCESS)
            return Fail(r, orvascan::EXIT_FAILED_STAGE,
                        std::string("EnhanceImage: ") + orvatool::StatusName(r.status));
        r.enhanceUsed = mode == ORVA::ENHANCE_MODE_DEMOIRE  ? "demoire"
                        : mode == ORVA::ENHANCE_MODE_WHITEBOARD ? "whiteboard"
                        : mode == ORVA::ENHANCE_MODE_COLOR_DOCUMENT ? "color"
                                                                    : "auto";
        page = &enhanced.image;
    }

    // 5. Encode.
    t0 = NowMs();
    cv::Mat pageRgb;
    if (!orvatool::ImageToRgb(*page, pageRgb, error) ||
        !orvatool::SaveRgb(pagePath, pageRgb, error))
        return Fail(r, orvascan::EXIT_OUTPUT, error);
    if (!opt.overlayPath.empty()) {
        cv::Mat overlay = rgb.clone();
        orvatool::DrawCandidatesOverlay(overlay, r.candidates);
        if (!orvatool::SaveRgb(opt.overlayPath, overlay, error))
            return Fail(r, orvascan::EXIT_OUTPUT, error);
    }
    r.tEncode = NowMs() - t0;
    return r;
}

std::string ResultJson(const ScanResult& r, const ScanOptions& opt) {
    std::ostringstream os;
    os << "{\"image\":{\"path\":\"" << orvatool::JsonEscape(r.path) << "\",\"width\":"
       << r.imageWidth << ",\"height\":" << r.imageHeight << ",\"format\":\""
       << orvatool::FormatName(opt.format) << "\"},\"status\":\""
       << orvatool::StatusName(r.status) << "\"";
    if (!r.error.empty()) os << ",\"error\":\"" << orvatool::JsonEscape(r.error) << "\"";
    os << ",\"candidates\":" << orvatool::CandidatesJson(r.candidates);
    if (r.pageWidth > 0 && r.exitCode == orvascan::EXIT_OK)
        os << ",\"page\":{\"path\":\"" << orvatool::JsonEscape(r.pagePath) << "\",\"width\":"
           << r.pageWidth << ",\"height\":" << r.pageHeight << "}";
    else
        os << ",\"page\":null";
    os << ",\"enhance\":\"" << r.enhanceUsed << "\",\"moire\":"
       << (r.moire < 0 ? "null" : r.moire ? "true" : "false");
    char timing[256];
    std::snprintf(timing, sizeof timing,
                  ",\"timing_ms\":{\"decode\":%.2f,\"detect\":%.2f,\"dims\":%.2f,\"rectify\":%.2f,"
                  "\"enhance\":%.2f,\"encode\":%.2f}}",
                  r.tDecode, r.tDetect, r.tDims, r.tRectify, r.tEnhance, r.tEncode);
    os << timing;
    return os.str();
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasImageExtension(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const char* ext : {".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff", ".webp"}) {
        size_t n = std::strlen(ext);
        if (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0) return true;
    }
    return false;
}

std::vector<std::string> CollectInputs(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (const std::string& a : args) {
        if (!IsDirectory(a)) {
            files.push_back(a);
            continue;
        }
        std::vector<std::string> inDir;
        if (DIR* d = opendir(a.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name[0] != '.' && HasImageExtension(name)) inDir.push_back(a + "/" + name);
            }
            closedir(d);
        }
        std::sort(inDir.begin(), inDir.end());
        files.insert(files.end(), inDir.begin(), inDir.end());
    }
    return files;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool MakeDirs(const std::string& dir) {
    std::string partial;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!partial.empty() && !IsDirectory(partial) && mkdir(partial.c_str(), 0755) != 0)
                return false;
        }
        if (i < dir.size()) partial += dir[i];
    }
    return IsDirectory(dir);
}

void PrintHuman(const ScanResult& r) {
    if (r.exitCode != orvascan::EXIT_OK) {
        std::fprintf(stderr, "orva-scan: %s: %s\n", r.path.c_str(), r.error.c_str());
        return;
    }
    std::printf("%s: %d x %d, %zu candidate%s, best cost %.3f\n", r.path.c_str(), r.imageWidth,
                r.imageHeight, r.candidates.size(), r.candidates.size() == 1 ? "" : "s",
                r.candidates.empty() ? 0.0 : double(r.candidates[0].cost));
    std::printf("page: %s (%d x %d), enhance %s%s\n", r.pagePath.c_str(), r.pageWidth,
                r.pageHeight, r.enhanceUsed.c_str(),
                r.moire == 1 ? " (moire found)" : r.moire == 0 ? " (no moire)" : "");
    std::printf("timing ms: decode %.1f, detect %.1f, dims %.2f, rectify %.1f, enhance %.1f, "
                "encode %.1f\n",
                r.tDecode, r.tDetect, r.tDims, r.tRectify, r.tEnhance, r.tEncode);
}

int RunBatch(const std::vector<std::string>& files, const std::string& outDir, int jobs,
             const ScanOptions& opt, bool json) {
    if (!MakeDirs(outDir)) {
        std::fprintf(stderr, "orva-scan: cannot create output folder '%s'\n", outDir.c_str());
        return orvascan::EXIT_OUTPUT;
    }
    const std::string summaryPath = outDir + "/summary.jsonl";
    FILE* summary = std::fopen(summaryPath.c_str(), "w");
    if (summary == nullptr) {
        std::fprintf(stderr, "orva-scan: cannot write '%s'\n", summaryPath.c_str());
        return orvascan::EXIT_OUTPUT;
    }
    // Pages are named after the photo; names that clash (a.jpg and a.png, or
    // the same name in two folders) get the input's position appended.
    std::map<std::string, int> uses;
    for (const std::string& f : files) ++uses[BaseName(f)];
    std::vector<std::string> pagePaths;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string base = BaseName(files[i]);
        pagePaths.push_back(outDir + "/" + base +
                            (uses[base] > 1 ? "_" + std::to_string(i + 1) : std::string()) +
                            ".png");
    }
    ORVA::Context* ctx = ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT);
    const bool tty = isatty(fileno(stderr)) != 0;
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    size_t done = 0;
    std::mutex mu;
    const double start = NowMs();

    auto worker = [&]() {
        ORVA::ImageCorrection* ic = ORVA::ImageCorrection::newInstance(ctx, ORVA::IMAGE_MODE_DEFAULT);
        bool ready = ic != nullptr && ic->Init() == ORVA::SUCCESS;
        for (size_t i = next++; i < files.size(); i = next++) {
            const std::string& pagePath = pagePaths[i];
            ScanResult r = ready ? ScanOne(ic, files[i], pagePath, opt)
                                 : Fail(ScanResult{}, orvascan::EXIT_FAILED_STAGE, "Init failed");
            r.path = files[i];
            if (r.exitCode != orvascan::EXIT_OK) ++failed;
            std::lock_guard<std::mutex> lock(mu);
            std::fprintf(summary, "%s\n", ResultJson(r, opt).c_str());
            ++done;
            double elapsed = (NowMs() - start) / 1000.0;
            double rate = elapsed > 0 ? done / elapsed : 0;
            if (json) {
                std::printf("%s\n", ResultJson(r, opt).c_str());
            } else if (tty) {
                const int width = 30;
                int filled = int(width * done / files.size());
                std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu  %.2f photos/s  failed %d ",
                             filled, "##############################", width - filled, "", done,
                             files.size(), rate, failed.load());
            } else {
                std::fprintf(stderr, "%zu/%zu %s %s %.2f photos/s\n", done, files.size(),
                             r.exitCode == orvascan::EXIT_OK ? "ok" : "FAILED", files[i].c_str(),
                             rate);
            }
            if (r.exitCode != orvascan::EXIT_OK && !json && tty)
                std::fprintf(stderr, "\norva-scan: %s: %s\n", files[i].c_str(), r.error.c_str());
        }
        ORVA::ImageCorrection::deleteInstance(ic);
    };

    jobs = std::max(1, std::min<int>(jobs, int(files.size())));
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    ORVA::Context::deleteInstance(ctx);
    std::fclose(summary);
    double elapsed = (NowMs() - start) / 1000.0;
    if (tty && !json) std::fprintf(stderr, "\n");
    std::fprintf(stderr, "orva-scan: %zu photos, %d failed, %.1f s, %.2f photos/s; summary in %s\n",
                 files.size(), failed.load(), elapsed, elapsed > 0 ? files.size() / elapsed : 0.0,
                 summaryPath.c_str());
    return failed.load() == 0 ? orvascan::EXIT_OK : orvascan::EXIT_FAILED_STAGE;
}

int RunScan(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, {"json"});
    const std::vector<std::string> known = {"output", "enhance", "overlay", "format",
                                            "max",    "json",    "jobs"};
    auto usage = []() {
        std::fprintf(stderr,
                     "usage: orva-scan scan IMAGE -o PAGE.png [--enhance auto|whiteboard|color|"
                     "demoire|none] [--overlay FOUND.png] [--format rgb|nv21] [--max N] [--json]\n"
                     "       orva-scan scan DIR_OR_FILES... -o OUTDIR [--jobs N] [options]\n");
        return orvascan::EXIT_USAGE;
    };
    if (!args.ok()) {
        std::fprintf(stderr, "orva-scan: %s\n", args.error().c_str());
        return usage();
    }
    for (const std::string& u : args.Unknown(known)) {
        std::fprintf(stderr, "orva-scan: unknown option --%s\n", u.c_str());
        return usage();
    }
    if (args.Positional().empty() || !args.Has("output")) return usage();

    ScanOptions opt;
    opt.enhance = args.Get("enhance", "auto");
    if (opt.enhance != "auto" && opt.enhance != "whiteboard" && opt.enhance != "color" &&
        opt.enhance != "demoire" && opt.enhance != "none") {
        std::fprintf(stderr, "orva-scan: unknown --enhance '%s'\n", opt.enhance.c_str());
        return usage();
    }
    opt.format = orvatool::ParseFormat(args.Get("format", "nv21"));
    if (opt.format != ORVA::FORMAT_NV21 && opt.format != ORVA::FORMAT_RGB888) {
        std::fprintf(stderr, "orva-scan: --format must be rgb or nv21\n");
        return usage();
    }
    opt.maxCandidates = args.GetInt("max", 4);
    if (opt.maxCandidates < 1 || opt.maxCandidates > 1000) {
        std::fprintf(stderr, "orva-scan: --max must be 1..1000\n");
        return usage();
    }
    const bool json = args.Has("json");
    const std::string output = args.Get("output");

    bool batch = args.Positional().size() > 1 || IsDirectory(args.Positional()[0]);
    if (batch) {
        if (args.Has("overlay")) {
            std::fprintf(stderr, "orva-scan: --overlay is for a single photo\n");
            return usage();
        }
        std::vector<std::string> files = CollectInputs(args.Positional());
        if (files.empty()) {
            std::fprintf(stderr, "orva-scan: no photos found\n");
            return orvascan::EXIT_BAD_INPUT;
        }
        unsigned hw = std::thread::hardware_concurrency();
        return RunBatch(files, output, args.GetInt("jobs", hw ? int(hw) : 1), opt, json);
    }

    opt.overlayPath = args.Get("overlay");
    ScanResult r;
    {
        orvatool::Session session;
        if (!session.Open())
            r = Fail(ScanResult{}, orvascan::EXIT_FAILED_STAGE, "Init failed");
        else
            r = ScanOne(session.ic, args.Positional()[0], output, opt);
    }
    r.path = args.Positional()[0];
    if (json) {
        std::printf("%s\n", ResultJson(r, opt).c_str());
        if (r.exitCode != orvascan::EXIT_OK)
            std::fprintf(stderr, "orva-scan: %s: %s\n", r.path.c_str(), r.error.c_str());
    } else {
        PrintHuman(r);
    }
    return r.exitCode;
}

}  // namespace

ORVA_SCAN_COMMAND(kScan, "scan",
                  "IMAGE -o PAGE.png [--enhance auto|whiteboard|color|demoire|none] "
                  "[--overlay FOUND.png] [--format rgb|nv21] [--max N] [--json]  |  "
                  "DIR_OR_FILES... -o OUTDIR [--jobs N]",
                  "find the page, flatten and enhance it; many photos with a worker pool",
                  RunScan);

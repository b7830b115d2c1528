// orva-scan scan: the typical scan of one photo or of many.
//
//   orva-scan scan IMAGE -o PAGE.png|.jpg|.tif [options]
//   orva-scan scan DIR_OR_FILES... -o OUTDIR [--jobs N] [batch options] [options]
//
// The options are read here into one ScanOptions; scan_page.cpp scans a
// photo and reports it, scan_batch.cpp runs the batch.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/toolkit.h"
#include "orva/image_correction.h"
#include "orva_scan/command.h"
#include "orva_scan/scan_batch.h"
#include "orva_scan/scan_page.h"

namespace {

using namespace orvascan;

// One text for both forms of the command, a single photo and a batch. It serves the registry entry
// at the end and Usage(), which puts the program and command names in front.
constexpr const char* kUsage =
    "IMAGE -o PAGE.png|.jpg|.tif|.pdf "
    "[--enhance auto-clean|auto|whiteboard|color|demoire|clean|grey|bw|none] "
    "[--moire auto|off] [--orient auto|off] [--ocr LANG [--text OUT.txt]] [--dpi N] "
    "[--lossless] [--overlay FOUND.png] [--format rgb|nv21] [--max N] "
    "[--detector robust|spec (default robust)] [--inset PCT] "
    "[--quality N] [--max-pixels N] [--json]  |  "
    "DIR_OR_FILES... -o OUTDIR|OUT.pdf [--jobs N [--force-jobs]] [--page-format png|jpg] "
    "[--overlay DIR] [--skip-existing] [same options]";

// Options that stand alone; those in kKnown but not here take a value. A new switch has to be
// entered in both lists.
const std::vector<std::string> kFlags = {"json", "force-jobs", "skip-existing", "lossless"};
const std::vector<std::string> kKnown = {
    "output",  "enhance",    "moire", "overlay",     "format",   "max",        "inset",
    "quality", "max-pixels", "jobs",  "page-format", "json",     "force-jobs", "skip-existing",
    "orient",  "ocr",        "text",  "dpi",         "lossless", "detector"};

// An empty message prints the usage alone, for a command line that merely lacks its photo or
// output.
int Usage(const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "orva-scan: %s\n", message.c_str());
    std::fprintf(stderr, "usage: orva-scan scan %s\n", kUsage);
    return EXIT_USAGE;
}

// A path that does not exist counts as no directory, so a mistyped folder is handled as a single
// photo. stat follows symbolic links, so a link to a folder is a folder.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares device and inode instead of the text, so "a.jpg", "./a.jpg" and a link to it all match.
// An output that does not exist yet makes stat fail and gives false, as it cannot be the photo.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Reads every option into `opt`; returns an error message, empty when all
// are valid.
std::string ReadOptions(const orvatool::Args& args, bool batch, ScanOptions& opt) {
    // "auto-clean" and "none" are choices of the scan itself, so they are let through before the
    // name is looked up among the library's modes.
    opt.enhance = args.Get("enhance", "auto-clean");
    if (opt.enhance != "auto-clean" && opt.enhance != "none" &&
        orvatool::EnhanceModeByName(opt.enhance) < 0)
        return "unknown --enhance '" + opt.enhance + "'";
    const std::string moire = args.Get("moire", "off");
    if (moire != "auto" && moire != "off") return "--moire must be auto or off";
    opt.moireAuto = moire == "auto";
    opt.format = orvatool::ParseFormat(args.Get("format", "nv21"));
    if (opt.format != ORVA::FORMAT_NV21 && opt.format != ORVA::FORMAT_RGB888)
        return "--format must be rgb or nv21";
    opt.detector = orvatool::ParseDetector(args.Get("detector", orvatool::kDefaultDetector));
    if (opt.detector < 0) return "--detector must be spec or robust";
    // v is shared by all the numeric options, so each value must be copied into opt before the
    // next GetIntIn call.
    long long v = 0;
    std::string e = args.GetIntIn("max", 4, 1, 1000, v);
    if (!e.empty()) return e;
    opt.maxCandidates = int(v);
    if (!(e = args.GetIntIn("quality", 90, 1, 100, v)).empty()) return e;
    opt.jpegQuality = int(v);
    if (!(e = args.GetIntIn("max-pixels", orvatool::kDefaultMaxPixels, 1, 1LL << 40, v)).empty())
        return e;
    opt.maxPixels = v;
    if (!(e = args.GetIntIn("inset", 0, 0, 20, v)).empty()) return e;
    opt.insetPercent = double(v);
    opt.json = args.Has("json");
    const std::string orient = args.Get("orient", "auto");
    if (orient != "auto" && orient != "off") return "--orient must be auto or off";
    opt.orient = orient == "auto";
    // Lower-case letters, "_" and "+" are allowed: "deu+eng" passes, while "Eng", "en-US" or
    // anything with a slash or dot is refused. An empty ocrLanguage means no text is read, which
    // the --text test below relies on.
    if (args.Has("ocr")) {
        opt.ocrLanguage = args.Get("ocr");
        if (opt.ocrLanguage.empty() ||
            opt.ocrLanguage.find_first_not_of("abcdefghijklmnopqrstuvwxyz_+") != std::string::npos)
            return "--ocr takes a language code such as eng or deu+eng";
    }
    opt.textPath = args.Get("text");
    if (!opt.textPath.empty() && opt.ocrLanguage.empty()) return "--text needs --ocr LANG";
    if (!(e = args.GetIntIn("dpi", 0, 1, 10000, v)).empty()) return e;
    // The default of 0 lies outside the accepted range 1 to 10000, so 0.0 can only mean that --dpi
    // was not given.
    opt.dpi = args.Has("dpi") ? double(v) : 0.0;
    opt.lossless = args.Has("lossless");
    const std::string output = args.Get("output");
    opt.pdf = orvatool::IsPdfPath(output);
    // Needs opt.pdf from the line above. Presence is tested with Has, so a --dpi for a picture
    // file is refused and not silently dropped.
    if ((opt.lossless || args.Has("dpi")) && !opt.pdf)
        return "--dpi and --lossless are for a PDF (-o OUT.pdf)";

    // hardware_concurrency() may return 0 when the count is unknown; the max keeps both the
    // default number of jobs and the cap above zero.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (!(e = args.GetIntIn("jobs", cores, 1, 100000, v)).empty()) return e;
    opt.jobs = int(v);
    // With 4 cores the cap is 8, so --jobs 20 becomes 8 unless --force-jobs is given. The default
    // equals the number of cores and never reaches the cap. Capping is a notice on stderr, not an
    // error.
    const int cap = int(2 * cores);
    if (opt.jobs > cap && !args.Has("force-jobs")) {
        std::fprintf(stderr,
                     "orva-scan: --jobs %d capped at %d (twice the %u cores); --force-jobs "
                     "keeps it\n",
                     opt.jobs, cap, cores);
        opt.jobs = cap;
    }
    opt.pageFormat = args.Get("page-format", "png");
    if (opt.pageFormat != "png" && opt.pageFormat != "jpg")
        return "--page-format must be png or jpg";
    opt.skipExisting = args.Has("skip-existing");

    // --overlay changes its meaning here: a folder for a batch, one picture file for a single
    // photo. Only the matching field of opt is filled.
    if (batch) {
        opt.overlayDir = args.Get("overlay");
        if (opt.pdf && opt.skipExisting) return "--skip-existing is for a batch into a folder";
        if (!opt.pdf && !opt.textPath.empty())
            return "--text is for one photo or a PDF; a batch into a folder writes NAME.txt beside "
                   "each page";
        opt.textBesidePages = !opt.pdf;
    } else {
        // These options have no effect on a single photo, so giving one is an error. Their values
        // were already checked above, and a bad value is therefore reported first.
        for (const char* name : {"jobs", "force-jobs", "page-format", "skip-existing"})
            if (args.Has(name))
                return std::string("--") + name + " is for a batch (a folder or several photos)";
        opt.overlayPath = args.Get("overlay");
        // The extension is checked now so that a name that cannot be written is refused before the
        // photo is scanned. An overlay is always a picture, so .pdf is not accepted for it.
        if (!orvatool::IsPageExtension(output) && !opt.pdf)
            return "cannot write " + output +
                   ": unsupported extension (use .png, .jpg, .tif, .pdf)";
        if (!opt.overlayPath.empty() && !orvatool::IsPageExtension(opt.overlayPath))
            return "cannot write " + opt.overlayPath +
                   ": unsupported extension (use .png, .jpg, .tif)";
    }
    return "";
}

int RunScan(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, kFlags);
    const std::string fault = args.Check(kKnown);
    if (!fault.empty()) return Usage(fault);
    if (args.Positional().empty() || !args.Has("output")) return Usage("");
    const std::vector<std::string>& inputs = args.Positional();
    // Must be known before ReadOptions, which checks and stores several options differently for a
    // batch. A folder is a batch even if it holds just one photo.
    const bool batch = inputs.size() > 1 || IsDirectory(inputs[0]);
    ScanOptions opt;
    const std::string bad = ReadOptions(args, batch, opt);
    if (!bad.empty()) return Usage(bad);
    const std::string output = args.Get("output");

    if (batch) {
        // files is the expanded list of photos, inputs the words as typed; RunBatch gets both.
        std::vector<std::string> files = CollectInputs(inputs);
        if (files.empty()) {
            std::fprintf(stderr, "orva-scan: no photos found\n");
            return EXIT_BAD_INPUT;
        }
        return RunBatch(files, inputs, output, opt);
    }

    const std::string& photo = inputs[0];
    // Every file this run may write is compared with the photo before any work starts, since
    // writing over it would destroy the input. Overlay and text paths are empty when not requested
    // and are skipped.
    for (const std::string& out : {output, opt.overlayPath, opt.textPath}) {
        if (!out.empty() && SameFile(out, photo)) {
            std::fprintf(stderr, "orva-scan: %s is the input photo; choose another output\n",
                         out.c_str());
            return EXIT_USAGE;
        }
    }
    // One photo: the OCR engines are loaded by the stages that use them.
    opt.onePhoto = true;
    // Declared outside the session's block, so the engines outlive the session and the ScanOne
    // call that uses them through a pointer.
    PageEngines engines;
    std::string error;
    if (!engines.Open(opt, error)) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return EXIT_FAILED_STAGE;
    }
    ScanResult r;
    {
        orvatool::Session session;
        const bool opened = session.Open();
        // From the process start to here: loading, arguments, Init.
        const double startup = orvatool::ProcessElapsedMs();
        // A failed Init is turned into an ordinary failed result, so it goes through the same JSON
        // or text report and exit code as a failed scan.
        r = opened ? ScanOne(session.ic, photo, output, opt.overlayPath, opt, &engines)
                   : FailedResult(photo, "ERROR_INIT_FAILED", EXIT_FAILED_STAGE, "Init failed");
        // Set after the assignment to r, which replaces the whole result and would wipe an earlier
        // value.
        r.tStartup = startup;
    }
    // A missing OCR engine is the tool's set-up, not the photo's result.
    if (r.engineMissing) {
        std::fprintf(stderr, "orva-scan: %s\n", r.error.c_str());
        return EXIT_FAILED_STAGE;
    }
    if (opt.json) {
        std::printf("%s\n", ResultJson(r, opt).c_str());
        // stdout is buffered, so a full disk or a closed pipe may only show at the flush. Checking
        // it keeps a caller from taking a lost result for a success.
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "orva-scan: cannot write the result: %s\n", std::strerror(errno));
            return EXIT_OUTPUT;
        }
        // The JSON goes to stdout even for a failed scan; this extra line tells a person at the
        // terminal what went wrong without disturbing the parsed output.
        if (r.exitCode != EXIT_OK) std::fprintf(stderr, "%s\n", FailureLine(r).c_str());
    } else {
        PrintResult(r);
    }
    return r.exitCode;
}

}  // namespace

ORVA_SCAN_COMMAND(kScan, "scan", kUsage,
                  "find the page, flatten, enhance and turn it upright, read its text; "
                  "many photos with a worker pool, into a folder or one PDF",
                  RunScan);

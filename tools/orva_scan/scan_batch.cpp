/*
 * Turns a list of photos into scanned pages using a pool of threads, and keeps a JSON-lines
 * summary of the results. RunBatch checks the folders, takes a lock, fixes the output names and
 * decides what to skip before it starts the workers. They claim photos through a shared atomic
 * counter, scan without holding a lock, then record the result under one mutex. Results arrive in
 * whatever order the scans end, so the summary and the PDF pages are stored by input index and
 * come out in input order. Ctrl-C only sets a flag, which the workers read between photos.
 */
#include "orva_scan/scan_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/toolkit.h"

namespace orvascan {

namespace {

using orvatool::NowMs;

// Set by Ctrl-C, read by the workers (a lock-free atomic: safe in a signal
// handler and between threads).
std::atomic<bool> g_interrupted{false};
// An atomic that used a lock inside could deadlock when the signal handler interrupts a thread
// holding that lock.
static_assert(std::atomic<bool>::is_always_lock_free, "the Ctrl-C flag must be lock-free");

void OnInterrupt(int) {
    g_interrupted = true;
    // A second Ctrl-C ends the process at once.
    signal(SIGINT, SIG_DFL);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Goes by the name alone, ignoring case, so "A.JPG" matches. The strict size test wants at least
// one character before the extension: a file called just "jpg" or ".jpg" is not taken.
bool HasImageExtension(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const char* ext : {".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff", ".webp"}) {
        size_t n = std::strlen(ext);
        if (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0) return true;
    }
    return false;
}

// Drops the folders and the last extension: "in/a.b.jpg" gives "a.b". A name whose only dot comes
// first, such as ".jpg", stays whole, as cutting there would leave an empty name.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// "in/a.jpg" gives "in", "a.jpg" gives "." and "/a.jpg" gives "/", so the result is never empty
// for these forms and can go to stat or be joined with a file name.
std::string ParentDir(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Compares device and inode rather than text, so "out", "./out" and a symbolic link to it count as
// one. False when either path does not exist.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The lines of an earlier summary, by the escaped photo path they start with,
// for the photos that were scanned successfully.
std::map<std::string, std::string> EarlierSuccesses(const std::string& summaryPath) {
    std::map<std::string, std::string> lines;
    std::ifstream in(summaryPath);
    std::string line;
    // This prefix, the status text and the "width" key after the path mirror the layout ResultJson
    // writes. A change of key order or spacing there must be made here too, or no earlier line is
    // recognised.
    const std::string head = "{\"image\":{\"path\":\"";
    while (std::getline(in, line)) {
        if (line.compare(0, head.size(), head) != 0) continue;
        if (line.find("\"status\":\"SUCCESS\"") == std::string::npos) continue;
        const size_t end = line.find("\",\"width\":", head.size());
        if (end == std::string::npos) continue;
        // The key stays JSON-escaped, so a lookup has to escape its path first. If a photo has
        // several successful lines, the last one wins.
        lines[line.substr(head.size(), end - head.size())] = line;
    }
    return lines;
}

// Summary lines go out in input order: a result waits until every earlier one
// has been written.  Writes are checked; the first failure is kept.
class OrderedSummary {
public:
    // The file stays the caller's to close. The count fixes the valid indices, 0 to count - 1. The
    // class has no lock of its own: calls from several threads must be serialised by the caller.
    OrderedSummary(FILE* file, size_t count, bool echo)
        : file_(file), lines_(count), ready_(count, 0), echo_(echo) {}

    void Put(size_t index, std::string line) {
        lines_[index] = std::move(line);
        ready_[index] = 1;
        while (next_ < lines_.size() && ready_[next_]) Write(next_++);
    }
    // Writes whatever is ready beyond a gap (photos not scanned after an
    // interruption leave gaps) and flushes.
    void Finish() {
        for (; next_ < lines_.size(); ++next_)
            if (ready_[next_]) Write(next_);
        if (std::fflush(file_) != 0 && error_.empty()) error_ = std::strerror(errno);
    }
    const std::string& error() const { return error_; }

private:
    // Each line reaches the file as it is written (an interrupted or killed
    // batch leaves the lines of what it did).
    void Write(size_t i) {
        if (std::fputs(lines_[i].c_str(), file_) == EOF || std::fputc('\n', file_) == EOF ||
            std::fflush(file_) != 0) {
            // Read errno before another call can change it. A failed write does not stop the
            // batch: later lines are still tried, and error() reports the first cause at the end.
            if (error_.empty()) error_ = std::strerror(errno);
        }
        if (echo_) std::printf("%s\n", lines_[i].c_str());
        // A written line is not needed again; clear alone would usually keep its buffer, and a
        // long batch would hold the text of the whole summary.
        lines_[i].clear();
        lines_[i].shrink_to_fit();
    }
    FILE* file_;
    std::vector<std::string> lines_;
    std::vector<char> ready_;
    size_t next_ = 0;
    bool echo_;
    std::string error_;
};

}  // namespace

// Named files are passed on unchecked, so a missing or undecodable one turns up later as a failed
// photo with its own summary line. Folders are not searched recursively, and a photo given twice
// is listed twice.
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
        // readdir returns entries in no set order. Sorting keeps the page order, and the positions
        // used in clashing names, the same from run to run; arguments keep their own order.
        std::sort(inDir.begin(), inDir.end());
        files.insert(files.end(), inDir.begin(), inDir.end());
    }
    return files;
}

namespace {

// The PDF of the scanned pages in input order (photos that failed have no
// page; the summary and stderr name them), and the text of every page when
// --text asks (pages separated by form feeds).
int WritePdf(const std::vector<std::string>& files, const std::vector<ScanResult>& pages,
             const std::string& output, const ScanOptions& opt) {
    orvatool::PdfDocument pdf;
    std::string text, error;
    const bool ocr = !opt.ocrLanguage.empty();
    std::vector<std::string> missing;
    for (size_t i = 0; i < pages.size(); ++i) {
        // RunBatch sets pageWidth only for photos that succeeded, so 0 means there is no page to
        // add.
        if (pages[i].pageWidth == 0) {
            missing.push_back(files[i]);
            continue;
        }
        if (!pdf.AddPage(pages[i].pdfImage, opt.dpi, ocr ? &pages[i].text : nullptr, error)) {
            std::fprintf(stderr, "orva-scan: %s: %s\n", files[i].c_str(), error.c_str());
            return EXIT_OUTPUT;
        }
        // The count already includes the page just added, so the form feed goes before each page
        // but the first: three pages give A\fB\fC. A failed photo adds no separator.
        if (pdf.pageCount() > 1) text += '\f';
        text += pages[i].text.text;
    }
    if (pdf.pageCount() == 0) {
        std::fprintf(stderr, "orva-scan: no page was scanned; %s not written\n", output.c_str());
        return EXIT_FAILED_STAGE;
    }
    // The PDF is saved first; if that fails, the text file is not attempted.
    if (!pdf.Save(output, error) ||
        (!opt.textPath.empty() &&
         !orvatool::WriteFileAtomically(opt.textPath, text.data(), text.size(), error))) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return EXIT_OUTPUT;
    }
    std::fprintf(stderr, "orva-scan: %s: %d pages", output.c_str(), pdf.pageCount());
    if (!missing.empty()) {
        std::fprintf(stderr, "; without the %zu that failed:", missing.size());
        for (const std::string& m : missing) std::fprintf(stderr, " %s", m.c_str());
    }
    std::fprintf(stderr, "\n");
    return EXIT_OK;
}

}  // namespace

int RunBatch(const std::vector<std::string>& files, const std::vector<std::string>& inputs,
             const std::string& output, const ScanOptions& opt) {
    std::string error;
    // A PDF batch keeps its summary and lock beside the PDF and writes no page files.
    const std::string outDir = opt.pdf ? ParentDir(output) : output;
    // The folders are created before the checks below because SameFile needs both paths to exist.
    if (!orvatool::MakeDirs(outDir, error) ||
        (!opt.overlayDir.empty() && !orvatool::MakeDirs(opt.overlayDir, error))) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return EXIT_OUTPUT;
    }
    // Pages must not land among the photos (a page could replace its photo).
    for (const std::string& in : inputs) {
        // A photo named on its own stands for the folder it lies in. In a PDF batch outDir is the
        // PDF's folder, so a PDF beside its input photos is refused as well.
        const std::string folder = IsDirectory(in) ? in : ParentDir(in);
        for (const std::string& out : {outDir, opt.overlayDir}) {
            if (!out.empty() && SameFile(folder, out)) {
                std::fprintf(stderr,
                             "orva-scan: the output folder %s is an input folder; choose another\n",
                             out.c_str());
                return EXIT_USAGE;
            }
        }
    }
    if (!opt.overlayDir.empty() && SameFile(opt.overlayDir, outDir)) {
        std::fprintf(stderr,
                     "orva-scan: --overlay needs a folder of its own (overlays and pages "
                     "share their names)\n");
        return EXIT_USAGE;
    }
    // One batch per output folder at a time.
    const std::string lockPath = outDir + "/.orva-scan.lock";
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd < 0) {
        std::fprintf(stderr, "orva-scan: cannot write %s: %s\n", lockPath.c_str(),
                     std::strerror(errno));
        return EXIT_OUTPUT;
    }
    // LOCK_NB makes a second batch fail at once instead of waiting. The lock belongs to the open
    // descriptor, not to the file's existence, so a lock file left by a killed batch does not
    // block the next one.
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "orva-scan: %s is in use by another batch\n", outDir.c_str());
        close(lockFd);
        return EXIT_USAGE;
    }

    // Pages are named after the photo; names that clash (a.jpg and a.png, or
    // the same name in two folders) get the input's position appended.
    std::map<std::string, int> uses;
    // The names are counted in a pass of their own because the first of two clashing photos needs
    // its suffix too: a.jpg, a.png, b.jpg become a_1, a_2 and b.
    for (const std::string& f : files) ++uses[BaseName(f)];
    std::vector<std::string> pagePaths, overlayPaths;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string base = BaseName(files[i]);
        const std::string name =
            base + (uses[base] > 1 ? "_" + std::to_string(i + 1) : std::string());
        // An empty page path tells ScanOne to hand back the coded page in pdfImage instead of
        // writing a file; an empty overlay path means no overlay is drawn.
        pagePaths.push_back(opt.pdf ? "" : outDir + "/" + name + "." + opt.pageFormat);
        overlayPaths.push_back(opt.overlayDir.empty() ? "" : opt.overlayDir + "/" + name + ".png");
    }

    // Cuts four characters off the PDF's name, so "out/book.pdf" gives "out/book.summary.jsonl".
    // The output must therefore end in an extension of that length.
    const std::string summaryPath = opt.pdf ? output.substr(0, output.size() - 4) + ".summary.jsonl"
                                            : outDir + "/summary.jsonl";
    // The pages of a PDF, coded by the workers, added in input order at the end.
    std::vector<ScanResult> pdfPages(opt.pdf ? files.size() : 0);
    std::vector<char> skip(files.size(), 0);
    std::map<std::string, std::string> earlier;
    // Must run before the fopen below, which empties the old summary.
    if (opt.skipExisting) earlier = EarlierSuccesses(summaryPath);
    FILE* summaryFile = std::fopen(summaryPath.c_str(), "w");
    if (summaryFile == nullptr) {
        std::fprintf(stderr, "orva-scan: cannot write %s: %s\n", summaryPath.c_str(),
                     std::strerror(errno));
        close(lockFd);
        return EXIT_OUTPUT;
    }
    OrderedSummary summary(summaryFile, files.size(), opt.json);
    size_t skipped = 0;
    std::mutex mu;
    for (size_t i = 0; i < files.size(); ++i) {
        auto it = earlier.find(orvatool::JsonEscape(files[i]));
        // An earlier success counts only while its page file is still there; a deleted page is
        // scanned again. The old line is put into the new summary, which so stays complete. In a
        // PDF batch the page paths are empty, so nothing is skipped and each page is made anew.
        if (it != earlier.end() && FileExists(pagePaths[i])) {
            skip[i] = 1;
            ++skipped;
            summary.Put(i, it->second);
        }
    }

    // Cleared before the handler is installed, so that a Ctrl-C arriving right after is not lost.
    g_interrupted = false;
    struct sigaction sa {
    }, previous{};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous);

    ORVA::Context* ctx = ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT);
    const bool tty = isatty(fileno(stderr)) != 0;
    // Progress and the number of threads are measured against the photos left to scan, not the
    // whole list.
    const size_t todo = files.size() - skipped;
    std::atomic<size_t> next{0};
    size_t done = 0, failed = 0;
    const double start = NowMs();

    // Each thread has its own ImageCorrection and engines, opened once and used for all the photos
    // it takes. If either cannot be set up, the worker still goes through its photos and records
    // each as failed, so they get their summary lines.
    auto worker = [&]() {
        ORVA::ImageCorrection* ic =
            ctx ? ORVA::ImageCorrection::newInstance(ctx, ORVA::IMAGE_MODE_DEFAULT) : nullptr;
        PageEngines engines;
        std::string enginesError;
        const bool enginesReady = engines.Open(opt, enginesError);
        // The increment gives each index to one worker only. The flag is tested after an index is
        // claimed: a photo in progress is finished, while the one just claimed is dropped and
        // leaves a gap in the summary.
        for (size_t i = next++; i < files.size() && !g_interrupted; i = next++) {
            if (skip[i]) continue;
            // A fresh Init per photo: every page is the one a single scan of
            // the photo gives, whichever worker scans it and whatever it did before.
            ScanResult r =
                !enginesReady
                    ? FailedResult(files[i], "ERROR_INIT_FAILED", EXIT_FAILED_STAGE, enginesError)
                : ic != nullptr && ic->Init() == ORVA::SUCCESS
                    ? ScanOne(ic, files[i], pagePaths[i], overlayPaths[i], opt, &engines)
                    : FailedResult(files[i], "ERROR_INIT_FAILED", EXIT_FAILED_STAGE, "Init failed");
            // ScanOne was given no page path in a PDF batch; the summary line should name the PDF,
            // so this comes before ResultJson.
            if (opt.pdf && r.exitCode == EXIT_OK) r.pagePath = output;
            const std::string line = ResultJson(r, opt);
            // Guards the summary, the counters and the progress output. The scan and the JSON text
            // are done before it, so that workers wait for each other only briefly.
            std::lock_guard<std::mutex> lock(mu);
            if (opt.pdf && r.exitCode == EXIT_OK) {
                pdfPages[i].pdfImage = std::move(r.pdfImage);
                pdfPages[i].text = std::move(r.text);
                pdfPages[i].pageWidth = 1;  // marks a page
            }
            summary.Put(i, line);
            ++done;
            const bool ok = r.exitCode == EXIT_OK;
            if (!ok) ++failed;
            const double elapsed = (NowMs() - start) / 1000.0;
            const double rate = elapsed > 0 ? done / elapsed : 0;
            // On a terminal the progress bar's line is erased first, so the message does not run
            // into its remains; the bar is then drawn again below it.
            if (!ok) std::fprintf(stderr, "%s%s\n", tty ? "\r\033[K" : "", FailureLine(r).c_str());
            if (tty) {
                const int width = 30;
                // With 5 of 20 done this is 30 * 5 / 20 = 7: seven marks are printed and the empty
                // string is padded to 23 blanks.
                const int filled = todo ? int(width * done / todo) : width;
                std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu  %.2f photos/s  failed %zu ", filled,
                             "##############################", width - filled, "", done, todo, rate,
                             failed);
            } else if (!opt.json) {
                std::fprintf(stderr, "%zu/%zu %s %s %.2f photos/s\n", done, todo,
                             ok ? "ok" : "FAILED", files[i].c_str(), rate);
            }
        }
        ORVA::ImageCorrection::deleteInstance(ic);
    };

    // Between 1 and the number of photos left: 8 jobs for 3 photos give 3 threads, and 0 jobs give
    // 1.
    const int jobs = std::max(1, std::min<int>(opt.jobs, int(std::max<size_t>(todo, 1))));
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j) pool.emplace_back(worker);
    // The workers use this function's locals by reference, so they must all end before the context
    // is deleted and the results are read without the mutex.
    for (auto& t : pool) t.join();
    ORVA::Context::deleteInstance(ctx);
    sigaction(SIGINT, &previous, nullptr);

    summary.Finish();
    std::string summaryError = summary.error();
    // Closing can report a write error too; it is kept only if no earlier one was.
    if (std::fclose(summaryFile) != 0 && summaryError.empty()) summaryError = std::strerror(errno);
    close(lockFd);

    const double elapsed = (NowMs() - start) / 1000.0;
    if (tty) std::fprintf(stderr, "\n");
    const bool interrupted = g_interrupted;
    // The scanned count includes the failed ones. The line is left open, to be ended by the error
    // or by the summary's path.
    std::fprintf(stderr, "orva-scan: %zu photos, %zu scanned, %zu failed, %zu skipped%s, %.1f s",
                 files.size(), done, failed, skipped, interrupted ? ", interrupted" : "", elapsed);
    // A summary that could not be written outranks an interruption and failed photos in the exit
    // code, and no PDF is made.
    if (!summaryError.empty()) {
        std::fprintf(stderr, "\norva-scan: cannot write %s: %s\n", summaryPath.c_str(),
                     summaryError.c_str());
        return EXIT_OUTPUT;
    }
    std::fprintf(stderr, "; summary in %s\n", summaryPath.c_str());
    // Pages already scanned for a PDF are dropped here, though their summary lines remain. Page
    // files of a folder batch stay and can be reused by a later run with skipExisting.
    if (interrupted) {
        if (opt.pdf)
            std::fprintf(stderr, "orva-scan: interrupted; %s not written\n", output.c_str());
        return 130;
    }
    if (opt.pdf) {
        const int code = WritePdf(files, pdfPages, output, opt);
        if (code != EXIT_OK) return code;
    }
    // A PDF written without some of its photos still ends here with EXIT_FAILED_STAGE.
    return failed == 0 ? EXIT_OK : EXIT_FAILED_STAGE;
}

}  // namespace orvascan

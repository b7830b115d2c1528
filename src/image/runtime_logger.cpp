#include "image/runtime_logger.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/image_convert.h"
#include "platform/platform.h"

namespace ORVA {

const char kLogImagePath[] = "/sdcard/orvalog_imgcorrect.image";
const char kLogTextPath[] = "/sdcard/orvalog_imgcorrect.log";

namespace {

enum class OpenMode { kTruncate, kAppend };

// Opens a log file for writing without ever writing through a link: the last
// path component must not be a symbolic link (O_NOFOLLOW), the file must be a
// plain file with no other name (a hard link would let the log overwrite
// another file), and the file is readable and writable by its owner only.
// The descriptor is not inherited by programs the app starts.  A FIFO or
// device at the path is refused without blocking.  Null when refused.
FILE* OpenLogFile(const std::string& path, OpenMode mode) {
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                      (mode == OpenMode::kAppend ? O_APPEND : 0);
    const int fd = open(path.c_str(), flags, S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    struct stat st;
    // Truncated only once it is known to be the file it should be.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (mode == OpenMode::kTruncate && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
        close(fd);
        return nullptr;
    }
    // A file left by an older build may be readable by others: best effort.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) (void)fchmod(fd, S_IRUSR | S_IWUSR);
    FILE* f = fdopen(fd, mode == OpenMode::kAppend ? "a" : "w");
    if (f == nullptr) close(fd);
    return f;
}

// Opens the text log, writes one record through `write` and a closing line
// end, closes the file.  A file that cannot be opened loses the record
// silently.
template <typename Writer>
void WriteRecord(const std::string& path, OpenMode mode, Writer write) {
    FILE* f = OpenLogFile(path, mode);
    if (f == nullptr) return;
    write(f);
    fputc('\n', f);
    fclose(f);
}

const char* OrEmpty(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

RuntimeLogger::RuntimeLogger(const std::string& imagePathIn, const std::string& logPathIn)
    : enabled(false), imagePath(imagePathIn), logPath(logPathIn) {}

RuntimeLogger::~RuntimeLogger() = default;

void RuntimeLogger::ReadEnableProperty(const char* property) {
    char value[ORVA_PROP_VALUE_MAX];
    memset(value, 0, sizeof value);
    property_get(property, value, "0");
    enabled = strcmp(value, "1") == 0;
}

void RuntimeLogger::DumpImage(const Image& image) {
    if (!enabled) return;
    FILE* f = OpenLogFile(imagePath, OpenMode::kTruncate);
    if (f == nullptr) return;
    // Sizes as the format lays its planes out; computed in 64 bits so that a
    // record with absurd pitches cannot wrap into a small size.
    int64_t bytes = 0;
    const int64_t h = image.nHeight;
    switch (image.sFormat) {
        case 0: bytes = h * image.nStride; break;
        case 1:
        case 2:
            bytes = int64_t(image.nStrides[0]) * h +
                    int64_t((uint32_t(image.nHeight) * uint32_t(image.nStrides[1])) / 2u);
            break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7: {
            const int64_t pitches =
                int64_t(image.nStrides[0]) + image.nStrides[1] + image.nStrides[2];
            if (__builtin_mul_overflow(pitches, h, &bytes)) bytes = INT64_MAX;
            break;
        }
        default: bytes = 0;
    }
    // The formats the conversions know never dump more than the block their
    // record describes (nothing for a record the operations would refuse):
    // the sizes above also count fields those layouts do not use (nStride,
    // nStrides[2], half a chroma row of an odd height), which a caller's
    // block need not cover.
    // The layouts known only to the dump are taken at their word, except that
    // a negative height or pitch, or more than 2^31 - 1 bytes (the most any
    // image may hold), describes no memory.
    if (IsSupportedFormat(image.sFormat)) {
        const int64_t held = static_cast<int64_t>(ImageByteSize(&image));
        if (bytes > held) bytes = held;
    } else if (image.nHeight <= 0 || image.nStrides[0] < 0 || image.nStrides[1] < 0 ||
               image.nStrides[2] < 0 || bytes > INT32_MAX) {
        bytes = 0;
    }
    if (bytes > 0 && image.pData != nullptr) fwrite(image.pData, 1, size_t(bytes), f);
    fclose(f);
}

void RuntimeLogger::StartLog(const char* title) {
    if (!enabled) return;
    WriteRecord(logPath, OpenMode::kTruncate, [&](FILE* f) { fprintf(f, "%s\n", OrEmpty(title)); });
}

void RuntimeLogger::AppendTitle(const char* title) {
    if (!enabled) return;
    WriteRecord(logPath, OpenMode::kAppend, [&](FILE* f) { fprintf(f, "%s\n", OrEmpty(title)); });
}

void RuntimeLogger::LogImage(const char* label, const Image& image) {
    if (!enabled) return;
    WriteRecord(logPath, OpenMode::kAppend, [&](FILE* f) {
        fprintf(f, "%s\n", OrEmpty(label));
        fprintf(f, "\tnWidth:%d\n", image.nWidth);
        fprintf(f, "\tnHeight:%d\n", image.nHeight);
        fprintf(f, "\tnStride:%d\n", image.nStride);
        fprintf(f, "\tnStrides[0]:%d, nStrides[1]:%d, nStrides[2]:%d\n", image.nStrides[0],
                image.nStrides[1], image.nStrides[2]);
        fprintf(f, "\tsFormat:%d\n", image.sFormat);
        fprintf(f, "\tnChannels:%d\n", image.nChannels);
    });
}

void RuntimeLogger::LogRect(const char* label, const Rect& rect) {
    if (!enabled) return;
    WriteRecord(logPath, OpenMode::kAppend, [&](FILE* f) {
        fprintf(f, "%s\n", OrEmpty(label));
        fprintf(f, "\tnLocX:%d\n", rect.nLocX);
        fprintf(f, "\tnLocY:%d\n", rect.nLocY);
        fprintf(f, "\tnWidth:%d\n", rect.nWidth);
        fprintf(f, "\tnHeight:%d\n", rect.nHeight);
    });
}

void RuntimeLogger::LogInt(const char* label, int32_t value) {
    if (!enabled) return;
    WriteRecord(logPath, OpenMode::kAppend,
                [&](FILE* f) { fprintf(f, "%s:%d\n", OrEmpty(label), value); });
}

void RuntimeLogger::LogRegion(const char* label, const RegionCandidate& r) {
    if (!enabled) return;
    WriteRecord(logPath, OpenMode::kAppend, [&](FILE* f) {
        const int32_t* c = r.corners;
        fprintf(f, "%s\n", OrEmpty(label));
        fprintf(f, "\tregion:(%d,%d), (%d, %d), (%d, %d), (%d, %d)\n", c[0], c[1], c[2], c[3], c[4],
                c[5], c[6], c[7]);
        fprintf(f, "\tcost:%f\n", double(r.cost));
    });
}

void RuntimeLogger::LogRegions(const char* fmt, const RegionCandidate* regions, uint32_t count) {
    if (!enabled || regions == nullptr) return;
    char label[100];
    for (uint32_t i = 0; i < count; ++i) {
        FormatIndexedLabel(label, fmt, static_cast<int>(i));
        LogRegion(label, regions[i]);
    }
}

void FormatIndexedLabel(char (&buffer)[100], const char* fmt, int index) {
    memset(buffer, 0, sizeof buffer);
    snprintf(buffer, sizeof buffer, fmt, index);
}

}  // namespace ORVA

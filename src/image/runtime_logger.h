// Debug logger: a text log of the arguments and results of the operations and
// a raw dump of the latest input image, switched on by a system property read
// once at Init.  Every record opens and closes its file.
#ifndef ORVA_RUNTIME_LOGGER_H
#define ORVA_RUNTIME_LOGGER_H

#include <string>

#include "orva/image_correction.h"

namespace ORVA {

extern const char kLogImagePath[];  // "/sdcard/orvalog_imgcorrect.image"
extern const char kLogTextPath[];   // "/sdcard/orvalog_imgcorrect.log"

class RuntimeLogger {
public:
    RuntimeLogger(const std::string& imagePath, const std::string& logPath);
    virtual ~RuntimeLogger();

    // enabled = (property value == "1").
    void ReadEnableProperty(const char* property);
    bool IsEnabled() const { return enabled; }

    void DumpImage(const Image& image);
    void StartLog(const char* title);
    void AppendTitle(const char* title);
    void LogImage(const char* label, const Image& image);
    void LogRect(const char* label, const Rect& rect);
    void LogInt(const char* label, int32_t value);
    void LogRegion(const char* label, const RegionCandidate& region);
    // LogRegion of each record, labelled with `fmt` formatted with its index
    // ("pRegions[%d]").
    void LogRegions(const char* fmt, const RegionCandidate* regions, uint32_t count);

    bool enabled = false;
    std::string imagePath;
    std::string logPath;
};

// Formats "fmt" with an index into a zeroed 100-byte label buffer.
void FormatIndexedLabel(char (&buffer)[100], const char* fmt, int index);

}  // namespace ORVA

#endif  // ORVA_RUNTIME_LOGGER_H

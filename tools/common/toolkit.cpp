#include "common/toolkit.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/image_convert.h"

namespace orvatool {

bool LoadPhotoRgb(const std::string& path, cv::Mat& rgb, std::string& error) {
    cv::Mat bgr;
    try {
        bgr = cv::imread(path, cv::IMREAD_COLOR);  // applies EXIF orientation
    } catch (const cv::Exception& e) {
        error = "cannot decode '" + path + "': " + e.what();
        return false;
    }
    if (bgr.empty()) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            error = "cannot read '" + path + "': " + std::strerror(errno);
        } else {
            std::fclose(f);
            error = "cannot decode '" + path + "': not a supported image";
        }
        return false;
    }
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return true;
}

bool SaveRgb(const std::string& path, const cv::Mat& rgb, std::string& error) {
    cv::Mat bgr;
    if (rgb.channels() == 3)
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    else
        bgr = rgb;
    try {
        if (!cv::imwrite(path, bgr)) {
            error = "cannot write '" + path + "'";
            return false;
        }
    } catch (const cv::Exception& e) {
        error = "cannot write '" + path + "': " + e.what();
        return false;
    }
    return true;
}

int32_t ParseFormat(const std::string& name) {
    if (name == "rgb" || name == "rgb888") return ORVA::FORMAT_RGB888;
    if (name == "nv21") return ORVA::FORMAT_NV21;
    if (name == "rgba" || name == "rgba8888") return ORVA::FORMAT_RGBA8888;
    if (name == "gray" || name == "grey") return ORVA::FORMAT_GRAY;
    return -1;
}

const char* FormatName(int32_t format) {
    switch (format) {
        case ORVA::FORMAT_GRAY: return "gray";
        case ORVA::FORMAT_NV21: return "nv21";
        case ORVA::FORMAT_RGB888: return "rgb";
        case ORVA::FORMAT_RGBA8888: return "rgba";
        default: return "unknown";
    }
}

const char* StatusName(ORVA::Status status) {
    switch (status) {
        case ORVA::SUCCESS: return "SUCCESS";
        case ORVA::ERROR_INVALID_PARAM: return "ERROR_INVALID_PARAM";
        case ORVA::ERROR_NO_MEMORY: return "ERROR_NO_MEMORY";
        case ORVA::ERROR_UNSUPPORTED: return "ERROR_UNSUPPORTED";
        case ORVA::ERROR_PROCESSING_FAILED: return "ERROR_PROCESSING_FAILED";
        case ORVA::ERROR_INIT_FAILED: return "ERROR_INIT_FAILED";
        default: return "UNKNOWN_STATUS";
    }
}

bool OwnedImage::Allocate(int32_t width, int32_t height, int32_t format) {
    image_ = ORVA::Image{};
    storage_.clear();
    if (width <= 0 || height <= 0) return false;
    int64_t pitch0 = 0, pitch1 = 0, rows1 = 0;
    switch (format) {
        case ORVA::FORMAT_GRAY: pitch0 = (width + 7) & ~7; break;
        case ORVA::FORMAT_NV21:
            pitch0 = pitch1 = (width + 7) & ~7;
            rows1 = height / 2;
            break;
        case ORVA::FORMAT_RGB888: pitch0 = (3 * int64_t(width) + 7) & ~int64_t(7); break;
        case ORVA::FORMAT_RGBA8888: pitch0 = 4 * int64_t(width); break;
        default: return false;
    }
    storage_.assign(size_t(pitch0 * height + pitch1 * rows1), 0);
    image_.pData = storage_.data();
    image_.nWidth = width;
    image_.nHeight = height;
    image_.nStride = int32_t(pitch0);
    image_.nStrides[0] = int32_t(pitch0);
    image_.nStrides[1] = int32_t(pitch1);
    image_.sFormat = format;
    image_.nChannels = format == ORVA::FORMAT_GRAY ? 1 : (format == ORVA::FORMAT_RGBA8888 ? 4 : 3);
    return true;
}

DeviceImage::~DeviceImage() { ORVA::Utils::FreeDeviceMemory(image.pData); }

bool DeviceImage::Allocate(int32_t width, int32_t height, int32_t format) {
    ORVA::Utils::FreeDeviceMemory(image.pData);
    image = ORVA::Image{};
    if (width <= 0 || height <= 0) return false;
    int64_t pitch0, pitch1 = 0, rows1 = 0;
    if (format == ORVA::FORMAT_NV21) {
        pitch0 = pitch1 = (int64_t(width) + 7) & ~int64_t(7);
        rows1 = height / 2;
    } else if (format == ORVA::FORMAT_RGB888) {
        pitch0 = (3 * int64_t(width) + 7) & ~int64_t(7);
    } else {
        return false;
    }
    const int64_t bytes = pitch0 * height + pitch1 * rows1;
    if (bytes > 0x7FFFFFFF) return false;
    image.pData = static_cast<uint8_t*>(ORVA::Utils::AllocateDeviceMemory(uint32_t(bytes)));
    if (image.pData == nullptr) return false;
    image.nWidth = width;
    image.nHeight = height;
    image.nStride = image.nStrides[0] = int32_t(pitch0);
    image.nStrides[1] = int32_t(pitch1);
    image.sFormat = format;
    image.nChannels = 3;
    return true;
}

Session::~Session() {
    ORVA::ImageCorrection::deleteInstance(ic);
    ORVA::Context::deleteInstance(context);
}

bool Session::Open() {
    context = ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT);
    if (context == nullptr) return false;
    ic = ORVA::ImageCorrection::newInstance(context, ORVA::IMAGE_MODE_DEFAULT);
    return ic != nullptr && ic->Init() == ORVA::SUCCESS;
}

bool RgbToImage(const cv::Mat& rgbIn, int32_t format, OwnedImage& out, std::string& error) {
    if (rgbIn.empty() || rgbIn.type() != CV_8UC3) {
        error = "expected an 8-bit RGB picture";
        return false;
    }
    cv::Mat rgb = rgbIn;
    if (format == ORVA::FORMAT_NV21) rgb = rgbIn(cv::Rect(0, 0, rgbIn.cols & ~1, rgbIn.rows & ~1));
    if (rgb.empty()) {
        error = "picture too small for NV21";
        return false;
    }
    if (!rgb.isContinuous()) rgb = rgb.clone();
    if (!out.Allocate(rgb.cols, rgb.rows, format)) {
        error = "unsupported format";
        return false;
    }
    ORVA::Image* img = out.get();
    ORVA::Status s = ORVA::ConvertPixels(ORVA::FORMAT_RGB888, rgb.data, rgb.cols, rgb.rows,
                                         int32_t(rgb.step[0]), 0, format, img->pData,
                                         img->nStrides[0], img->nStrides[1]);
    if (s != ORVA::SUCCESS) {
        error = std::string("conversion failed: ") + StatusName(s);
        return false;
    }
    return true;
}

bool LoadFrame(const std::string& path, int32_t format, cv::Mat& rgb, OwnedImage& frame,
               std::string& error) {
    return LoadPhotoRgb(path, rgb, error) && RgbToImage(rgb, format, frame, error);
}

bool ImageToRgb(const ORVA::Image& image, cv::Mat& rgb, std::string& error) {
    if (image.nWidth <= 0 || image.nHeight <= 0 || image.pData == nullptr) {
        error = "empty image";
        return false;
    }
    rgb.create(image.nHeight, image.nWidth, CV_8UC3);
    ORVA::Status s = ORVA::ConvertPixels(image.sFormat, image.pData, image.nWidth,
                                         image.nHeight, image.nStrides[0], image.nStrides[1],
                                         ORVA::FORMAT_RGB888, rgb.data, int32_t(rgb.step[0]), 0);
    if (s != ORVA::SUCCESS) {
        error = std::string("conversion failed: ") + StatusName(s);
        return false;
    }
    return true;
}

Args::Args(int argc, char** argv, const std::vector<std::string>& flags) {
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string name = a.substr(2);
            std::string value;
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            } else if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                value = "1";
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                error_ = "option --" + name + " needs a value";
            }
            options_[name] = value;
        } else if (a == "-o" && i + 1 < argc) {
            options_["output"] = argv[++i];
        } else if (a == "-o") {
            error_ = "option -o needs a value";
        } else {
            positional_.push_back(a);
        }
    }
}

bool Args::Has(const std::string& name) const { return options_.count(name) != 0; }

std::string Args::Get(const std::string& name, const std::string& fallback) const {
    auto it = options_.find(name);
    return it == options_.end() ? fallback : it->second;
}

int Args::GetInt(const std::string& name, int fallback) const {
    auto it = options_.find(name);
    if (it == options_.end()) return fallback;
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    if (end == it->second.c_str() || *end != '\0') return fallback;
    return int(v);
}

std::vector<std::string> Args::Unknown(const std::vector<std::string>& known) const {
    std::vector<std::string> unknown;
    for (const auto& kv : options_)
        if (std::find(known.begin(), known.end(), kv.first) == known.end())
            unknown.push_back(kv.first);
    return unknown;
}

bool ParseIntList(const std::string& text, std::vector<int>& values) {
    values.clear();
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p) return false;
        values.push_back(int(v));
        p = end;
        if (*p == ',') {
            ++p;
            if (*p == '\0') return false;
        } else if (*p != '\0') {
            return false;
        }
    }
    return !values.empty();
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out;
}

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void DrawQuad(cv::Mat& rgb, const int32_t* c, const cv::Scalar& colour, int thickness) {
    std::vector<cv::Point> pts;
    for (int i = 0; i < 4; ++i) pts.emplace_back(c[2 * i], c[2 * i + 1]);
    cv::polylines(rgb, pts, true, colour, thickness, cv::LINE_AA);
    cv::circle(rgb, pts[0], thickness * 3, colour, cv::FILLED, cv::LINE_AA);
}

void DrawLabel(cv::Mat& rgb, const std::string& text, cv::Point at, const cv::Scalar& colour) {
    double scale = std::max(0.5, std::min(rgb.cols, rgb.rows) / 900.0);
    int thick = std::max(1, int(scale * 2));
    cv::putText(rgb, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0), thick + 2,
                cv::LINE_AA);
    cv::putText(rgb, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thick, cv::LINE_AA);
}

}  // namespace orvatool

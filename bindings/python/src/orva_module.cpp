// orva._orva: the library's operations on numpy arrays.
//
// Input arrays are passed to the library as they are (no copy) when their
// pixels are packed: rows may be padded, but pixels and channels must be
// adjacent.  Output arrays are allocated by numpy and written by the library
// in place.  Every library call runs with the GIL released; one Scanner's
// calls are serialised by its own lock, because the library's objects must
// not be used by two threads at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/enhance_report.h"
#include "common/page_orientation.h"
#include "common/toolkit.h"
#include "orva/image_correction.h"

namespace py = pybind11;

namespace {

// Set once when the module is initialised, before any function of it can be called. As a plain
// pointer it holds its reference until the process ends; a static py::object would drop it during
// exit, when the interpreter may already be gone.
PyObject* gErrorType = nullptr;  // orva.Error

// Raises orva.Error(message) with .status (a name) and .code (the library's
// status value, or None for failures outside the library).
[[noreturn]] void RaiseError(const std::string& message, const std::string& status,
                             py::object code) {
    // The exception is built as an instance first, because the attributes have to be set on it
    // before it is raised. PyErr_SetObject makes it the current Python error and error_already_set
    // picks that up to carry it through C++. All of this needs the GIL, so callers leave their
    // nogil block before they come here.
    py::object type = py::reinterpret_borrow<py::object>(gErrorType);
    py::object err = type(message);
    err.attr("status") = status;
    err.attr("code") = code;
    PyErr_SetObject(gErrorType, err.ptr());
    throw py::error_already_set();
}

// Turns a library status into a Python exception and must run with the GIL held. Wrapping it round
// Call(...) is fine, since Call has taken the GIL back by the time it returns. For a failed Init
// the message reads "Init: " and the status name.
void Check(ORVA::Status s, const char* operation) {
    if (s == ORVA::SUCCESS) return;
    const std::string name = ORVA::StatusName(s);
    RaiseError(std::string(operation) + ": " + name, name, py::int_(s));
}

// Ties the name used in Python to the library's format. For NV21 `channels` is 1, since only the
// luma plane counts, which makes width * channels the row length of both its planes.
struct FormatInfo {
    const char* name;
    int32_t format;
    int channels;  // bytes per pixel of the first plane
};
// The order matters: Rectify and ToRgb pick the RGB entry as kFormats[0] and the NV21 entry as
// kFormats[3].
const FormatInfo kFormats[] = {{"rgb", ORVA::FORMAT_RGB888, 3},
                               {"rgba", ORVA::FORMAT_RGBA8888, 4},
                               {"gray", ORVA::FORMAT_GRAY, 1},
                               {"nv21", ORVA::FORMAT_NV21, 1}};

// Returns a reference into the static table, so it stays valid after the call. Names must match
// exactly, in lower case; anything else is a ValueError.
const FormatInfo& ParseFormat(const std::string& name) {
    for (const FormatInfo& f : kFormats)
        if (name == f.name) return f;
    throw py::value_error("fmt must be 'rgb', 'rgba', 'gray' or 'nv21', not '" + name + "'");
}

std::string TypeName(py::handle obj) { return py::str(py::type::of(obj).attr("__name__")); }

// An Image record over the caller's array; `array` keeps the pixels alive.
struct ArrayImage {
    // Holds a reference to the numpy array, because `image` only points into it. The record must
    // not be used after this object is gone, not even while a library call runs without the GIL.
    py::array array;
    ORVA::Image image{};
};

// Checks the array's type, shape and memory layout for the given format and
// describes it as an Image record without copying.  The messages name the
// argument (`what`).
ArrayImage WrapArray(py::handle obj, const FormatInfo& f, const char* what) {
    if (!py::isinstance<py::array>(obj))
        throw py::type_error(std::string(what) + " must be a numpy.ndarray of uint8, not " +
                             TypeName(obj));
    ArrayImage out;
    out.array = py::reinterpret_borrow<py::array>(obj);
    const py::array& a = out.array;
    const py::dtype dt = a.dtype();
    // Kind and item size are tested rather than the type's name: 'u' with one byte is uint8, while
    // bool and int8 are refused although they are a byte wide too.
    if (dt.kind() != 'u' || dt.itemsize() != 1)
        throw py::type_error(std::string(what) + " must have dtype uint8, not " +
                             std::string(py::str(py::handle(dt))));
    const py::ssize_t nd = a.ndim();
    const bool packedPixels = f.format == ORVA::FORMAT_RGB888 || f.format == ORVA::FORMAT_RGBA8888;
    const std::string shapeRule =
        packedPixels                    ? "(height, width, " + std::to_string(f.channels) + ")"
        : f.format == ORVA::FORMAT_NV21 ? "(height * 3 / 2, width) with even width and height"
                                        : "(height, width)";
    // Builds the exception but leaves the throw to the caller. One-dimensional shapes get Python's
    // trailing comma, as in "(480,)".
    auto badShape = [&]() {
        std::string shape = "(";
        for (py::ssize_t i = 0; i < nd; ++i) shape += (i ? ", " : "") + std::to_string(a.shape(i));
        shape += nd == 1 ? ",)" : ")";
        return py::value_error(std::string(what) + " in format '" + f.name + "' must have shape " +
                               shapeRule + ", not " + shape);
    };
    if (nd != (packedPixels ? 3 : 2)) throw badShape();
    if (packedPixels && a.shape(2) != f.channels) throw badShape();
    const py::ssize_t rows = a.shape(0), cols = a.shape(1);
    if (rows <= 0 || cols <= 0) throw badShape();
    // The array of an NV21 frame has height * 3 / 2 rows, so the row count must divide by 3: 720
    // rows give a height of 720 / 3 * 2 = 480. Every height found this way is even.
    if (f.format == ORVA::FORMAT_NV21 && (rows % 3 != 0 || cols % 2 != 0)) throw badShape();

    // Pixels and channels adjacent, rows in order and not overlapping.
    const py::ssize_t rowBytes = cols * f.channels;
    // The inner strides must step one byte per channel and `channels` bytes per pixel. This
    // refuses slices such as a[:, ::2] and reversed channels, while a crop of whole pixels from a
    // wider array still passes.
    const bool innerPacked =
        packedPixels ? a.strides(2) == 1 && a.strides(1) == f.channels : a.strides(1) == 1;
    // A row stride below the row's length means overlapping rows, as in a broadcast array with
    // stride 0, or rows in reverse order, as in a[::-1], where the stride is negative. The record
    // has no way to describe either.
    if (!innerPacked || a.strides(0) < rowBytes)
        throw py::value_error(std::string(what) +
                              " must be C-contiguous (rows may be padded, pixels not); "
                              "pass numpy.ascontiguousarray(" +
                              what + ")");
    const int64_t height = f.format == ORVA::FORMAT_NV21 ? rows / 3 * 2 : rows;
    const int64_t limit = std::numeric_limits<int32_t>::max();
    // The record keeps sizes and strides in 32 bits, so they are tested before they are narrowed
    // below. The product is formed in 64 bits, because it could overflow where py::ssize_t has
    // only 32.
    if (cols > limit || a.strides(0) > limit || int64_t(a.strides(0)) * rows > limit)
        throw py::value_error(std::string(what) + " is larger than 2^31 - 1 bytes");

    ORVA::Image& img = out.image;
    // The record's pointer is not const, hence the cast. data() also accepts read-only arrays,
    // whereas mutable_data() would throw for them.
    img.pData = static_cast<uint8_t*>(const_cast<void*>(a.data()));
    img.nWidth = int32_t(cols);
    img.nHeight = int32_t(height);
    img.nStride = img.nStrides[0] = int32_t(a.strides(0));
    // Both NV21 planes lie in one array and so share its row stride; the other formats have no
    // second plane and keep 0.
    img.nStrides[1] = f.format == ORVA::FORMAT_NV21 ? int32_t(a.strides(0)) : 0;
    img.sFormat = f.format;
    // This is not FormatInfo::channels: the record gives NV21 3 channels, while the table counts 1
    // byte per luma pixel.
    img.nChannels = f.format == ORVA::FORMAT_GRAY ? 1 : f.format == ORVA::FORMAT_RGBA8888 ? 4 : 3;
    return out;
}

// A new C-contiguous array for an image of the given size and format, and its
// Image record.
ArrayImage NewImage(int32_t width, int32_t height, const FormatInfo& f) {
    ArrayImage out;
    std::vector<py::ssize_t> shape;
    if (f.format == ORVA::FORMAT_RGB888 || f.format == ORVA::FORMAT_RGBA8888)
        shape = {height, width, f.channels};
    else if (f.format == ORVA::FORMAT_NV21)
        shape = {py::ssize_t(height) / 2 * 3, width};
    else
        shape = {height, width};
    // The pixels are not initialised, so the caller has to fill the whole array before handing it
    // to Python.
    out.array = py::array_t<uint8_t>(shape);
    ORVA::Image& img = out.image;
    img.pData = static_cast<uint8_t*>(out.array.mutable_data());
    img.nWidth = width;
    img.nHeight = height;
    img.nStride = img.nStrides[0] = width * f.channels;
    img.nStrides[1] = f.format == ORVA::FORMAT_NV21 ? width : 0;
    img.sFormat = f.format;
    img.nChannels = f.format == ORVA::FORMAT_GRAY ? 1 : f.format == ORVA::FORMAT_RGBA8888 ? 4 : 3;
    return out;
}

// A found quadrilateral: corners as a (4, 2) int32 array, cost.
struct Candidate {
    py::array_t<int32_t> corners;
    float cost;
};

// Copies the eight values, so the array stays valid after the library's record that `c` points
// into is gone.
py::array_t<int32_t> CornersArray(const int32_t* c) {
    py::array_t<int32_t> a({4, 2});
    std::copy(c, c + 8, a.mutable_data());
    return a;
}

// Reads a quadrilateral: a Candidate, or 8 integers in any array-like shape
// ((4, 2) or flat), in the library's corner order.
ORVA::RegionCandidate ParseQuad(py::handle obj) {
    ORVA::RegionCandidate rc{};
    py::array a;
    if (py::isinstance<Candidate>(obj))
        a = obj.cast<Candidate&>().corners;
    else
        a = py::module_::import("numpy").attr("asarray")(obj);
    const char kind = a.dtype().kind();
    // Floating-point corners are refused rather than silently truncated. The test looks at the
    // type and not the values, so 10.0 is refused as well.
    if (kind != 'i' && kind != 'u')
        throw py::type_error("quad must hold integers (a Candidate or 4 (x, y) pairs), not " +
                             std::string(py::str(py::handle(a.dtype()))));
    if (a.size() != 8)
        throw py::value_error("quad must hold 4 (x, y) corner pairs, got " +
                              std::to_string(a.size()) + " values");
    // Converts to 64-bit integers laid out row by row, so the flat loop reads x0, y0, x1, y1 and
    // so on whatever the input's integer width or memory order, a transposed view included.
    py::array_t<int64_t> v = py::array_t<int64_t, py::array::c_style | py::array::forcecast>(a);
    const int64_t* p = v.data();
    for (int i = 0; i < 8; ++i) {
        // Tested while the value still has 64 bits: 2147483648 would turn into a negative
        // coordinate if it were narrowed first.
        if (p[i] < std::numeric_limits<int32_t>::min() ||
            p[i] > std::numeric_limits<int32_t>::max())
            throw py::value_error("quad corner value " + std::to_string(p[i]) +
                                  " is outside the 32-bit range");
        rc.corners[i] = int32_t(p[i]);
    }
    return rc;
}

// The dict of an automatic choice (None when there is none).
py::object ChoiceObject(const orvatool::AutoChoice& c) {
    if (!c.known) return py::none();
    py::dict d;
    d["path"] = c.path;
    d["blur_score"] = c.blurScore;
    d["blur_threshold"] = c.blurThreshold;
    // `whiteboard` has three states: below 0 there is no verdict and Python gets None, 1 is True
    // and 0 is False. The group fraction belongs to that verdict and is None along with it.
    d["whiteboard"] = c.whiteboard < 0 ? py::object(py::none()) : py::bool_(c.whiteboard == 1);
    d["group_fraction"] =
        c.whiteboard < 0 ? py::object(py::none()) : py::object(py::float_(c.groupFraction));
    return d;
}

// Owns the library objects and the text engine behind one mutex. The operations first check their
// Python arguments with the GIL held, then work without it under the lock, and raise errors only
// after they have the GIL back. Closing sets the pointers to null, which later calls recognise.
class Scanner {
public:
    Scanner() {
        ctx_ = ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT);
        if (ctx_ != nullptr)
            ic_ = ORVA::ImageCorrection::newInstance(ctx_, ORVA::IMAGE_MODE_DEFAULT);
        if (ic_ == nullptr) {
            // The destructor does not run for an object whose constructor throws, so whatever was
            // created has to be released by hand before raising. The same holds for a failed Init
            // below.
            Close();
            RaiseError("cannot create the image-correction object", "ERROR_NO_MEMORY",
                       py::int_(uint32_t(ORVA::ERROR_NO_MEMORY)));
        }
        ORVA::Status s;
        {
            py::gil_scoped_release nogil;
            s = ic_->Init();
        }
        if (s != ORVA::SUCCESS) Close();
        Check(s, "Init");
    }
    ~Scanner() { Close(); }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Init again: the object's state is rebuilt and its results are those of
    // a new object.
    void Reset() {
        // Goes through Call, so it waits for a running operation of another thread and refuses a
        // closed Scanner. The loaded text engine is left alone.
        Check(Call([](ORVA::ImageCorrection* ic) { return ic->Init(); }), "Init");
    }

    // The clockwise quarter turn (0, 90, 180, 270) that makes a page upright,
    // read from its text as orva-scan reads it.  The text engine is loaded at
    // the first call (per language) and kept.
    int Orientation(py::handle page, const std::string& fmt, const std::string& language) {
        ArrayImage in = WrapArray(page, ParseFormat(fmt), "page");
        if (ic_ == nullptr) throw py::value_error("operation on a closed Scanner");
        std::string error;
        // -1 marks failure: it stays when the engine cannot be loaded or the page cannot be
        // converted, and is turned into an exception once the GIL is held again.
        int rotation = -1;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(mu_);
            if (orienter_ == nullptr || orienterLanguage_ != language) {
                // The new engine is opened aside and takes the old one's place only on success, so
                // a language that fails to load leaves the previous engine ready for use.
                auto detector = std::make_unique<orvatool::OrientationDetector>();
                if (detector->Open(language, error)) {
                    orienter_ = std::move(detector);
                    orienterLanguage_ = language;
                }
            }
            cv::Mat rgb;
            // The language is compared again because after a failed load the engine of another
            // language may still be here, and it must not read this page.
            if (orienter_ != nullptr && orienterLanguage_ == language &&
                orvatool::ImageToRgb(in.image, rgb, error))
                rotation = orienter_->Detect(rgb).rotation;
        }
        if (rotation < 0) RaiseError(error, "ORIENTATION_FAILED", py::none());
        return rotation;
    }

    void Close() {
        // Waits for a running call to finish before anything is deleted. This cannot deadlock
        // although the GIL is held here: the other methods let go of the mutex before they ask for
        // the GIL again.
        std::lock_guard<std::mutex> lock(mu_);
        orienter_.reset();
        ORVA::ImageCorrection::deleteInstance(ic_);
        ORVA::Context::deleteInstance(ctx_);  // the context goes last
        // Null marks the Scanner as closed for Call and closed(). The destructor runs Close again
        // after an explicit close and must not find the old pointers.
        ic_ = nullptr;
        ctx_ = nullptr;
    }
    bool closed() const { return ic_ == nullptr; }

    // Runs fn(ic) without the GIL, one call of this object at a time.
    template <typename Fn>
    ORVA::Status Call(Fn&& fn) {
        // Checked first with the GIL held, so that an ordinary call after close() raises
        // ValueError.
        if (ic_ == nullptr) throw py::value_error("operation on a closed Scanner");
        // The order of these two lines matters. The GIL goes before the mutex is awaited, and on
        // return the lock, declared last, is released before the GIL is taken again. The other way
        // round, a thread could wait for one while holding the other. As a consequence, fn must
        // not touch Python objects.
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(mu_);
        // Close may have run between the first check and the lock. No Python exception is raised
        // here without the GIL; the status travels back to Check, so this rare case appears as
        // orva.Error and not as ValueError.
        if (ic_ == nullptr) return ORVA::ERROR_INVALID_PARAM;  // closed meanwhile
        return fn(ic_);
    }

    std::vector<Candidate> Detect(py::handle image, const std::string& fmt, py::object roi,
                                  int32_t maxCandidates, int32_t mode) {
        ArrayImage in = WrapArray(image, ParseFormat(fmt), "image");
        ORVA::Rect r{0, 0, in.image.nWidth, in.image.nHeight};
        if (!roi.is_none()) {
            std::vector<int32_t> v;
            try {
                // Accepts any sequence that converts to integers. The rectangle is passed on as
                // given, and whether it fits the image is left to the library.
                v = roi.cast<std::vector<int32_t>>();
            } catch (const py::cast_error&) {
                throw py::type_error("roi must be a sequence of 4 integers (x, y, width, height)");
            }
            if (v.size() != 4)
                throw py::value_error("roi must be (x, y, width, height), got " +
                                      std::to_string(v.size()) + " values");
            r = ORVA::Rect{v[0], v[1], v[2], v[3]};
        }
        // The clamp sizes only the buffer: a request for 0 or fewer still gets one element, so
        // data() points at real memory, and 65535 is the most that the 16-bit count can report.
        // The library receives the caller's own number and judges it.
        std::vector<ORVA::RegionCandidate> found(size_t(std::clamp(maxCandidates, 1, 65535)));
        uint16_t n = 0;
        Check(Call([&](ORVA::ImageCorrection* ic) {
                  return ic->GetRegionCandidates(&in.image, r, mode, maxCandidates, &n,
                                                 found.data());
              }),
              "GetRegionCandidates");
        std::vector<Candidate> out;
        // The loop stops at the buffer's end as well as at the reported count, so it never reads
        // past `found`.
        for (uint16_t i = 0; i < n && i < found.size(); ++i)
            out.push_back(Candidate{CornersArray(found[i].corners), found[i].cost});
        return out;
    }

    std::pair<int32_t, int32_t> Dims(py::handle shapeObj, py::handle quad, const std::string& fmt) {
        const FormatInfo& f = ParseFormat(fmt);
        std::vector<int64_t> shape;
        try {
            shape = shapeObj.cast<std::vector<int64_t>>();
        } catch (const py::cast_error&) {
            throw py::type_error("image_shape must be a tuple of integers (an array's .shape)");
        }
        // Only the first two entries are used, so a whole (height, width, 3) shape may be passed.
        // They are tested in 64 bits before being narrowed for the record.
        if (shape.size() < 2 || shape[0] <= 0 || shape[1] <= 0 ||
            shape[0] > std::numeric_limits<int32_t>::max() ||
            shape[1] > std::numeric_limits<int32_t>::max())
            throw py::value_error("image_shape must start with a positive height and width");
        if (f.format == ORVA::FORMAT_NV21 && shape[0] % 3 != 0)
            throw py::value_error("image_shape of an 'nv21' frame starts with height * 3 / 2");
        ORVA::RegionCandidate rc = ParseQuad(quad);
        // Only size and format are filled in; pData stays null, as this call is given no pixels.
        ORVA::Image img{};
        img.nHeight = int32_t(f.format == ORVA::FORMAT_NV21 ? shape[0] / 3 * 2 : shape[0]);
        img.nWidth = int32_t(shape[1]);
        img.sFormat = f.format;
        ORVA::Rect dims{};
        Check(Call([&](ORVA::ImageCorrection* ic) {
                  return ic->GetRecitifiedImageDims(&img, 1, &rc, 0, &dims);
              }),
              "GetRecitifiedImageDims");
        return {dims.nWidth, dims.nHeight};
    }

    py::array Rectify(py::handle image, py::handle quad, const std::string& fmt, py::object size) {
        const FormatInfo& f = ParseFormat(fmt);
        ArrayImage in = WrapArray(image, f, "image");
        ORVA::RegionCandidate rc = ParseQuad(quad);
        int32_t w = 0, h = 0;
        if (size.is_none()) {
            // Dims expects the array's own shape, not the image height: for NV21 it turns height *
            // 3 / 2 back into the height itself. Passing in.image.nHeight would make the page size
            // wrong.
            py::tuple shape = py::cast(
                std::vector<py::ssize_t>(in.array.shape(), in.array.shape() + in.array.ndim()));
            std::tie(w, h) = Dims(shape, quad, fmt);
        } else {
            std::pair<int32_t, int32_t> wh;
            try {
                wh = size.cast<std::pair<int32_t, int32_t>>();
            } catch (const py::cast_error&) {
                throw py::type_error("size must be (width, height)");
            }
            // A size given by the caller replaces the computed one and has to meet the width rule
            // here: 640 passes, 644 does not.
            std::tie(w, h) = wh;
            if (w <= 0 || h <= 0 || w % 8 != 0)
                throw py::value_error("size must be positive with a width that is a multiple of 8");
        }
        // The page comes in NV21 for an NV21 frame, in RGB otherwise.
        const FormatInfo& pf = f.format == ORVA::FORMAT_NV21 ? kFormats[3] : kFormats[0];
        // An NV21 page has one chroma row for two luma rows, so an odd height has no complete
        // layout. RGB pages may have any positive height.
        if (pf.format == ORVA::FORMAT_NV21 && h % 2 != 0)
            throw py::value_error("an NV21 page needs an even height");
        ArrayImage out = NewImage(w, h, pf);
        Check(Call([&](ORVA::ImageCorrection* ic) {
                  return ic->GetRectifiedImages(&in.image, 1, &rc, &out.image);
              }),
              "GetRectifiedImages");
        return out.array;
    }

    py::array Enhance(py::handle page, const std::string& mode, const std::string& fmt) {
        // Runs the same path as the scan and keeps only the first of the three results, so both
        // entry points give the same page for the same arguments.
        return EnhanceForScan(page, mode, fmt)[0].cast<py::array>();
    }

    // The scan's enhancement (orva-scan's, "auto-clean" included): the page,
    // the path taken and the automatic choice (None for the other modes), all
    // of the one call.
    py::tuple EnhanceForScan(py::handle page, const std::string& mode, const std::string& fmt) {
        const FormatInfo& f = ParseFormat(fmt);
        // Checked before any array is made, so that a misspelt mode is a ValueError naming the
        // choices. "auto-clean" is tested apart because it has to pass whether or not
        // EnhanceModeByName knows it.
        if (mode != "auto-clean" && orvatool::EnhanceModeByName(mode) < 0)
            throw py::value_error("mode must be 'auto-clean' or one of " +
                                  std::string(orvatool::kEnhanceModeNames) + ", not '" + mode +
                                  "'");
        ArrayImage in = WrapArray(page, f, "page");
        ArrayImage out = NewImage(in.image.nWidth, in.image.nHeight, f);
        std::string path;
        orvatool::AutoChoice choice;
        // The lambda fills `path` and `choice` while the GIL is released, which is allowed because
        // both are plain C++ values; they become Python objects only afterwards.
        Check(Call([&](ORVA::ImageCorrection* ic) {
                  return orvatool::EnhanceByName(ic, mode, &in.image, &out.image, path, choice);
              }),
              "EnhanceImage");
        return py::make_tuple(out.array, path, ChoiceObject(choice));
    }

    py::object Moire(py::handle image, bool region, const std::string& fmt) {
        ArrayImage in = WrapArray(image, ParseFormat(fmt), "image");
        uint8_t isMoire = 0;
        ORVA::RegionCandidate rc{};
        Check(Call([&](ORVA::ImageCorrection* ic) {
                  // The corners are asked for only when the caller wants them; otherwise the
                  // library gets a null pointer and the result is a plain bool instead of a tuple.
                  return ic->DetectMoirePattern(&in.image, &isMoire, region ? &rc : nullptr);
              }),
              "DetectMoirePattern");
        if (!region) return py::bool_(isMoire != 0);
        return py::make_tuple(py::bool_(isMoire != 0), CornersArray(rc.corners));
    }

private:
    // Guards the four members below while work runs without the GIL. Close changes the library
    // pointers with both the mutex and the GIL held, so they may be read under either one.
    std::mutex mu_;
    std::unique_ptr<orvatool::OrientationDetector> orienter_;
    // Has a meaning only while orienter_ is set: Close drops the engine but leaves this string,
    // which is why Orientation tests the pointer first.
    std::string orienterLanguage_;
    ORVA::Context* ctx_ = nullptr;
    ORVA::ImageCorrection* ic_ = nullptr;
};

// Decodes a photo as orva-scan does (EXIF orientation applied) and converts it
// into a frame of the given format.
py::array ReadFrame(const std::string& path, const std::string& fmt, long long maxPixels) {
    const FormatInfo& f = ParseFormat(fmt);
    orvatool::OwnedImage frame;
    std::string error;
    orvatool::LoadFailure why = orvatool::LoadFailure::NONE;
    bool ok;
    {
        py::gil_scoped_release nogil;
        ok = orvatool::LoadFrame(path, f.format, frame, error, maxPixels, &why);
    }
    if (!ok)
        RaiseError(error, why == orvatool::LoadFailure::TOO_LARGE ? "TOO_LARGE" : "DECODE_FAILED",
                   py::none());
    const ORVA::Image* img = frame.get();
    ArrayImage out = NewImage(img->nWidth, img->nHeight, f);
    const uint8_t* src = img->pData;
    uint8_t* dst = out.image.pData;
    // The array's row count, not the image height: for NV21 it covers the chroma rows too, so one
    // loop copies both planes. For a 100 x 50 frame it is 75 rows; with a source pitch of 104, row
    // 1 is read at byte 104 and written at byte 100.
    const int rows = int(out.array.shape(0));
    const size_t rowBytes = size_t(out.image.nStrides[0]);
    // OwnedImage pads rows to 8 bytes; the chroma plane of NV21 follows the
    // luma plane with the same pitch.
    for (int y = 0; y < rows; ++y)
        std::copy(src + size_t(y) * img->nStrides[0], src + size_t(y) * img->nStrides[0] + rowBytes,
                  dst + size_t(y) * rowBytes);
    return out.array;
}

// Converts an image to RGB and encodes it as orva-scan writes pages.
int CheckRotation(int rotation) {
    // Only these four values pass; -90 or 360 are refused rather than reduced to a turn within the
    // circle. The value is returned so that the check can stand inside a call's arguments.
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        throw py::value_error("rotation must be 0, 90, 180 or 270, not " +
                              std::to_string(rotation));
    return rotation;
}

void WritePage(const std::string& path, py::handle page, const std::string& fmt, int quality,
               int rotation) {
    ArrayImage in = WrapArray(page, ParseFormat(fmt), "page");
    CheckRotation(rotation);
    std::string error;
    bool ok;
    {
        py::gil_scoped_release nogil;
        cv::Mat rgb;
        // Saving starts only if the conversion succeeded, so `error` holds the message of the step
        // that failed. The exception itself is raised after the block, with the GIL held.
        ok = orvatool::ImageToRgb(in.image, rgb, error) &&
             orvatool::SaveRgb(path, orvatool::RotatePage(rgb, rotation), error, quality);
    }
    if (!ok) RaiseError(error, "WRITE_FAILED", py::none());
}

// An image as RGB, turned clockwise by `rotation` degrees.
py::array ToRgb(py::handle page, const std::string& fmt, int rotation) {
    ArrayImage in = WrapArray(page, ParseFormat(fmt), "page");
    CheckRotation(rotation);
    // Declared outside the block because the result is needed after the GIL has been taken back:
    // the numpy array can be allocated only then.
    cv::Mat turned;
    std::string error;
    bool ok;
    {
        py::gil_scoped_release nogil;
        cv::Mat rgb;
        ok = orvatool::ImageToRgb(in.image, rgb, error);
        if (ok) turned = orvatool::RotatePage(rgb, rotation);
    }
    if (!ok) RaiseError(error, "ERROR_PROCESSING_FAILED", py::none());
    // The copy below runs through all pixels in one go, which is right only without gaps between
    // rows; clone() gives a tightly packed matrix. total() counts pixels, hence the factor 3.
    if (!turned.isContinuous()) turned = turned.clone();
    // Uses the turned matrix's own size, because a quarter turn swaps width and height: a 640 x
    // 480 page becomes 480 x 640.
    ArrayImage out = NewImage(turned.cols, turned.rows, kFormats[0]);
    std::copy(turned.data, turned.data + turned.total() * 3, out.image.pData);
    return out.array;
}

// A page's corners in the photo in the order of the page turned by `rotation`.
py::array_t<int32_t> RotateCorners(py::handle quad, int rotation) {
    ORVA::RegionCandidate rc = ParseQuad(quad);
    int32_t out[8];
    // The result goes to a separate array, so no corner is overwritten before it has been read.
    orvatool::RotateCorners(rc.corners, CheckRotation(rotation), out);
    return CornersArray(out);
}

std::string Version() {
    // Zeroed beforehand, so the text is terminated, and empty if nothing is written. The size is
    // passed along to bound what the library may write.
    char buf[32] = {};
    ORVA::Utils::GetVersion(buf, sizeof buf);
    return buf;
}

}  // namespace

PYBIND11_MODULE(_orva, m) {
    m.doc() = "Document and whiteboard photo correction on numpy arrays.";
    // Each docstring starts with its own signature, in the terms of the
    // type hints (orva/__init__.pyi) rather than pybind11's C++ types.
    py::options options;
    // The setting lasts as long as `options` lives, so it has to come before the definitions below
    // and stay in this scope.
    options.disable_function_signatures();

    gErrorType = PyErr_NewExceptionWithDoc(
        "orva.Error",
        "A library operation failed.\n\n"
        "Attributes:\n"
        "    status: the status name, e.g. 'ERROR_INVALID_PARAM', or 'DECODE_FAILED' /\n"
        "        'WRITE_FAILED' for photos that could not be read or written.\n"
        "    code: the library's status value (int), or None outside the library.",
        PyExc_Exception, nullptr);
    if (gErrorType == nullptr) throw py::error_already_set();
    // add_object takes a reference of its own, so gErrorType stays valid even if a script deletes
    // or replaces the module's Error attribute.
    m.add_object("Error", py::handle(gErrorType));

    // No constructor is bound: scripts get these objects from detect() and can only read them,
    // though ParseQuad takes them back as a quad.
    py::class_<Candidate>(m, "Candidate", "A document quadrilateral found by Scanner.detect.")
        .def_readonly("corners", &Candidate::corners,
                      "(4, 2) int32 array: top-left, top-right, bottom-right, bottom-left (x, y).")
        .def_readonly("cost", &Candidate::cost, "Ranking score; higher is better.")
        .def_property_readonly(
            "found", [](const Candidate& c) { return c.cost > -std::numeric_limits<float>::max(); },
            "False for the whole-image fallback returned when no outline qualified.")
        .def("__repr__", [](const Candidate& c) {
            // Gives text like "Candidate(corners=[(150, 90), ...], cost=0.5)" with all four pairs
            // written out. The cost is widened to Python's double before printing, so 0.1f shows
            // as 0.10000000149011612.
            const int32_t* p = c.corners.data();
            std::string s = "Candidate(corners=[";
            for (int i = 0; i < 4; ++i)
                s += (i ? ", " : "") + std::string("(") + std::to_string(p[2 * i]) + ", " +
                     std::to_string(p[2 * i + 1]) + ")";
            return s + "], cost=" + std::string(py::repr(py::float_(c.cost))) + ")";
        });

    py::class_<Scanner>(m, "Scanner", R"doc(
A context and an initialised image-correction object.

Create one per thread (calls on one Scanner are serialised); use it as a
context manager or call close() to release it early.  Image arguments are
uint8 numpy arrays in the format named by ``fmt``:

* ``"rgb"``  (height, width, 3), ``"rgba"`` (height, width, 4)
* ``"gray"`` (height, width)
* ``"nv21"`` (height * 3 / 2, width): the luma rows, then the interleaved
  (V, U) rows, as a camera delivers them; even width and height.

Rows may be padded (a slice of a larger array works without a copy); pixels
must be packed.)doc")
        .def(py::init<>(),
             "Scanner()\n\nCreates the context and the image-correction object and calls Init.")
        .def("reset", &Scanner::Reset, R"doc(reset() -> None

Calls Init again: the object's state is rebuilt, so the results that follow
are those of a new Scanner (the batch does this before every photo).)doc")
        .def("_enhance_for_scan", &Scanner::EnhanceForScan, py::arg("page"), py::arg("mode"),
             py::kw_only(), py::arg("fmt") = "rgb",
             "_enhance_for_scan(page, mode, *, fmt=\"rgb\") -> tuple[numpy.ndarray, str, dict | "
             "None]\n\nThe enhancement of scan(): the page, the path taken and the automatic\n"
             "choice (None for a fixed mode), from the one call.")
        .def("orientation", &Scanner::Orientation, py::arg("page"), py::kw_only(),
             py::arg("fmt") = "rgb", py::arg("language") = "eng",
             R"doc(orientation(page, *, fmt="rgb", language="eng") -> int

The clockwise turn (0, 90, 180 or 270 degrees) that makes a flat page upright,
read from its text as orva-scan reads it (0 for a page without enough text).
The text engine for ``language`` is loaded at the first call and kept.

Raises:
    orva.Error: with status 'ORIENTATION_FAILED' when the engine's data is
        missing (the message names the package).)doc")
        .def("close", &Scanner::Close,
             "close() -> None\n\nReleases the library objects; later calls raise ValueError.")
        .def_property_readonly("closed", &Scanner::closed, "True after close().")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](Scanner& s, py::args) {
                 // Closes whether or not the with block raised. The three exception arguments are
                 // accepted and ignored, and returning False lets an exception from the block go
                 // on to the caller.
                 s.Close();
                 return false;
             })
        .def(
            "detect", &Scanner::Detect, py::arg("image"), py::kw_only(), py::arg("fmt") = "rgb",
            py::arg("roi") = py::none(), py::arg("max_candidates") = 4, py::arg("mode") = 0,
            R"doc(detect(image, *, fmt="rgb", roi=None, max_candidates=4, mode=0) -> list[Candidate]

Finds document outlines (GetRegionCandidates).

Args:
    image: the photo, a uint8 array in format ``fmt``.
    fmt: 'rgb', 'rgba', 'gray' or 'nv21'.
    roi: (x, y, width, height) to search in; None for the whole image.
    max_candidates: at most this many candidates (at least 1).
    mode: 0, or 1 for the robust detection (an extension).

Returns:
    A list of Candidate, best first.  When nothing qualifies the list holds
    the whole image with ``found == False``.

Raises:
    orva.Error: the library refused the call (e.g. roi outside the image).
    TypeError, ValueError: the array has the wrong dtype, shape or layout.)doc")
        .def("dims", &Scanner::Dims, py::arg("image_shape"), py::arg("quad"), py::kw_only(),
             py::arg("fmt") = "rgb", R"doc(dims(image_shape, quad, *, fmt="rgb") -> tuple[int, int]

Upright page size of a quadrilateral (GetRecitifiedImageDims).

Args:
    image_shape: the frame array's shape (height, width, ...).
    quad: a Candidate or four (x, y) integer corners.
    fmt: the frame's format; for 'nv21' the shape's first entry is height * 3 / 2.

Returns:
    (width, height) of the page; width is a multiple of 8, height even.)doc")
        .def("rectify", &Scanner::Rectify, py::arg("image"), py::arg("quad"), py::kw_only(),
             py::arg("fmt") = "rgb", py::arg("size") = py::none(),
             R"doc(rectify(image, quad, *, fmt="rgb", size=None) -> numpy.ndarray

Warps a quadrilateral of the photo flat (GetRectifiedImages).

Args:
    image: the photo, a uint8 array in format ``fmt``.
    quad: a Candidate or four (x, y) integer corners.
    fmt: the photo's format.
    size: (width, height) of the page; None for dims().  The width must be a
        multiple of 8.

Returns:
    The page: NV21 ((height * 3 / 2, width)) for an NV21 photo, RGB
    ((height, width, 3)) for the other formats.)doc")
        .def("enhance", &Scanner::Enhance, py::arg("page"), py::arg("mode") = "auto", py::kw_only(),
             py::arg("fmt") = "rgb", R"doc(enhance(page, mode="auto", *, fmt="rgb") -> numpy.ndarray

Enhanced copy of a page (EnhanceImage), same format and size.

Args:
    page: a uint8 array in format ``fmt``.
    mode: 'auto' (the library chooses whiteboard or colour document),
        'whiteboard', 'color', 'demoire', or the document clean-up
        extensions 'clean' (colour), 'grey' and 'bw' (black and white);
        'auto-clean' is the scan's default: the library's choice, with the
        clean-up for a page it sends to the colour document path (which
        then does not run).
    fmt: the page's format.)doc")
        .def("moire", &Scanner::Moire, py::arg("image"), py::arg("region") = false, py::kw_only(),
             py::arg("fmt") = "rgb",
             R"doc(moire(image, region=False, *, fmt="rgb") -> bool | tuple[bool, numpy.ndarray]

Moiré test (DetectMoirePattern).

Returns:
    True when the image shows a moiré pattern; with ``region=True`` a tuple
    (verdict, corners) where corners ((4, 2) int32) bound the strongest area.)doc");

    m.def("read_frame", &ReadFrame, py::arg("path"), py::arg("fmt") = "nv21",
          py::arg("max_pixels") = orvatool::kDefaultMaxPixels,
          R"doc(read_frame(path, fmt="nv21", max_pixels=150000000) -> numpy.ndarray

Decodes a photo file (EXIF orientation applied) into a frame of format ``fmt``,
exactly as orva-scan does.  NV21 frames are cropped to even sizes.  Photos of
more than ``max_pixels`` pixels are refused before decoding.

Raises:
    orva.Error: with status 'DECODE_FAILED' when the file cannot be read or
        decoded (also truncated or corrupt files), 'TOO_LARGE' above max_pixels.)doc");
    m.def("write_page", &WritePage, py::arg("path"), py::arg("page"), py::arg("fmt") = "rgb",
          py::arg("quality") = 90, py::arg("rotation") = 0,
          R"doc(write_page(path, page, fmt="rgb", quality=90, rotation=0) -> None

Encodes an image as orva-scan writes its pages: PNG, JPEG (at ``quality``) or
TIFF by the file extension, written to a temporary name and renamed, so the
file appears only when complete.

Raises:
    orva.Error: with status 'WRITE_FAILED' when the file cannot be written.)doc");
    m.def("to_rgb", &ToRgb, py::arg("page"), py::arg("fmt") = "nv21", py::arg("rotation") = 0,
          R"doc(to_rgb(page, fmt="nv21", rotation=0) -> numpy.ndarray

The image as an (height, width, 3) RGB array, turned clockwise by
``rotation`` degrees (0, 90, 180 or 270).)doc");
    m.def("rotate_corners", &RotateCorners, py::arg("quad"), py::arg("rotation"),
          R"doc(rotate_corners(quad, rotation) -> numpy.ndarray

The page's four corners in the photo, reordered for the page turned clockwise
by ``rotation`` degrees: the upright page's top-left corner first.)doc");
    // Read from the library once at import, so it names the version actually linked in.
    m.attr("__version__") = Version();
}

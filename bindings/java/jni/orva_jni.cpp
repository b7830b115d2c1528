// JNI entry points of org.orva.imagecorrection.ImageCorrection.  Each one
// checks its arguments (through session.h) before any pixel is read, throws
// IllegalArgumentException for arrays or buffers that do not hold what the
// sizes describe, and returns the library's status for the Java side to turn
// into an OrvaException.  Only local references are made; none outlives a
// call.
#include <jni.h>

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "session.h"

using orvajni::CameraPlanes;
using orvajni::Nv21Block;
using orvajni::Session;

namespace {

constexpr jint kCandidateInts = 9;  // eight corner coordinates and the cost's bits

// ThrowNew only leaves an exception pending; the C++ code runs on, so callers must return at once.
// If the class is not found, FindClass has already left its own exception pending and nothing is
// added.
void Throw(JNIEnv* env, const char* className, const std::string& message) {
    jclass cls = env->FindClass(className);
    if (cls != nullptr) env->ThrowNew(cls, message.c_str());
}

void ThrowArgument(JNIEnv* env, const std::string& message) {
    Throw(env, "java/lang/IllegalArgumentException", message);
}

// Turns the handle back into the pointer nativeCreate returned. Handle 0 gives a null pointer with
// an exception pending, so each caller tests for null first. Any other value is cast as it is and
// must belong to a session not yet destroyed.
Session* SessionOf(JNIEnv* env, jlong handle) {
    if (handle == 0) Throw(env, "java/lang/IllegalStateException", "ImageCorrection is closed");
    return reinterpret_cast<Session*>(handle);
}

// A Java byte array's elements for the length of a call; released without
// copying back unless `writes` (then the library's output reaches the array).
class PinnedArray {
public:
    PinnedArray(JNIEnv* env, jbyteArray array, bool writes)
        : env_(env), array_(array), writes_(writes) {
        // A null array leaves data_ null and length_ 0. A failed GetByteArrayElements also gives
        // null data, and TightBlock tells the two apart by whether an exception is pending.
        if (array_ == nullptr) return;
        length_ = static_cast<size_t>(env_->GetArrayLength(array_));
        data_ = env_->GetByteArrayElements(array_, nullptr);
    }
    ~PinnedArray() {
        // Mode 0 copies the elements back if the VM handed out a copy, then frees them; JNI_ABORT
        // frees them without copying. This call is among the few JNI allows while an exception is
        // pending, so early returns after a throw may pass through here.
        if (data_ != nullptr)
            env_->ReleaseByteArrayElements(array_, data_, writes_ ? 0 : JNI_ABORT);
    }
    // A copy would release the same elements a second time in its destructor.
    PinnedArray(const PinnedArray&) = delete;
    PinnedArray& operator=(const PinnedArray&) = delete;

    uint8_t* data() const { return reinterpret_cast<uint8_t*>(data_); }
    size_t length() const { return length_; }

private:
    JNIEnv* env_;
    jbyteArray array_;
    bool writes_;
    jbyte* data_ = nullptr;
    size_t length_ = 0;
};

// A tight NV21 block (pitch = width) over a pinned array, checked; throws and
// returns false when the array does not hold it.
bool TightBlock(JNIEnv* env, const PinnedArray& pinned, const char* what, jint width, jint height,
                Nv21Block& block) {
    if (pinned.data() == nullptr) {
        // If pinning failed, the VM's own exception may already be pending. It is kept, because a
        // new one must not be thrown over it.
        if (!env->ExceptionCheck()) ThrowArgument(env, std::string(what) + " is null");
        return false;
    }
    block.data = pinned.data();
    block.bytes = pinned.length();
    block.width = width;
    block.height = height;
    // With pitch equal to width, a 640 x 480 frame needs 307,200 luma and 153,600 chroma bytes,
    // 460,800 in all. CheckNv21 compares this with the array's length, and a longer array is
    // accepted.
    block.lumaPitch = block.chromaPitch = width;
    const std::string why = orvajni::CheckNv21(block);
    if (!why.empty()) {
        ThrowArgument(env, std::string(what) + ": " + why);
        return false;
    }
    return true;
}

// A direct buffer's address and capacity; throws for heap buffers.
bool DirectBuffer(JNIEnv* env, jobject buffer, const char* what, uint8_t*& data, size_t& bytes) {
    if (buffer == nullptr) {
        ThrowArgument(env, std::string(what) + " is null");
        return false;
    }
    // For a buffer that is not direct, JNI returns a null address and a capacity of -1, and the
    // test below catches either. The buffer's position and limit play no part: the pixels must
    // start at its first byte.
    data = static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer));
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (data == nullptr || capacity < 0) {
        ThrowArgument(env, std::string(what) + " is not a direct buffer");
        return false;
    }
    bytes = static_cast<size_t>(capacity);
    return true;
}

bool CornersOf(JNIEnv* env, jintArray corners, ORVA::RegionCandidate& region) {
    if (corners == nullptr || env->GetArrayLength(corners) != 8) {
        ThrowArgument(env, "a candidate has eight corner coordinates");
        return false;
    }
    // Clears the fields the Java array does not carry, so the library sees zeros there and not
    // leftovers.
    region = ORVA::RegionCandidate{};
    env->GetIntArrayRegion(corners, 0, 8, reinterpret_cast<jint*>(region.corners));
    return !env->ExceptionCheck();
}

// Packs the candidates into one int array: the count first, then nine ints for each. With two
// candidates, out[0] is 2, the first fills out[1] to out[9] and the second out[10] to out[18], so
// out needs at least 19 ints. A status other than success is returned before out is touched.
jint Detected(JNIEnv* env, ORVA::Status status, const std::vector<ORVA::RegionCandidate>& found,
              jintArray out) {
    if (status != ORVA::SUCCESS) return static_cast<jint>(status);
    const jint n = static_cast<jint>(found.size());
    // Session::Detect allows at most 65,535 candidates, so the largest size, 1 + 65,535 * 9 =
    // 589,816, fits a jint.
    if (out == nullptr || env->GetArrayLength(out) < 1 + n * kCandidateInts) {
        ThrowArgument(env, "result array too short");
        // The 0 is no success report: the pending exception is raised as soon as control returns
        // to Java, and the return value is then lost. The entry points below use 0 the same way.
        return 0;
    }
    std::vector<jint> packed(1 + static_cast<size_t>(n) * kCandidateInts);
    packed[0] = n;
    for (jint i = 0; i < n; ++i) {
        jint* c = packed.data() + 1 + static_cast<size_t>(i) * kCandidateInts;
        for (int k = 0; k < 8; ++k) c[k] = found[static_cast<size_t>(i)].corners[k];
        float cost = found[static_cast<size_t>(i)].cost;
        // Copies the float's bit pattern, not its value: a cost of 0.5 arrives as 1056964608, and
        // Java's Float.intBitsToFloat restores it. A plain cast would cut it to 0.
        memcpy(&c[8], &cost, sizeof cost);
    }
    env->SetIntArrayRegion(out, 0, static_cast<jsize>(packed.size()), packed.data());
    return 0;
}

// A C++ exception must not travel through a JNI frame into the VM, so the detect functions catch
// bad_alloc and answer with this status.
jint NoMemory(JNIEnv*) { return static_cast<jint>(ORVA::ERROR_NO_MEMORY); }

}  // namespace

extern "C" {

// Returns the new session as a handle, or 0 if it could not be made, and puts the status into
// status[0]. A session whose own status is not 0 is deleted here, so a handle other than 0 stands
// for a session that started up. Java owns it until nativeDestroy.
JNIEXPORT jlong JNICALL
Java_org_orva_imagecorrection_ImageCorrection_nativeCreate(JNIEnv* env, jclass, jintArray status) {
    Session* session = nullptr;
    // Preset so that the catch block has nothing to report: if new throws, s still holds this
    // value.
    jint s = static_cast<jint>(ORVA::ERROR_NO_MEMORY);
    try {
        session = new Session();
        s = static_cast<jint>(session->status());
    } catch (const std::bad_alloc&) {
        session = nullptr;
    }
    if (s != 0) {
        delete session;
        session = nullptr;
    }
    env->SetIntArrayRegion(status, 0, 1, &s);
    return reinterpret_cast<jlong>(session);
}

// Handle 0 does nothing, as deleting a null pointer has no effect. Any other handle is dead
// afterwards: the caller must drop it, must not pass it here twice and must let running calls on
// it finish first.
JNIEXPORT void JNICALL Java_org_orva_imagecorrection_ImageCorrection_nativeDestroy(JNIEnv*, jclass,
                                                                                   jlong handle) {
    delete reinterpret_cast<Session*>(handle);
}

JNIEXPORT jstring JNICALL
Java_org_orva_imagecorrection_ImageCorrection_nativeStatusName(JNIEnv* env, jclass, jint status) {
    return env->NewStringUTF(ORVA::StatusName(static_cast<ORVA::Status>(status)));
}

JNIEXPORT jint JNICALL Java_org_orva_imagecorrection_ImageCorrection_nativeDetectArray(
    JNIEnv* env, jclass, jlong handle, jbyteArray frame, jint width, jint height, jint max,
    jintArray out) {
    Session* session = SessionOf(env, handle);
    if (session == nullptr) return 0;
    try {
        // The pixels are only read, so they are released without copying back. The object lives
        // inside the try block, so its destructor runs on a return as well as on bad_alloc.
        PinnedArray pinned(env, frame, false);
        Nv21Block block;
        if (!TightBlock(env, pinned, "frame", width, height, block)) return 0;
        std::vector<ORVA::RegionCandidate> found;
        // found is passed by reference and Detect returns before the body of Detected starts, so
        // the list is complete when it is packed.
        return Detected(env, session->Detect(block, max, found), found, out);
    } catch (const std::bad_alloc&) {
        return NoMemory(env);
    }
}

JNIEXPORT jint JNICALL Java_org_orva_imagecorrection_ImageCorrection_nativeDetectBuffer(
    JNIEnv* env, jclass, jlong handle, jobject frame, jint rowStride, jint width, jint height,
    jint max, jintArray out) {
    Session* session = SessionOf(env, handle);
    if (session == nullptr) return 0;
    try {
        Nv21Block block;
        if (!DirectBuffer(env, frame, "frame", block.data, block.bytes)) return 0;
        block.width = width;
        block.height = height;
        // One row stride serves luma and chroma. For 640 x 480 with stride 704 the buffer must
        // hold 704 * 480 + 704 * 239 + 640 = 506,816 bytes; the last chroma row needs no padding
        // after it.
        block.lumaPitch = block.chromaPitch = rowStride;
        const std::string why = orvajni::CheckNv21(block);
        if (!why.empty()) {
            ThrowArgument(env, "frame: " + why);
            return 0;
        }
        std::vector<ORVA::RegionCandidate> found;
        return Detected(env, session->Detect(block, max, found), found, out);
    } catch (const std::bad_alloc&) {
        return NoMemory(env);
    }
}

// Takes the three planes of a camera image. They are checked one by one, then used in place if
// they already form an NV21 block, and otherwise copied into one.
JNIEXPORT jint JNICALL Java_org_orva_imagecorrection_ImageCorrection_nativeDetectPlanes(
    JNIEnv* env, jclass, jlong handle, jobject y, jint yRowStride, jobject u, jobject v,
    jint uvRowStride, jint uvPixelStride, jint width, jint height, jint max, jintArray out) {
    Session* session = SessionOf(env, handle);
    if (session == nullptr) return 0;
    try {
        CameraPlanes planes;
        uint8_t* p = nullptr;
        if (!DirectBuffer(env, y, "y plane", p, planes.yBytes)) return 0;
        planes.y = p;
        if (!DirectBuffer(env, u, "u plane", p, planes.uBytes)) return 0;
        planes.u = p;
        if (!DirectBuffer(env, v, "v plane", p, planes.vBytes)) return 0;
        planes.v = p;
        planes.yRowStride = yRowStride;
        planes.uvRowStride = uvRowStride;
        planes.uvPixelStride = uvPixelStride;
        planes.width = width;
        planes.height = height;
        const std::string why = orvajni::CheckPlanes(planes);
        if (!why.empty()) {
            ThrowArgument(env, why);
            return 0;
        }
        Nv21Block block = orvajni::WrapPlanes(planes);
        // The packed block points into the session's scratch vector, which keeps its memory from
        // call to call. The next packed frame overwrites it, so two such calls must not run on one
        // session at the same time.
        if (block.data == nullptr) block = orvajni::PackPlanes(planes, session->scratch());
        std::vector<ORVA::RegionCandidate> found;
        return Detected(env, session->Detect(block, max, found), found, out);
    } catch (const std::bad_alloc&) {
        return NoMemory(env);
    }
}

JNIEXPORT jint JNICALL Java_org_orva_imagecorrection_ImageCorrection_nativeDims(
    JNIEnv* env, jclass, jlong handle, jint width, jint height, jintArray corners, jintArray size) {
    Session* session = SessionOf(env, handle);
    if (session == nullptr) return 0;
    ORVA::RegionCandidate region;
    if (!CornersOf(env, corners, region)) return 0;
    ORVA::Rect dims{};
    const ORVA::Status s = session->Dims(width, height, region, dims);
    // size is written only on success and needs room for two ints, width then height. On another
    // status its old contents remain.
    if (s == ORVA::SUCCESS) {
        const jint wh[2] = {dims.nWidth, dims.nHeight};
        env->SetIntArrayRegion(size, 0, 2, wh);
    }
    return static_cast<jint>(s);
}

JNIEXPORT jint JNICALL Java_org_orva_imagecorrection_ImageCorrection_nativeRectify(
    JNIEnv* env, jclass, jlong handle, jbyteArray frame, jint width, jint height, jintArray corners,
    jbyteArray page, jint pageWidth, jint pageHeight) {
    Session* session = SessionOf(env, handle);
    if (session == nullptr) return 0;
    ORVA::RegionCandidate region;
    if (!CornersOf(env, corners, region)) return 0;
    PinnedArray in(env, frame, false);
    Nv21Block source;
    if (!TightBlock(env, in, "frame", width, height, source)) return 0;
    // Pinned for writing: the page reaches the Java array when out is destroyed, after Rectify has
    // returned. Without true here, a VM that hands out copies would discard the result.
    PinnedArray out(env, page, true);
    Nv21Block target;
    if (!TightBlock(env, out, "page", pageWidth, pageHeight, target)) return 0;
    return static_cast<jint>(session->Rectify(source, region, target));
}

JNIEXPORT jint JNICALL Java_org_orva_imagecorrection_ImageCorrection_nativeEnhance(
    JNIEnv* env, jclass, jlong handle, jbyteArray page, jint width, jint height, jint mode,
    jbyteArray result) {
    Session* session = SessionOf(env, handle);
    if (session == nullptr) return 0;
    PinnedArray in(env, page, false);
    Nv21Block source;
    if (!TightBlock(env, in, "page", width, height, source)) return 0;
    PinnedArray out(env, result, true);
    Nv21Block target;
    // The result is checked against the page's own width and height, since enhancing keeps the
    // size.
    if (!TightBlock(env, out, "result", width, height, target)) return 0;
    return static_cast<jint>(session->Enhance(source, mode, target));
}

JNIEXPORT jint JNICALL Java_org_orva_imagecorrection_ImageCorrection_nativeDetectMoire(
    JNIEnv* env, jclass, jlong handle, jbyteArray frame, jint width, jint height,
    jintArray verdict) {
    Session* session = SessionOf(env, handle);
    if (session == nullptr) return 0;
    PinnedArray in(env, frame, false);
    Nv21Block block;
    if (!TightBlock(env, in, "frame", width, height, block)) return 0;
    bool moire = false;
    const ORVA::Status s = session->DetectMoire(block, moire);
    // SetIntArrayRegion needs a jint to read from, so the bool is widened to 1 or 0. It reaches
    // verdict only on success.
    const jint flag = moire ? 1 : 0;
    if (s == ORVA::SUCCESS) env->SetIntArrayRegion(verdict, 0, 1, &flag);
    return static_cast<jint>(s);
}

}  // extern "C"

package org.orva.imagecorrection;

import java.nio.ByteBuffer;

/**
 * The library's document scanner for camera frames.
 *
 * <p>Frames and pages are NV21: {@code width * height} luma bytes, then
 * {@code height / 2} rows of {@code width} bytes of interleaved (V, U) pairs.
 * Byte arrays are tight (row stride = width); direct buffers may have a row
 * stride. A typical use on a camera screen:
 *
 * <pre>{@code
 * try (ImageCorrection ic = new ImageCorrection()) {
 *     RegionCandidate[] found = ic.detect(nv21, width, height, 4);
 *     if (found.length > 0) {
 *         Size size = ic.dims(width, height, found[0]);
 *         byte[] page = ic.rectify(nv21, width, height, found[0], size);
 *         byte[] clean = ic.enhance(page, size.width, size.height, EnhanceMode.AUTO);
 *     }
 * }
 * }</pre>
 *
 * <p>Calls on one object are serialised (its methods are synchronized);
 * separate objects may run on separate threads. The object holds native
 * memory until {@link #close()}: close it when the camera screen goes away.
 * Invalid arguments throw {@link IllegalArgumentException} before any pixel
 * is read; a library call that fails throws {@link OrvaException} with the
 * status.
 */
public final class ImageCorrection implements AutoCloseable {
    static {
        System.loadLibrary("orva_imagecorrection_jni");
    }

    private static final int CANDIDATE_INTS = 9;

    private long handle;

    /** Creates and initialises the library object. */
    public ImageCorrection() {
        int[] status = new int[1];
        long h = nativeCreate(status);
        if (h == 0) throw failure("Init", status[0]);
        handle = h;
    }

    /** Releases the native object; later calls throw IllegalStateException. */
    @Override
    public synchronized void close() {
        if (handle != 0) {
            nativeDestroy(handle);
            handle = 0;
        }
    }

    /** Ranked document outlines (best first) of a tight NV21 frame. */
    public synchronized RegionCandidate[] detect(byte[] nv21, int width, int height,
                                                 int maxCandidates) {
        int[] out = resultArray(maxCandidates);
        check("GetRegionCandidates",
              nativeDetectArray(live(), nv21, width, height, maxCandidates, out));
        return candidates(out);
    }

    /**
     * Ranked document outlines of an NV21 frame in a direct buffer whose luma
     * and chroma rows are {@code rowStride} bytes apart (the chroma rows start
     * at {@code rowStride * height}). The buffer is read in place.
     */
    public synchronized RegionCandidate[] detect(ByteBuffer nv21, int rowStride, int width,
                                                 int height, int maxCandidates) {
        int[] out = resultArray(maxCandidates);
        check("GetRegionCandidates",
              nativeDetectBuffer(live(), nv21, rowStride, width, height, maxCandidates, out));
        return candidates(out);
    }

    /**
     * Ranked document outlines of a YUV_420_888 camera image given as its
     * three direct plane buffers (CameraX {@code ImageProxy.getPlanes()}: Y, U,
     * V with the chroma planes' row and pixel strides). When the planes lie in
     * memory as one NV21 block (V right after the luma rows, U one byte after
     * V, pixel stride 2) they are read in place; otherwise they are packed into
     * a buffer the object keeps for the next frame.
     */
    public synchronized RegionCandidate[] detect(ByteBuffer y, int yRowStride, ByteBuffer u,
                                                 ByteBuffer v, int uvRowStride,
                                                 int uvPixelStride, int width, int height,
                                                 int maxCandidates) {
        int[] out = resultArray(maxCandidates);
        check("GetRegionCandidates",
              nativeDetectPlanes(live(), y, yRowStride, u, v, uvRowStride, uvPixelStride, width,
                                 height, maxCandidates, out));
        return candidates(out);
    }

    /** Upright page size of a candidate found in a frame of width x height. */
    public synchronized Size dims(int width, int height, RegionCandidate candidate) {
        int[] size = new int[2];
        check("GetRecitifiedImageDims",
              nativeDims(live(), width, height, corners(candidate), size));
        return new Size(size[0], size[1]);
    }

    /** The candidate's page warped flat: a tight NV21 page of {@code size}. */
    public synchronized byte[] rectify(byte[] nv21, int width, int height,
                                       RegionCandidate candidate, Size size) {
        if (size == null) throw new IllegalArgumentException("size is null");
        byte[] page = new byte[nv21Bytes(size.width, size.height)];
        check("GetRectifiedImages",
              nativeRectify(live(), nv21, width, height, corners(candidate), page, size.width,
                            size.height));
        return page;
    }

    /** An enhanced copy of a tight NV21 page. */
    public synchronized byte[] enhance(byte[] nv21Page, int width, int height,
                                       EnhanceMode mode) {
        if (mode == null) throw new IllegalArgumentException("mode is null");
        byte[] result = new byte[nv21Bytes(width, height)];
        check("EnhanceImage", nativeEnhance(live(), nv21Page, width, height, mode.value, result));
        return result;
    }

    /** Whether a tight NV21 frame shows a moiré pattern. */
    public synchronized boolean detectMoire(byte[] nv21, int width, int height) {
        int[] verdict = new int[1];
        check("DetectMoirePattern", nativeDetectMoire(live(), nv21, width, height, verdict));
        return verdict[0] != 0;
    }

    /** Bytes of a tight NV21 image of width x height. */
    public static int nv21Bytes(int width, int height) {
        if (width <= 0 || height <= 0)
            throw new IllegalArgumentException(
                "width and height must be positive (got " + width + " x " + height + ")");
        long bytes = (long) width * height + (long) width * (height / 2);
        if (bytes > Integer.MAX_VALUE) throw new IllegalArgumentException("image too large");
        return (int) bytes;
    }

    private long live() {
        if (handle == 0) throw new IllegalStateException("ImageCorrection is closed");
        return handle;
    }

    private static int[] resultArray(int maxCandidates) {
        if (maxCandidates <= 0 || maxCandidates > 65535)
            throw new IllegalArgumentException("maxCandidates must be 1 to 65535");
        return new int[1 + CANDIDATE_INTS * maxCandidates];
    }

    private static RegionCandidate[] candidates(int[] out) {
        RegionCandidate[] found = new RegionCandidate[out[0]];
        for (int i = 0; i < found.length; ++i) {
            int[] c = new int[8];
            System.arraycopy(out, 1 + CANDIDATE_INTS * i, c, 0, 8);
            found[i] = new RegionCandidate(c, Float.intBitsToFloat(out[CANDIDATE_INTS * i + 9]));
        }
        return found;
    }

    private static int[] corners(RegionCandidate candidate) {
        if (candidate == null) throw new IllegalArgumentException("candidate is null");
        return candidate.cornersView();
    }

    private static void check(String operation, int status) {
        if (status != 0) throw failure(operation, status);
    }

    private static OrvaException failure(String operation, int status) {
        return new OrvaException(operation, status, nativeStatusName(status));
    }

    private static native long nativeCreate(int[] status);

    private static native void nativeDestroy(long handle);

    private static native String nativeStatusName(int status);

    private static native int nativeDetectArray(long handle, byte[] frame, int width, int height,
                                                int max, int[] out);

    private static native int nativeDetectBuffer(long handle, ByteBuffer frame, int rowStride,
                                                 int width, int height, int max, int[] out);

    private static native int nativeDetectPlanes(long handle, ByteBuffer y, int yRowStride,
                                                 ByteBuffer u, ByteBuffer v, int uvRowStride,
                                                 int uvPixelStride, int width, int height,
                                                 int max, int[] out);

    private static native int nativeDims(long handle, int width, int height, int[] corners,
                                         int[] size);

    private static native int nativeRectify(long handle, byte[] frame, int width, int height,
                                            int[] corners, byte[] page, int pageWidth,
                                            int pageHeight);

    private static native int nativeEnhance(long handle, byte[] page, int width, int height,
                                            int mode, byte[] result);

    private static native int nativeDetectMoire(long handle, byte[] frame, int width,
                                                int height, int[] verdict);
}

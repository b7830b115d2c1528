package org.orva.imagecorrection;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.function.Function;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The binding against what the C++ interface returns for the same rendered
 * frame (written by the java_reference program into the folder named by the
 * system property orva.reference).
 */
class ImageCorrectionTest {
    private static Path dir;
    private static byte[] frame;
    private static int width;
    private static int height;
    private static List<int[]> expectedCorners;
    private static List<Float> expectedCosts;

    private ImageCorrection ic;

    @BeforeAll
    static void readReference() throws IOException {
        dir = Paths.get(System.getProperty("orva.reference"));
        frame = Files.readAllBytes(dir.resolve("frame.nv21"));
        String[] size = text("frame.txt").split(" ");
        width = Integer.parseInt(size[0]);
        height = Integer.parseInt(size[1]);
        expectedCorners = new ArrayList<>();
        expectedCosts = new ArrayList<>();
        for (String line : text("candidates.txt").split("\n")) {
            String[] f = line.trim().split(" ");
            int[] c = new int[8];
            for (int k = 0; k < 8; ++k) c[k] = Integer.parseInt(f[k]);
            expectedCorners.add(c);
            expectedCosts.add(Float.intBitsToFloat((int) Long.parseLong(f[8])));
        }
    }

    private static String text(String name) throws IOException {
        return new String(Files.readAllBytes(dir.resolve(name)), "UTF-8").trim();
    }

    @BeforeEach
    void open() {
        ic = new ImageCorrection();
    }

    @AfterEach
    void close() {
        ic.close();
    }

    private static void assertCandidates(RegionCandidate[] found) {
        assertEquals(expectedCorners.size(), found.length);
        for (int i = 0; i < found.length; ++i) {
            assertArrayEquals(expectedCorners.get(i), found[i].getCorners(), "candidate " + i);
            assertEquals(Float.floatToRawIntBits(expectedCosts.get(i)),
                         Float.floatToRawIntBits(found[i].getCost()), "cost " + i);
        }
    }

    /** The frame with rows `stride` bytes apart, in a direct buffer. */
    private static ByteBuffer strided(int stride) {
        ByteBuffer b = ByteBuffer.allocateDirect(stride * (height + height / 2));
        for (int r = 0; r < height + height / 2; ++r) {
            b.position(r * stride);
            b.put(frame, r * width, width);
        }
        b.clear();
        return b;
    }

    /** Each search draws on from where the object's previous one stopped: compare first searches. */
    private static RegionCandidate[] firstSearch(Function<ImageCorrection, RegionCandidate[]> search) {
        try (ImageCorrection fresh = new ImageCorrection()) {
            return search.apply(fresh);
        }
    }

    @Test
    void detectGivesTheCppCandidatesForEveryKindOfFrame() {
        assertCandidates(ic.detect(frame, width, height, 4));
        assertCandidates(firstSearch(o -> o.detect(strided(width), width, width, height, 4)));
        assertCandidates(firstSearch(o -> o.detect(strided(width + 24), width + 24, width, height, 4)));
    }

    /** CameraX planes: Y, U, V buffers with the chroma pixel stride. */
    static Stream<Arguments> cameraPlanes() {
        return Stream.of(Arguments.of(2, true), Arguments.of(2, false), Arguments.of(1, false));
    }

    @ParameterizedTest(name = "pixel stride {0}, one NV21 block {1}")
    @MethodSource("cameraPlanes")
    void detectReadsCameraPlanes(int pixelStride, boolean oneBlock) {
        int yStride = width + 32;
        int uvStride = oneBlock ? yStride : pixelStride * (width / 2) + 8;
        ByteBuffer y, u, v;
        if (oneBlock) {
            // One NV21 block: luma rows, then V/U pairs; U starts one byte after V.
            ByteBuffer all = strided(yStride);
            all.position(0).limit(yStride * height);
            y = all.slice();
            all.clear().position(yStride * height);
            v = all.slice();
            all.clear().position(yStride * height + 1);
            u = all.slice();
        } else {
            y = ByteBuffer.allocateDirect(yStride * height);
            for (int r = 0; r < height; ++r) {
                y.position(r * yStride);
                y.put(frame, r * width, width);
            }
            u = ByteBuffer.allocateDirect(uvStride * (height / 2));
            v = ByteBuffer.allocateDirect(uvStride * (height / 2));
            for (int r = 0; r < height / 2; ++r)
                for (int i = 0; i < width / 2; ++i) {
                    int src = width * height + r * width + 2 * i;
                    v.put(r * uvStride + pixelStride * i, frame[src]);
                    u.put(r * uvStride + pixelStride * i, frame[src + 1]);
                }
        }
        assertCandidates(ic.detect(y, yStride, u, v, uvStride, pixelStride, width, height, 4));
    }

    @Test
    void dimsRectifyAndMoireMatchTheCppInterface() throws IOException {
        RegionCandidate best = ic.detect(frame, width, height, 4)[0];
        String[] d = text("dims.txt").split(" ");
        Size size = ic.dims(width, height, best);
        assertEquals(new Size(Integer.parseInt(d[0]), Integer.parseInt(d[1])), size);
        byte[] page = ic.rectify(frame, width, height, best, size);
        assertArrayEquals(Files.readAllBytes(dir.resolve("page.nv21")), page);
        assertEquals(text("moire.txt").equals("1"), ic.detectMoire(frame, width, height));
    }

    @ParameterizedTest
    @EnumSource(EnhanceMode.class)
    void enhanceMatchesTheCppInterface(EnhanceMode mode) throws IOException {
        byte[] page = Files.readAllBytes(dir.resolve("page.nv21"));
        String[] d = text("dims.txt").split(" ");
        int pw = Integer.parseInt(d[0]), ph = Integer.parseInt(d[1]);
        byte[] expected = Files.readAllBytes(dir.resolve("enhanced_" + mode.value + ".nv21"));
        assertArrayEquals(expected, ic.enhance(page, pw, ph, mode));
    }

    @Test
    void badArraysAreRefusedBeforeAnyPixelIsRead() {
        byte[] shortFrame = new byte[frame.length - 1];
        Class<IllegalArgumentException> bad = IllegalArgumentException.class;
        assertThrows(bad, () -> ic.detect((byte[]) null, width, height, 4));
        assertThrows(bad, () -> ic.detect(shortFrame, width, height, 4));
        assertThrows(bad, () -> ic.detect(frame, 0, height, 4));
        assertThrows(bad, () -> ic.detect(frame, width, -2, 4));
        assertThrows(bad, () -> ic.detect(frame, width, height, 0));
        assertThrows(bad, () -> ic.detect(ByteBuffer.wrap(frame), width, width, height, 4));
        assertThrows(bad, () -> ic.detect(strided(width), width - 1, width, height, 4));
        ByteBuffer shortDirect = ByteBuffer.allocateDirect(frame.length - 1);
        assertThrows(bad, () -> ic.detect(shortDirect, width, width, height, 4));
        ByteBuffer y = ByteBuffer.allocateDirect(width * height);
        ByteBuffer c = ByteBuffer.allocateDirect(width * height / 4);  // half what stride 2 needs
        assertThrows(bad, () -> ic.detect(y, width, c, c, width, 2, width, height, 4));
        assertThrows(bad, () -> ic.detect(y, width, c, c, width, 3, width, height, 4));
        assertThrows(bad, () -> ic.detectMoire(shortFrame, width, height));
        assertThrows(bad, () -> ic.enhance(shortFrame, width, height, EnhanceMode.AUTO));
        assertThrows(bad, () -> ic.enhance(frame, width, height, null));
        RegionCandidate best = ic.detect(frame, width, height, 4)[0];
        assertThrows(bad, () -> ic.rectify(shortFrame, width, height, best, new Size(64, 64)));
        assertThrows(bad, () -> ic.rectify(frame, width, height, best, new Size(0, 64)));
        assertThrows(bad, () -> ic.rectify(frame, width, height, null, new Size(64, 64)));
        assertThrows(bad, () -> new RegionCandidate(new int[7], 0f));
    }

    @Test
    void libraryFailuresCarryTheirStatusName() {
        // Three corners on one line: no perspective transform exists.
        RegionCandidate line = new RegionCandidate(new int[] {0, 0, 100, 0, 200, 0, 0, 100}, 0f);
        OrvaException e = assertThrows(OrvaException.class,
                                       () -> ic.rectify(frame, width, height, line, new Size(64, 64)));
        assertEquals("ERROR_PROCESSING_FAILED", e.getStatusName());
        assertEquals(0xF0400000, e.getStatus());
        assertTrue(e.getMessage().contains("GetRectifiedImages"), e.getMessage());
    }

    @Test
    void aClosedObjectRefusesCalls() {
        ic.close();
        ic.close();  // closing twice is harmless
        assertThrows(IllegalStateException.class, () -> ic.detect(frame, width, height, 4));
    }

    @Test
    void twoObjectsOnTwoThreadsGiveTheSingleThreadedResults() throws Exception {
        byte[] page = Files.readAllBytes(dir.resolve("page.nv21"));
        ExecutorService pool = Executors.newFixedThreadPool(2);
        try {
            List<Future<Void>> runs = new ArrayList<>();
            for (int t = 0; t < 2; ++t)
                runs.add(pool.submit(() -> {
                    for (int i = 0; i < 5; ++i) {
                        try (ImageCorrection own = new ImageCorrection()) {
                            RegionCandidate[] found = own.detect(frame, width, height, 4);
                            assertCandidates(found);
                            Size size = own.dims(width, height, found[0]);
                            assertArrayEquals(page, own.rectify(frame, width, height, found[0], size));
                        }
                    }
                    return null;
                }));
            for (Future<Void> run : runs) run.get();
        } finally {
            pool.shutdown();
        }
    }
}

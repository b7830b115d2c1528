package org.orva.imagecorrection;

import java.util.Arrays;

/**
 * A document outline found in a frame: four corners in frame pixels, in the
 * order top-left, top-right, bottom-right, bottom-left (the first corner is
 * the one nearest the frame's origin), and the ranking cost (higher is better).
 */
public final class RegionCandidate {
    private final int[] corners;
    private final float cost;

    /** corners: x0, y0, x1, y1, x2, y2, x3, y3. */
    public RegionCandidate(int[] corners, float cost) {
        if (corners == null || corners.length != 8)
            throw new IllegalArgumentException("a candidate has eight corner coordinates");
        this.corners = corners.clone();
        this.cost = cost;
    }

    /** A copy of the corners: x0, y0, x1, y1, x2, y2, x3, y3. */
    public int[] getCorners() {
        return corners.clone();
    }

    public int x(int corner) {
        return corners[2 * corner];
    }

    public int y(int corner) {
        return corners[2 * corner + 1];
    }

    public float getCost() {
        return cost;
    }

    int[] cornersView() {
        return corners;
    }

    @Override
    public String toString() {
        return "RegionCandidate" + Arrays.toString(corners) + " cost " + cost;
    }
}

package org.orva.imagecorrection;

/** A page size in pixels. */
public final class Size {
    public final int width;
    public final int height;

    public Size(int width, int height) {
        this.width = width;
        this.height = height;
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof Size)) return false;
        Size o = (Size) other;
        return o.width == width && o.height == height;
    }

    @Override
    public int hashCode() {
        return 31 * width + height;
    }

    @Override
    public String toString() {
        return width + " x " + height;
    }
}

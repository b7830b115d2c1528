package org.orva.imagecorrection;

/** What {@link ImageCorrection#enhance} does to a page. */
public enum EnhanceMode {
    /** Whiteboard clean-up. */
    WHITEBOARD(0),
    /** The library chooses between whiteboard and colour document. */
    AUTO(1),
    /** Colour document. */
    COLOR_DOCUMENT(2),
    /** De-moiré filtering. */
    DEMOIRE(4);

    /** The library's value of the mode. */
    public final int value;

    EnhanceMode(int value) {
        this.value = value;
    }
}

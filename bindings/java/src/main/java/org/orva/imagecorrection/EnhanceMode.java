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
    DEMOIRE(4),
    /** Extension: document clean-up, white even paper, colours of print kept. */
    CLEAN_COLOR(16),
    /** Extension: the clean-up in grey. */
    CLEAN_GREY(17),
    /** Extension: adaptive black and white. */
    BLACK_WHITE(18);

    /** The library's value of the mode. */
    public final int value;

    EnhanceMode(int value) {
        this.value = value;
    }
}

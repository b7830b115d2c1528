package org.orva.imagecorrection;

/**
 * A library call that returned a failure status. {@link #getStatus()} is the
 * library's status value, {@link #getStatusName()} its name, e.g.
 * {@code "ERROR_INVALID_PARAM"}. Arguments that do not describe a valid frame
 * (null, too short, wrong strides) are refused before the call with
 * {@link IllegalArgumentException} instead.
 */
public class OrvaException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    private final int status;
    private final String statusName;

    public OrvaException(String operation, int status, String statusName) {
        super(operation + " failed: " + statusName);
        this.status = status;
        this.statusName = statusName;
    }

    /** The library's status value (an unsigned 32-bit value held in an int). */
    public int getStatus() {
        return status;
    }

    /** The status's name, e.g. "ERROR_NO_MEMORY". */
    public String getStatusName() {
        return statusName;
    }
}

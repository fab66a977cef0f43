package halvo.client;

/**
 * The client's version: the "Implementation-Version" of its jar manifest,
 * the same value the launcher reads to check a release, so the two can
 * never disagree.
 */
public final class ClientVersion {
    private ClientVersion() {}

    /** The version from the jar manifest, or "unknown" when run outside a jar. */
    public static String current() {
        String version = Main.class.getPackage().getImplementationVersion();
        return version == null ? "unknown" : version;
    }
}

package halvo.client;

import java.io.PrintStream;

/**
 * One run of the client. For now it announces itself and ends; each part of
 * the launcher contract becomes a step of {@link #run}.
 */
public final class Client {
    private final ClientOptions options;
    private final String version;
    private final PrintStream out;

    public Client(ClientOptions options, String version) {
        this(options, version, System.out);
    }

    Client(ClientOptions options, String version, PrintStream out) {
        this.options = options;
        this.version = version;
        this.out = out;
    }

    /** Runs the client and returns the process exit code. */
    public int run() {
        out.println("Halvo client " + version);
        out.flush();
        return 0;
    }
}

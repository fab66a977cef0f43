package halvo.client;

/**
 * Entry point of the reference game client the launcher starts with
 * {@code java -jar Halvo.jar ARGS}. It parses its arguments, runs and exits
 * with the code {@link Client#run} returns, so what the launcher sees is
 * decided in one place.
 */
public final class Main {
    private Main() {}

    public static void main(String[] args) {
        ClientOptions options;
        try {
            options = ClientOptions.parse(args);
        } catch (IllegalArgumentException e) {
            System.err.println("Halvo client: " + e.getMessage());
            System.exit(2);
            return;
        }
        System.exit(new Client(options, ClientVersion.current()).run());
    }
}

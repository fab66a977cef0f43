package halvo.client;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * The client's command line: "--name value" pairs and "--flag" switches.
 * Options the client does not know are kept rather than refused, because a
 * newer launcher may pass more than this build understands.
 */
public final class ClientOptions {
    private final Map<String, String> values;

    private ClientOptions(Map<String, String> values) {
        this.values = Collections.unmodifiableMap(values);
    }

    public static ClientOptions parse(String[] args) {
        Map<String, String> values = new LinkedHashMap<>();
        for (int i = 0; i < args.length; i++) {
            String arg = args[i];
            if (!arg.startsWith("--") || arg.length() == 2) {
                throw new IllegalArgumentException("unexpected argument " + arg);
            }
            String name = arg.substring(2);
            int equals = name.indexOf('=');
            if (equals >= 0) {
                values.put(name.substring(0, equals), name.substring(equals + 1));
            } else if (i + 1 < args.length && !args[i + 1].startsWith("--")) {
                values.put(name, args[++i]);
            } else {
                values.put(name, "");
            }
        }
        return new ClientOptions(values);
    }

    /** The value of {@code --name}, or {@code fallback} when it was not given. */
    public String value(String name, String fallback) {
        return values.getOrDefault(name, fallback);
    }

    public boolean has(String name) {
        return values.containsKey(name);
    }

    public Map<String, String> all() {
        return values;
    }
}

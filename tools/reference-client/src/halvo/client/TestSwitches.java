package halvo.client;

import java.io.IOException;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import java.util.Properties;

/**
 * What a test asks of this run. The launcher passes only its own options, so
 * tests steer the client around it: through environment variables, which the
 * client inherits from the launcher, or through the file
 * "halvo-client-test.properties" in the install root (the client's working
 * folder), with the same names as keys. The environment wins over the file.
 */
public final class TestSwitches {
    public static final String FILE_NAME = "halvo-client-test.properties";

    /** Exit code of the process. */
    public final int exitCode;
    /** Log records to write and stream. */
    public final int logRecords;
    /** Records per second; 0 writes them as fast as possible. */
    public final double logRate;
    /** Seconds to stay running after the last record; negative: until the window closes or the process is killed. */
    public final double runSeconds;
    /** Write a JVM crash file ("hs_err_pid" + pid + ".log") in the working folder. */
    public final boolean crashFile;
    /** Connect to the launcher but never greet it. */
    public final boolean ipcSilent;

    private TestSwitches(Map<String, String> env, Properties file) {
        exitCode = (int) number(env, file, "HALVO_CLIENT_EXIT_CODE", 0);
        logRecords = (int) Math.max(0, number(env, file, "HALVO_CLIENT_LOG_RECORDS", 3));
        logRate = Math.max(0, number(env, file, "HALVO_CLIENT_LOG_RATE", 0));
        runSeconds = number(env, file, "HALVO_CLIENT_RUN_SECONDS", 0);
        crashFile = flag(env, file, "HALVO_CLIENT_CRASH_FILE");
        ipcSilent = flag(env, file, "HALVO_CLIENT_IPC_SILENT");
    }

    /** The switches for a client whose working folder is {@code root}. */
    public static TestSwitches load(Path root, Map<String, String> env) throws IOException {
        Properties file = new Properties();
        Path path = root.resolve(FILE_NAME);
        if (Files.isRegularFile(path)) {
            try (Reader in = Files.newBufferedReader(path, StandardCharsets.UTF_8)) {
                file.load(in);
            }
        }
        return new TestSwitches(env, file);
    }

    private static String text(Map<String, String> env, Properties file, String name) {
        String value = env.get(name);
        if (value == null) value = file.getProperty(name);
        return value == null ? null : value.trim();
    }

    private static double number(Map<String, String> env, Properties file, String name, double fallback) {
        String value = text(env, file, name);
        if (value == null || value.isEmpty()) return fallback;
        try {
            return Double.parseDouble(value);
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException(name + " is not a number: " + value, e);
        }
    }

    private static boolean flag(Map<String, String> env, Properties file, String name) {
        String value = text(env, file, name);
        return value != null && (value.equals("1") || value.equalsIgnoreCase("true") || value.equalsIgnoreCase("yes"));
    }
}

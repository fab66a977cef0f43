package halvo.client;

import java.io.BufferedWriter;
import java.io.Closeable;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * The client's own log: "logs/session-latest.txt" under the install root. A
 * new session first moves the last one to "session-previous.txt", so the
 * launcher's log viewer always finds the current run under the first name.
 */
public final class SessionLog implements Closeable {
    public static final String LATEST = "session-latest.txt";
    public static final String PREVIOUS = "session-previous.txt";

    private final BufferedWriter out;

    private SessionLog(BufferedWriter out) {
        this.out = out;
    }

    public static SessionLog open(Path root) throws IOException {
        Path logs = root.resolve("logs");
        Files.createDirectories(logs);
        Path latest = logs.resolve(LATEST);
        if (Files.exists(latest)) {
            Files.move(latest, logs.resolve(PREVIOUS), StandardCopyOption.REPLACE_EXISTING);
        }
        return new SessionLog(Files.newBufferedWriter(latest, StandardCharsets.UTF_8));
    }

    /** One line per record: time stamp, level, logger, message; the stack trace below it. */
    public void write(LogRecord record) throws IOException {
        out.write(record.ts + " " + record.level + " " + record.logger + " - " + record.msg);
        out.newLine();
        if (record.throwable != null) {
            out.write(record.throwable);
            out.newLine();
        }
    }

    public void flush() throws IOException {
        out.flush();
    }

    @Override
    public void close() throws IOException {
        out.close();
    }
}

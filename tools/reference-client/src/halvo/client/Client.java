package halvo.client;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.util.Map;
import java.util.Properties;
import java.util.TreeMap;
import java.util.UUID;
import java.util.concurrent.locks.LockSupport;

/**
 * One run of the client, in the order a launcher sees it: the session log is
 * rotated, the game cache filled on the first run, the launcher greeted over
 * its bridge, a window shown when there is a display, log records written
 * and streamed, and the process ends with the exit code the test asked for.
 */
public final class Client {
    static final String LOGGER = "halvo.client";

    private final ClientOptions options;
    private final String version;
    private final PrintStream out;
    private final Path root;
    private final Properties properties;
    private final Map<String, String> env;

    public Client(ClientOptions options, String version) {
        this(options, version, System.out, Paths.get("").toAbsolutePath(), System.getProperties(), System.getenv());
    }

    Client(ClientOptions options, String version, PrintStream out, Path root, Properties properties,
            Map<String, String> env) {
        this.options = options;
        this.version = version;
        this.out = out;
        this.root = root;
        this.properties = properties;
        this.env = env;
    }

    /** Runs the client and returns the process exit code. */
    public int run() {
        out.println("Halvo client " + version);
        out.flush();
        try {
            return session(TestSwitches.load(root, env));
        } catch (IOException | RuntimeException e) {
            System.err.println("Halvo client: " + e);
            return 3;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return 3;
        }
    }

    private int session(TestSwitches switches) throws IOException, InterruptedException {
        String sessionUUID = UUID.randomUUID().toString();
        try (SessionLog log = SessionLog.open(root)) {
            log.write(new LogRecord("INFO", LOGGER, "Halvo client " + version + " session " + sessionUUID, null));
            log.write(new LogRecord("INFO", LOGGER, "settings: " + settings(), null));
            if (!options.all().isEmpty()) log.write(new LogRecord("INFO", LOGGER, "arguments: " + options.all(), null));
            boolean wrote = GameCache.ensure(root);
            log.write(new LogRecord("INFO", LOGGER, wrote ? "game cache written" : "game cache present", null));

            IpcLink link = greet(switches, sessionUUID, log);
            ClientWindow window = ClientWindow.showIfPossible("Halvo", "Halvo client " + version);
            try {
                stream(switches, log, link);
                if (switches.crashFile) writeCrashFile();
                linger(switches, window);
            } finally {
                if (window != null) window.dispose();
                if (link != null) closeQuietly(link);
            }
        }
        return switches.exitCode;
    }

    /** The launcher's bridge when it passed one and greeted us back; otherwise null. */
    private IpcLink greet(TestSwitches switches, String sessionUUID, SessionLog log) throws IOException {
        String port = properties.getProperty("halvo.ipcPort");
        String token = properties.getProperty("halvo.ipcToken");
        if (port == null || token == null) {
            log.write(new LogRecord("INFO", LOGGER, "no launcher bridge", null));
            return null;
        }
        IpcLink link;
        try {
            link = IpcLink.connect(Integer.parseInt(port.trim()));
        } catch (IOException | NumberFormatException e) {
            log.write(new LogRecord("WARN", LOGGER, "launcher bridge unreachable: " + e.getMessage(), null));
            return null;
        }
        if (switches.ipcSilent) {
            long ms = link.awaitClose(30_000);
            log.write(new LogRecord("INFO", LOGGER,
                    ms < 0 ? "silent: the launcher kept the connection" : "silent: the launcher closed after " + ms + " ms", null));
            closeQuietly(link);
            return null;
        }
        String reply = link.hello(token, sessionUUID);
        if (!"hello-ok".equals(Json.member(reply, "type"))) {
            String reason = Json.member(reply, "reason");
            log.write(new LogRecord("WARN", LOGGER, "launcher refused the greeting: " + (reason == null ? "no reply" : reason), null));
            closeQuietly(link);
            return null;
        }
        String user = Json.member(reply, "user_id");
        log.write(new LogRecord("INFO", LOGGER, "launcher bridge connected, user " + (user == null ? "none" : user), null));
        return link;
    }

    /** The log records of the run, paced at the asked rate; the last is an error when the run ends badly. */
    private void stream(TestSwitches switches, SessionLog log, IpcLink link) throws IOException {
        final String[] levels = {"INFO", "DEBUG", "WARN"};
        final long start = System.nanoTime();
        final boolean paced = switches.logRate > 0;
        for (int i = 0; i < switches.logRecords; i++) {
            if (paced) {
                long due = start + (long) (i * 1e9 / switches.logRate);
                for (long wait; (wait = due - System.nanoTime()) > 0; ) LockSupport.parkNanos(wait);
            }
            boolean last = i == switches.logRecords - 1;
            LogRecord record = last && switches.exitCode != 0
                    ? new LogRecord("ERROR", LOGGER + ".main", "record " + (i + 1) + " of " + switches.logRecords
                            + ": ending with exit code " + switches.exitCode, stackTrace())
                    : new LogRecord(levels[i % levels.length], LOGGER + ".game",
                            "record " + (i + 1) + " of " + switches.logRecords, null);
            log.write(record);
            if (link != null) {
                try {
                    link.send(record);
                    if (paced) link.flush();
                } catch (IOException e) {
                    log.write(new LogRecord("WARN", LOGGER, "launcher bridge lost: " + e.getMessage(), null));
                    closeQuietly(link);
                    link = null;
                }
            }
            if (paced) log.flush();
        }
        log.flush();
        if (link != null) link.flush();
    }

    private static void linger(TestSwitches switches, ClientWindow window) throws InterruptedException {
        if (switches.runSeconds > 0) {
            Thread.sleep((long) (switches.runSeconds * 1000));
        } else if (switches.runSeconds < 0) {
            if (window != null) {
                window.awaitClosed();
            } else {
                Thread.sleep(Long.MAX_VALUE);
            }
        }
    }

    /** A crash file in the shape the JVM writes when it dies. */
    private void writeCrashFile() throws IOException {
        long pid = ProcessHandle.current().pid();
        String text = "#\n"
                + "# A fatal error has been detected by the Java Runtime Environment:\n"
                + "#\n"
                + "#  SIGSEGV (0xb) at pc=0x00007f3a5c2d1e4f, pid=" + pid + ", tid=" + (pid + 1) + "\n"
                + "#\n"
                + "# JRE version: OpenJDK Runtime Environment (" + System.getProperty("java.version") + ")\n"
                + "# Problematic frame:\n"
                + "# C  [libhalvo-render.so+0x1e4f]  halvo_draw_scene+0x2f\n"
                + "#\n"
                + "# Written by the Halvo reference client on request, at " + Instant.now() + "\n"
                + "#\n\n"
                + "---------------  S U M M A R Y ------------\n\n"
                + "Command Line: -jar Halvo.jar\n";
        Files.write(root.resolve("hs_err_pid" + pid + ".log"), text.getBytes(StandardCharsets.UTF_8));
    }

    /** The launcher's "halvo." properties, the token left out: it must never reach a log. */
    private String settings() {
        Map<String, String> shown = new TreeMap<>();
        for (String name : properties.stringPropertyNames()) {
            if (name.startsWith("halvo.") && !name.equals("halvo.ipcToken")) shown.put(name, properties.getProperty(name));
        }
        return shown.toString();
    }

    private static String stackTrace() {
        return "java.lang.IllegalStateException: the test asked for a failing exit\n"
                + "\tat halvo.client.Client.stream(Client.java)\n"
                + "\tat halvo.client.Main.main(Main.java)";
    }

    private static void closeQuietly(IpcLink link) {
        try {
            link.close();
        } catch (IOException e) {
            // the launcher is gone; nothing left to tell it
        }
    }
}

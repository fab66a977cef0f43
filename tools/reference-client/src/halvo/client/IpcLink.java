package halvo.client;

import java.io.BufferedOutputStream;
import java.io.ByteArrayOutputStream;
import java.io.Closeable;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;

/**
 * The connection back to the launcher: 127.0.0.1 on the port of
 * -Dhalvo.ipcPort, a greeting with the token of -Dhalvo.ipcToken and the
 * session UUID, one reply line, then one JSON line per log record.
 */
public final class IpcLink implements Closeable {
    private static final int CONNECT_TIMEOUT_MS = 5000;
    private static final int REPLY_TIMEOUT_MS = 5000;

    private final Socket socket;
    private final OutputStream out;

    private IpcLink(Socket socket) throws IOException {
        this.socket = socket;
        this.out = new BufferedOutputStream(socket.getOutputStream(), 64 * 1024);
    }

    public static IpcLink connect(int port) throws IOException {
        Socket socket = new Socket();
        try {
            socket.setTcpNoDelay(true);
            socket.connect(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), CONNECT_TIMEOUT_MS);
            return new IpcLink(socket);
        } catch (IOException e) {
            socket.close();
            throw e;
        }
    }

    /** Greets and returns the launcher's reply line ("" when it closed without one). */
    public String hello(String token, String sessionUUID) throws IOException {
        StringBuilder hello = new StringBuilder("{\"type\":\"hello\",\"token\":");
        Json.quote(hello, token).append(",\"session_uuid\":");
        Json.quote(hello, sessionUUID).append('}');
        sendLine(hello.toString());
        out.flush();
        socket.setSoTimeout(REPLY_TIMEOUT_MS);
        try {
            return readLine(socket.getInputStream());
        } finally {
            socket.setSoTimeout(0);
        }
    }

    /** Waits, without greeting, until the launcher closes; returns the milliseconds that took, or -1 past the wait. */
    public long awaitClose(int waitMs) throws IOException {
        long start = System.nanoTime();
        socket.setSoTimeout(waitMs);
        try {
            while (socket.getInputStream().read() >= 0) {
                // a silent client ignores whatever arrives
            }
        } catch (SocketTimeoutException e) {
            return -1;
        } catch (IOException e) {
            // a reset is a close too
        }
        return (System.nanoTime() - start) / 1_000_000;
    }

    /** Buffered; flush() sends. */
    public void send(LogRecord record) throws IOException {
        sendLine(record.toJson());
    }

    public void flush() throws IOException {
        out.flush();
    }

    private void sendLine(String json) throws IOException {
        out.write(json.getBytes(StandardCharsets.UTF_8));
        out.write('\n');
    }

    private static String readLine(InputStream in) throws IOException {
        ByteArrayOutputStream line = new ByteArrayOutputStream();
        for (int b = in.read(); b >= 0 && b != '\n'; b = in.read()) line.write(b);
        return line.toString(StandardCharsets.UTF_8);
    }

    @Override
    public void close() throws IOException {
        try {
            out.flush();
        } finally {
            socket.close();
        }
    }
}

package halvo.client;

import java.time.Instant;

/** One log record, as the session log and the launcher receive it. */
public final class LogRecord {
    public final String level;
    public final String logger;
    public final String msg;
    public final String ts;
    /** Stack trace text, or null. */
    public final String throwable;

    public LogRecord(String level, String logger, String msg, String throwable) {
        this.level = level;
        this.logger = logger;
        this.msg = msg;
        this.ts = Instant.now().toString();
        this.throwable = throwable;
    }

    /** The record as one bridge message, without the line feed. */
    public String toJson() {
        StringBuilder json = new StringBuilder(96 + msg.length());
        json.append("{\"type\":\"log\",\"level\":");
        Json.quote(json, level).append(",\"logger\":");
        Json.quote(json, logger).append(",\"msg\":");
        Json.quote(json, msg).append(",\"ts\":");
        Json.quote(json, ts);
        if (throwable != null) Json.quote(json.append(",\"throwable\":"), throwable);
        return json.append('}').toString();
    }
}

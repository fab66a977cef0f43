package halvo.client;

/**
 * The little JSON the client writes and reads: quoted strings, and string or
 * number members of a flat object. The bridge messages need no more, and the
 * client carries no libraries.
 */
final class Json {
    private Json() {}

    static StringBuilder quote(StringBuilder out, String text) {
        out.append('"');
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\n': out.append("\\n"); break;
                case '\r': out.append("\\r"); break;
                case '\t': out.append("\\t"); break;
                default:
                    if (c < 0x20) {
                        out.append(String.format("\\u%04x", (int) c));
                    } else {
                        out.append(c);
                    }
            }
        }
        return out.append('"');
    }

    /**
     * The raw value of a member of a flat object ("a" for {"k":"a"}, "12"
     * for {"k":12}), or null when absent. Escapes in strings other than \"
     * and \\ are left as they are; the replies the client reads have none.
     */
    static String member(String json, String key) {
        String pattern = "\"" + key + "\":";
        int at = json.indexOf(pattern);
        if (at < 0) return null;
        int i = at + pattern.length();
        while (i < json.length() && json.charAt(i) == ' ') i++;
        if (i >= json.length()) return null;
        if (json.charAt(i) != '"') {
            int end = i;
            while (end < json.length() && ",}".indexOf(json.charAt(end)) < 0) end++;
            return json.substring(i, end).trim();
        }
        StringBuilder value = new StringBuilder();
        for (i++; i < json.length(); i++) {
            char c = json.charAt(i);
            if (c == '"') return value.toString();
            if (c == '\\' && i + 1 < json.length()) c = json.charAt(++i);
            value.append(c);
        }
        return null;
    }
}

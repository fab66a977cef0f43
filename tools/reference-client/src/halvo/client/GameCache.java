package halvo.client;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The game cache in "game" under the install root: "main_file_cache.dat", a
 * sequence of 520-byte sectors (an 8-byte header, then 512 bytes of data),
 * and one index file "main_file_cache.idxN" for N from 0 to 5, whose entry
 * for archive A (6 bytes at A * 6) holds the archive's size and its first
 * sector (3 bytes each, big-endian).
 *
 * The reference client has no game data to fetch, so its first run writes a
 * small cache of its own: every index gets archive 0, and the archives the
 * launcher probes (index 1 archives 167 and 246, index 5 archive 598) are
 * present, each in one sector. A cache that is already there is left alone.
 */
public final class GameCache {
    public static final String DATA_FILE = "main_file_cache.dat";
    public static final int INDEXES = 6;
    public static final int SECTOR_SIZE = 520;
    public static final int SECTOR_DATA = 512;

    private GameCache() {}

    /** Writes the cache unless one is present; true when it wrote it. */
    public static boolean ensure(Path root) throws IOException {
        Path dir = root.resolve("game");
        Files.createDirectories(dir);
        if (present(dir)) return false;
        // {index, archive}: archive 0 of every index, then the probed ones.
        List<int[]> archives = new ArrayList<>();
        for (int index = 0; index < INDEXES; index++) archives.add(new int[] {index, 0});
        archives.add(new int[] {1, 167});
        archives.add(new int[] {1, 246});
        archives.add(new int[] {5, 598});

        // Sector 0 stays empty: a first sector of 0 means "no archive".
        ByteBuffer data = ByteBuffer.allocate(SECTOR_SIZE * (archives.size() + 1));
        data.position(SECTOR_SIZE);
        byte[][] indexFiles = new byte[INDEXES][];
        for (int sector = 1; sector <= archives.size(); sector++) {
            int index = archives.get(sector - 1)[0];
            int archive = archives.get(sector - 1)[1];
            byte[] content = ("halvo reference archive " + index + "/" + archive).getBytes(java.nio.charset.StandardCharsets.US_ASCII);
            data.putShort((short) archive).putShort((short) 0);
            putMedium(data, 0);  // the only sector of its archive
            data.put((byte) (index + 1));
            data.put(content);
            data.position(sector * SECTOR_SIZE + SECTOR_SIZE);

            byte[] entries = indexFiles[index];
            int need = archive * 6 + 6;
            if (entries == null || entries.length < need) {
                byte[] grown = new byte[need];
                if (entries != null) System.arraycopy(entries, 0, grown, 0, entries.length);
                indexFiles[index] = entries = grown;
            }
            ByteBuffer entry = ByteBuffer.wrap(entries, archive * 6, 6);
            putMedium(entry, content.length);
            putMedium(entry, sector);
        }
        // Index files first, the data file last: a run cut short leaves a
        // cache without data, which counts as absent and is written again.
        for (int index = 0; index < INDEXES; index++) {
            Files.write(dir.resolve("main_file_cache.idx" + index), indexFiles[index]);
        }
        Path tmp = dir.resolve(DATA_FILE + ".tmp");
        Files.write(tmp, data.array());
        Files.move(tmp, dir.resolve(DATA_FILE), java.nio.file.StandardCopyOption.REPLACE_EXISTING);
        return true;
    }

    private static boolean present(Path dir) throws IOException {
        Path data = dir.resolve(DATA_FILE);
        if (!Files.isRegularFile(data) || Files.size(data) == 0) return false;
        for (int index = 0; index < INDEXES; index++) {
            if (!Files.isRegularFile(dir.resolve("main_file_cache.idx" + index))) return false;
        }
        try (RandomAccessFile file = new RandomAccessFile(data.toFile(), "r")) {
            return file.length() >= SECTOR_SIZE;
        }
    }

    private static void putMedium(ByteBuffer buffer, int value) {
        buffer.put((byte) (value >>> 16)).put((byte) (value >>> 8)).put((byte) value);
    }
}

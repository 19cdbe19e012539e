package quillon.testing;

import java.util.Arrays;
import java.util.Random;

/**
 * Seeded random mutation of byte arrays for the viewer's mutation harnesses:
 * flipped bits, replaced, inserted and removed bytes, cut ends, copied runs and
 * "interesting" values (0, 0xFF, 0x7F, 0x80). The seed comes from the system
 * property quillon.seed when set, so a failure can be replayed; the time each
 * harness runs from quillon.mutationMillis (default 3000 ms).
 */
public final class Mutator {
    private static final int[] INTERESTING = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
    public final long seed;
    public final Random random;

    public Mutator(long defaultSeed) {
        this.seed = Long.getLong("quillon.seed", defaultSeed);
        this.random = new Random(seed);
    }

    public static long budgetMillis() {
        return Long.getLong("quillon.mutationMillis", 3000L);
    }

    /** One to four mutations of a copy of data. */
    public byte[] mutate(byte[] data) {
        byte[] out = Arrays.copyOf(data, data.length);
        int rounds = 1 + random.nextInt(4);
        for (int r = 0; r < rounds; r++) out = mutateOnce(out);
        return out;
    }

    private byte[] mutateOnce(byte[] d) {
        if (d.length == 0) return new byte[] {(byte) random.nextInt(256)};
        int at = random.nextInt(d.length);
        switch (random.nextInt(7)) {
            case 0:
                d[at] ^= (byte) (1 << random.nextInt(8));
                return d;
            case 1:
                d[at] = (byte) random.nextInt(256);
                return d;
            case 2:
                d[at] = (byte) INTERESTING[random.nextInt(INTERESTING.length)];
                return d;
            case 3: {
                byte[] out = new byte[d.length + 1];
                System.arraycopy(d, 0, out, 0, at);
                out[at] = (byte) random.nextInt(256);
                System.arraycopy(d, at, out, at + 1, d.length - at);
                return out;
            }
            case 4: {
                int n = 1 + random.nextInt(Math.min(16, d.length - at));
                byte[] out = new byte[d.length - n];
                System.arraycopy(d, 0, out, 0, at);
                System.arraycopy(d, at + n, out, at, d.length - at - n);
                return out;
            }
            case 5:
                return Arrays.copyOf(d, at);
            default: {
                int from = random.nextInt(d.length);
                int n = 1 + random.nextInt(Math.min(32, d.length - Math.max(from, at)));
                System.arraycopy(d, from, d, at, n);
                return d;
            }
        }
    }

    /** For a failure message: how to run this case again. */
    public String replay() {
        return " (replay with -Dquillon.seed=" + seed + ")";
    }
}
